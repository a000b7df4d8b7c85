#pragma once
#include <QList>
#include <QString>
#include <functional>

namespace nirt::store {
class Query;
}

// A document of an automatic run.
struct AutoSendDocument {
    QString id;
    QString documentNumber;
};

// Releases one document with the organisation's signature: empty when released, otherwise why
// it was not. Raises only when the connection is lost: the run ends there.
using DocumentSender = std::function<QString(const QString& id)>;

struct AutoSendCounters {
    int all = 0;    // documents selected
    int sended = 0; // documents released
    int tries = 0;  // release attempts
    int errors = 0; // failed attempts
    int elsewhere = 0; // documents another user released meanwhile
};

// What a run shows while it goes, and where the user's stop request comes from.
class AutoSendView {
public:
    virtual ~AutoSendView() = default;
    // Lets pending user input through; a stop request arrives here.
    virtual void processInput() = 0;
    virtual bool wantClose() const = 0;
    virtual void showState(const QString& text) = 0;
    virtual void showCounters(const AutoSendCounters& counters) = 0;
    virtual void showProgress(int position) = 0;
    virtual void addLog(const QString& line) = 0;
};

// The documents an automatic run releases: the organisation's complete ones not yet released
// nor sent; an ordinary user's own only. Read on q (closed first), all rows fetched.
QList<AutoSendDocument> SelectAutoSendDocuments(nirt::store::Query& q);

// Releases the documents one by one, each tried up to ten times in a row. A stop request is
// honoured before the next attempt, never during one.
class AutoSendRun {
public:
    static constexpr int kMaxAttempts = 10;

    // elsewhereText: what send answers for a document another user released meanwhile, which
    // is passed over without a retry; empty when it never says so.
    AutoSendRun(AutoSendView& view, DocumentSender send, QString elsewhereText = {})
        : view_(view), send_(std::move(send)), elsewhereText_(std::move(elsewhereText))
    {
    }

    // True when every document was gone through; false when the user stopped the run.
    bool run(const QList<AutoSendDocument>& documents);
    const AutoSendCounters& counters() const { return counters_; }

    // The text of the box at the end of a run that was not stopped.
    static QString summary(const AutoSendCounters& counters);

private:
    // False when the user stopped the run before this document was released.
    bool sendOne(const AutoSendDocument& d);

    AutoSendView& view_;
    DocumentSender send_;
    QString elsewhereText_;
    AutoSendCounters counters_;
};

// Date and time as the log writes them.
QString AutoSendNow();
