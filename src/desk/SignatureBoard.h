#pragma once
#include "signature/SignatureStatus.h"

#include <QByteArray>
#include <QDateTime>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <memory>

namespace nirt::store {
class BackgroundReader;
} // namespace nirt::store

namespace nirt::desk {

// A stored personal signature as the panel checks it, with the certificates registered for its
// signer in the user directory.
struct StoredSignature {
    QString signerId;
    QByteArray bytes;
    QDateTime signedAt;
    QList<QByteArray> registered;
};
using SignatureStatuses = QHash<QString, SignatureStatus>; // by SIGNER_ID

// Every signature of a document checked over its text and against its signer, the chain to
// roots when given; plain work, for any thread.
SignatureStatuses CheckSignatures(const QByteArray& text, const QList<StoredSignature>& signatures,
                                  const TrustedRoots* roots = nullptr);
// The document version the statuses belong to: ID, text and signatures.
QByteArray SignatureVersionKey(const QString& emdId, const QByteArray& text, const QList<StoredSignature>& signatures);

// The statuses of the current document's signatures for the signers panel. The blobs are read
// in the background on an attachment of the board's own (a text may be megabytes); the checking
// runs on another worker and its result is kept per document version, so coming back to a
// document costs one read and no check.
class SignatureBoard : public QObject {
    Q_OBJECT
public:
    explicit SignatureBoard(QObject* parent = nullptr);
    ~SignatureBoard() override;

    // Reads the document's text and stored signatures and shows their statuses; empty ID: none.
    // A document asked for while another is being read is read when that read ends, and only
    // the last one asked for is shown.
    void show(const QString& emdId);
    // The status of the signer's signature; null while it is being checked or when there is none.
    const SignatureStatus* statusOf(const QString& signerId) const;
    // True while the signer's stored signature is being read or checked.
    bool checking(const QString& signerId) const;
    // Waits until no read or check runs, the window's events going on meanwhile (tests).
    void waitForChecks();

signals:
    void changed();

private:
    struct Job {
        QByteArray key;
        QByteArray text;
        QList<StoredSignature> signatures;
    };
    bool reading() const;
    void read(const QString& emdId);
    void wasRead(std::exception_ptr failure, Job job);
    void start(Job job);
    void finished();

    std::unique_ptr<nirt::store::BackgroundReader> reader_;
    QHash<QByteArray, SignatureStatuses> cache_;
    QByteArray currentKey_;
    QList<QString> currentSigners_;
    QFutureWatcher<SignatureStatuses> watcher_;
    QByteArray runningKey_;
    std::unique_ptr<Job> queued_;
    std::shared_ptr<const TrustedRoots> roots_; // the site's setting when the board was made
};

} // namespace nirt::desk
