#pragma once
#include <QByteArray>
#include <QDateTime>
#include <memory>

class StoreRunKey;
class TokenRunSession;

// The signer of a run over many documents ("Подписать все", "Отправить все") with the logged-in
// user's certificate, chosen by the length of pSERT. The run creates it before its first
// document and destroys it after its last. open() asks whatever the run's signatures need, so
// that its prompts come before the run's progress window; what it opens is held in memory for
// the run alone and released, secrets wiped, when the object is destroyed.
class RunSigner {
public:
    RunSigner();
    ~RunSigner();
    RunSigner(const RunSigner&) = delete;
    RunSigner& operator=(const RunSigner&) = delete;

    // False when the user cancelled a prompt: nothing is opened and the run signs nothing.
    // Raises the signer's errors (certificate not found or expired, wrong password, …).
    bool open();
    // Detached signature of the document text (opening first when open() was not called); empty
    // when a prompt was cancelled.
    QByteArray sign(const QByteArray& text);

private:
    bool opened_ = false;
    QDateTime tokenNotAfter_; // a token certificate's expiry, read when the run opened it
    std::unique_ptr<StoreRunKey> storeKey_;      // a store certificate: its key opened once
    std::unique_ptr<TokenRunSession> tokenRun_;  // a token: one session and login for the run
};
