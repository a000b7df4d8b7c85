/*
 * Reads a document's text and stored signatures in the background, checks them on a thread-pool
 * task, and keeps the resulting statuses in a cache keyed by document version. show() clears what
 * is shown and calls read(). The reader's completion reaches wasRead(), which records the version
 * key and its signers and calls start(), unless that version is already cached or already being
 * checked. start() runs CheckSignatures while runningKey_ is set and keeps at most one later Job
 * waiting in queued_. finished() moves the result into cache_, starts the waiting job, and emits
 * changed() only when the finished version is the one shown. statusOf() and checking() answer from
 * currentKey_, cache_ and currentSigners_.
 */
#include "desk/SignatureBoard.h"

#include "app/DM.h"
#include "signature/TrustedRoots.h"
#include "store/BackgroundReader.h"
#include "store/DbError.h"
#include "store/Query.h"
#include "platform/Application.h"

#include <QCryptographicHash>
#include <QtConcurrent/QtConcurrentRun>

namespace nirt::desk {

namespace {
// Versions kept; a desk goes back and forth over far fewer documents than this.
constexpr qsizetype kCacheSize = 500;
} // namespace

SignatureStatuses CheckSignatures(const QByteArray& text, const QList<StoredSignature>& signatures,
                                  const TrustedRoots* roots)
{
    SignatureStatuses out;
    // Each signature is checked separately against the same text. The statuses are keyed by
    // signerId, so a signer ID that appears twice keeps only the status inserted last.
    for (const StoredSignature& s : signatures)
        out.insert(s.signerId, CheckSignature(text, s.bytes, s.signedAt, ExpectedSigner{s.registered, false}, roots));
    return out;
}

QByteArray SignatureVersionKey(const QString& emdId, const QByteArray& text, const QList<StoredSignature>& signatures)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    // Each part is hashed as its byte length (a raw qint64 in host byte order) followed by its
    // bytes, so different splits give different keys: "ab"+"c" and "a"+"bc" hash differently.
    const auto part = [&h](const QByteArray& b) {
        const qint64 n = b.size();
        h.addData(QByteArrayView(reinterpret_cast<const char*>(&n), sizeof n));
        h.addData(b);
    };
    part(emdId.toUtf8());
    part(text);
    for (const StoredSignature& s : signatures) {
        part(s.signerId.toUtf8());
        part(s.bytes);
        // The time goes in with milliseconds, so a re-signing that differs only in milliseconds
        // still gives a new version and a new check.
        part(s.signedAt.toString(Qt::ISODateWithMs).toUtf8());
        // The certificates go in the order the statement returned them, so a change in the user
        // directory also gives a new key, and therefore a new check.
        for (const QByteArray& sert : s.registered)
            part(sert);
    }
    return h.result();
}

// The trusted roots are taken once, when the board is built; settings changed later are not seen
// by this board.
SignatureBoard::SignatureBoard(QObject* parent) : QObject(parent), roots_(TrustedRoots::configured())
{
    connect(&watcher_, &QFutureWatcher<SignatureStatuses>::finished, this, &SignatureBoard::finished);
}

SignatureBoard::~SignatureBoard()
{
    reader_.reset(); // a read under way is cancelled and waited for
    // Then any check still running is waited for, so the watcher is not destroyed while its future
    // runs.
    watcher_.waitForFinished();
}

bool SignatureBoard::reading() const
{
    // This is false before the first document is asked for, because reader_ is created lazily in
    // read().
    return reader_ && reader_->busy();
}

void SignatureBoard::show(const QString& emdId)
{
    // With the key cleared, statusOf() returns null and checking() returns false for every signer
    // until the new read completes.
    currentKey_.clear();
    currentSigners_.clear();
    if (emdId.isEmpty() || !DM) {
        // An empty task is queued behind the running read, and its completion emits changed() once
        // that read is over.
        if (reading()) // what is read meanwhile is not shown
            reader_->read([](nirt::store::BackgroundReader::Task&) {}, [this](std::exception_ptr) { emit changed(); });
        else
            emit changed();
        return;
    }
    read(emdId);
    emit changed(); // "проверяется…" while it is read
}

void SignatureBoard::read(const QString& emdId)
{
    // The reader is made on the first real document and reused for every later one.
    if (!reader_)
        reader_ = std::make_unique<nirt::store::BackgroundReader>(DM->Database, this);
    // The worker task fills the job and the completion moves it out, so both hold it through a
    // shared pointer.
    auto job = std::make_shared<Job>();
    reader_->read(
        [emdId, job](nirt::store::BackgroundReader::Task& task) {
            nirt::store::Query text(task.transaction());
            text.setSql(QStringLiteral("select TEXT from EMD where ID=?"));
            text.open({emdId});
            // A missing document leaves the text empty; its signatures are still read and a key is
            // still computed.
            if (!text.isEmpty())
                job->text = text.field(QStringLiteral("TEXT")).asBytes();
            text.close();
            // The signer's certificates as the user directory of the document's organisation holds them.
            nirt::store::Query signedBy(task.transaction());
            signedBy.setSql(QStringLiteral(
                "select s.SIGNER_ID, s.TEXT, s.TS_SIGN, cast(u.SERT as blob) SERT from SIGNS s "
                "join EMD e on e.ID=s.EMDID "
                "left join S_USER u on u.LOCALID=s.SIGNER_ID and u.ORGANIZATION_ID=e.ORGANIZATION "
                "where s.EMDID=? and s.TS_SIGN is not null order by s.SIGNER_ID"));
            signedBy.open({emdId});
            // The rows are ordered by SIGNER_ID, and the left join gives one row per registered
            // certificate. A new StoredSignature starts when the signer changes, and later rows
            // only add certificates. For example, rows (A,c1), (A,c2), (B,null) give A with two
            // certificates and B with none.
            for (signedBy.first(); !signedBy.eof(); signedBy.next()) {
                const QString signer = signedBy.field(QStringLiteral("SIGNER_ID")).asString();
                if (job->signatures.isEmpty() || job->signatures.back().signerId != signer)
                    job->signatures.append({signer, signedBy.field(QStringLiteral("TEXT")).asBytes(),
                                            signedBy.field(QStringLiteral("TS_SIGN")).asDateTime(), {}});
                const QByteArray sert = signedBy.field(QStringLiteral("SERT")).asBytes();
                // A signer with no directory certificate gets a null SERT from the left join and
                // so adds nothing.
                if (!sert.isEmpty())
                    job->signatures.back().registered.append(sert);
            }
            job->key = SignatureVersionKey(emdId, job->text, job->signatures);
        },
        [this, job](std::exception_ptr failure) { wasRead(failure, std::move(*job)); });
}

void SignatureBoard::wasRead(std::exception_ptr failure, Job job)
{
    // On failure currentKey_ stays empty from show(), so changed() shows no statuses; a cancelled
    // read is not reported as an error.
    if (failure) {
        emit changed();
        if (!nirt::store::DbError::isCancel(failure))
            nirt::Application::handleException(failure);
        return;
    }
    currentKey_ = job.key;
    for (const StoredSignature& s : job.signatures)
        currentSigners_.append(s.signerId);
    // If this version is already being checked, no second check starts: when that check finishes,
    // its key equals currentKey_, so finished() emits changed().
    if (!cache_.contains(job.key) && runningKey_ != job.key)
        start(std::move(job));
    emit changed();
}

void SignatureBoard::start(Job job)
{
    // Only one check runs at a time. A newer job replaces the one already waiting, so the document
    // asked for in between is never checked.
    if (!runningKey_.isEmpty()) {
        queued_ = std::make_unique<Job>(std::move(job)); // only the latest waits
        return;
    }
    runningKey_ = job.key;
    // Text and signatures are moved into the task. The shared roots pointer is copied, so the
    // roots stay alive while the task runs.
    watcher_.setFuture(QtConcurrent::run([text = std::move(job.text), signatures = std::move(job.signatures),
                                          roots = roots_] { return CheckSignatures(text, signatures, roots.get()); }));
}

void SignatureBoard::finished()
{
    // Also called by waitForChecks: the watcher's own signal may come after it for the same run.
    bool current = false;
    // The isFinished() test and the cleared runningKey_ make a second call for the same run
    // (waitForChecks, then the watcher's signal) do nothing.
    if (!runningKey_.isEmpty() && watcher_.isFinished()) {
        // The cache is dropped whole when full, not entry by entry; a version dropped this way is
        // checked again when shown.
        if (cache_.size() >= kCacheSize)
            cache_.clear();
        cache_.insert(runningKey_, watcher_.result());
        current = runningKey_ == currentKey_;
        runningKey_.clear();
    }
    if (queued_ && runningKey_.isEmpty()) {
        std::unique_ptr<Job> next = std::move(queued_);
        // A waiting job whose version was cached meanwhile is simply dropped.
        if (!cache_.contains(next->key))
            start(std::move(*next));
    }
    if (current)
        emit changed();
}

void SignatureBoard::waitForChecks()
{
    // The reader is waited for first, because a read's completion may start a check.
    if (reader_)
        reader_->waitIdle();
    // This is a loop because each finished() can start the waiting job, which must be waited for
    // in turn.
    while (!runningKey_.isEmpty() || queued_) {
        watcher_.waitForFinished();
        finished();
    }
}

const SignatureStatus* SignatureBoard::statusOf(const QString& signerId) const
{
    // An empty currentKey_ never matches, because every key is a 32-byte SHA-256 result.
    const auto version = cache_.constFind(currentKey_);
    if (version == cache_.constEnd())
        return nullptr;
    const auto s = version->constFind(signerId);
    // The pointer refers into cache_ and stays valid only until finished() next inserts into or
    // clears the cache.
    return s == version->constEnd() ? nullptr : &*s;
}

bool SignatureBoard::checking(const QString& signerId) const
{
    // While any read runs, every signer counts as being checked.
    if (reading())
        return true;
    // A signer of the shown version counts as being checked until that version's statuses are in
    // the cache.
    return !currentKey_.isEmpty() && !cache_.contains(currentKey_) && currentSigners_.contains(signerId);
}

} // namespace nirt::desk
