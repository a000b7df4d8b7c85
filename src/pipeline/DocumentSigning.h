#pragma once
#include "pipeline/PrepareXML.h"
#include "pipeline/SignerDirectory.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace nirt::store {
class Query;
}

// The logged-in employee among the document's signers of his or her organisation.
enum class SignerState { NotListed, Signed, Waiting };

// What a signing reads of one EMD row, in one statement. The blobs are read once, when first
// asked for, by the ids the row held, in the transaction that read them.
class EmdDocument {
public:
    EmdRow row;
    QDateTime tsSend;          // null while unsent
    QDateTime tsMoSign;        // null while not released
    bool othersUnsigned = false; // an unsigned SIGNS row of another employee
    SignerState mine = SignerState::NotListed;

    QByteArray text() const; // EMD.TEXT exactly as the connection delivers it: these bytes are signed
    QByteArray xml() const;  // EMD.XML, UTF-8

private:
    friend class SigningStatements;
    const nirt::store::Query* q_ = nullptr; // reads the blobs, in its transaction
    qint64 version_ = 0; // the row's version as read
    QByteArray textId_, xmlId_; // the blobs as the row held them when read
    mutable std::optional<QByteArray> text_, xml_;
};

// Signs a document text: a single signing's own frame, or the signer of a run.
using TextSigner = std::function<QByteArray(const QByteArray& text)>;

// The row was released with the organisation's signature by someone else between the moment it
// was read and the moment it was to be stored. To the user it reads as any change meanwhile; a
// run that releases documents takes it as done by another.
class ReleasedMeanwhile : public nirt::Error {
public:
    ReleasedMeanwhile();
};

class RunSigner;

// The signer of a run, opened (its prompt, its login) only at the first document the run will
// sign, so that a run with nothing to sign asks nothing and touches no token.
class LazyRunSigner {
public:
    LazyRunSigner();
    ~LazyRunSigner();
    LazyRunSigner(const LazyRunSigner&) = delete;
    LazyRunSigner& operator=(const LazyRunSigner&) = delete;

    // Opens the signer when it is not open yet; false when its prompt was cancelled (then and
    // from then on). Raises what opening raises, remembered by openFailed().
    bool open();
    // Empty when the prompt was cancelled.
    QByteArray sign(const QByteArray& text);
    TextSigner asTextSigner() { return [this](const QByteArray& text) { return sign(text); }; }

    bool isOpen() const { return state_ == State::Open; }
    bool cancelled() const { return state_ == State::Cancelled; }
    // Opening raised: nothing of the run's documents was touched by it.
    bool openFailed() const { return state_ == State::Failed; }

private:
    enum class State { Closed, Open, Cancelled, Failed };
    std::unique_ptr<RunSigner> signer_;
    State state_ = State::Closed;
};

// The statements of a run over many documents, prepared once on DM's transaction.
class SigningStatements {
public:
    SigningStatements();
    ~SigningStatements();
    SigningStatements(const SigningStatements&) = delete;
    SigningStatements& operator=(const SigningStatements&) = delete;

    // The row as the session's user sees it, in one round trip, not locked; raises when it is
    // gone. Its writing later either holds it and compares (holdAsRead()) or takes place only
    // while the row is still the version read (storeIfUnchanged(), storeRequest()).
    EmdDocument document(const QString& id);
    // Locks the row until the commit or rollback and raises changedMeanwhileText() when it is no
    // longer as it was read (sent, deleted, its text or request rewritten): what was signed is
    // what is stored. Taken after the signer, never across its PIN prompt. A blob whose id is
    // unchanged is not read again; a request not read before counts as changed with a new id.
    // A row that someone else released meanwhile raises ReleasedMeanwhile.
    // True when a SIGNS row of another employee is unsigned as the row is held: another
    // signing of this document must take the same lock before it can store its signature.
    bool holdAsRead(const EmdDocument& doc);
    // Stores the completed request and stamps the column (TS_PERS_SIGN or TS_MO_SIGN), while
    // unsent; the number of rows changed. asRead: only while the row is still the version that
    // document read (then it needs no holdAsRead(); 0 also when it has changed or is held elsewhere).
    quint64 storeRequest(const QString& id, const pugi::xml_document& request, const char* stampColumn,
                         const EmdDocument* asRead = nullptr);
    // Stores the user's signature and, when given, the completed request with its TS_PERS_SIGN
    // stamp while unsent; the rows changed of each.
    struct Stored {
        quint64 signatures = 0, requests = 0;
    };
    Stored storeSignature(const QString& id, const QByteArray& signature, const pugi::xml_document* request);
    // For a signature that completes the request of a document read unsent and without its
    // lock: stores both only while the row is still the version that was read, and so needs no
    // holdAsRead(). Nothing when it has changed, been sent or deleted, or is held elsewhere: then
    // nothing is written, and the caller takes the lock and compares.
    std::optional<Stored> storeIfUnchanged(const EmdDocument& doc, const QByteArray& signature,
                                           const pugi::xml_document& request);
    // A statement prepared once per text.
    nirt::store::Query& statement(const QString& sql);

    // Settings and database reads of PrepareXML, taken once per run.
    PrepareContext& prepareContext();
    // The organisation's signers and the site's trusted roots, read once per run and organisation.
    const SignerDirectory& signerDirectory(const QString& organisationId);
    // A signature written in this transaction, so that completing the request need not read it back.
    void rememberSignature(const QString& emdId, const QString& signerId, const QByteArray& bytes);

    // Run by the flows just before a completed request is stored; empty but in tests,
    // which act as the outside component there.
    std::function<void()> beforeStore;

private:
    class Data;
    std::vector<std::unique_ptr<nirt::store::Query>> statements_;
    std::unique_ptr<Data> data_;
    std::unique_ptr<PrepareContext> context_;
    std::shared_ptr<const TrustedRoots> roots_;
    std::map<QString, SignerDirectory> signers_;
};

// Detached signature of the text with the user's certificate, the signer chosen by the length
// of pSERT; a token certificate is checked for expiry first. Empty when the PIN prompt was
// cancelled. A run over many documents signs through RunSigner instead.
QByteArray SignDocumentText(const QByteArray& text);

