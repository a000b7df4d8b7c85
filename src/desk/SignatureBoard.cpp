#include "desk/SignatureBoard.h"

#include "app/DM.h"
#include "store/Query.h"

#include <QCryptographicHash>
#include <QtConcurrent/QtConcurrentRun>

namespace nirt::desk {

namespace {
// Versions kept; a desk goes back and forth over far fewer documents than this.
constexpr qsizetype kCacheSize = 500;
} // namespace

SignatureStatuses CheckSignatures(const QByteArray& text, const QList<StoredSignature>& signatures)
{
    SignatureStatuses out;
    for (const StoredSignature& s : signatures)
        out.insert(s.signerId, CheckSignature(text, s.bytes, s.signedAt));
    return out;
}

QByteArray SignatureVersionKey(const QString& emdId, const QByteArray& text, const QList<StoredSignature>& signatures)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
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
        part(s.signedAt.toString(Qt::ISODateWithMs).toUtf8());
    }
    return h.result();
}

SignatureBoard::SignatureBoard(QObject* parent) : QObject(parent)
{
    connect(&watcher_, &QFutureWatcher<SignatureStatuses>::finished, this, &SignatureBoard::finished);
}

SignatureBoard::~SignatureBoard()
{
    waitForChecks();
}

void SignatureBoard::show(const QString& emdId)
{
    currentKey_.clear();
    currentSigners_.clear();
    if (emdId.isEmpty() || !DM) {
        emit changed();
        return;
    }
    if (!qText_) {
        qText_ = std::make_unique<nirt::store::Query>(DM->Transaction);
        qText_->setSql(QStringLiteral("select TEXT from EMD where ID=?"));
        qSigned_ = std::make_unique<nirt::store::Query>(DM->Transaction);
        qSigned_->setSql(QStringLiteral("select SIGNER_ID, TEXT, TS_SIGN from SIGNS where EMDID=? and TS_SIGN is not null "
                                        "order by SIGNER_ID"));
    }
    Job job;
    qText_->open({emdId});
    if (!qText_->isEmpty())
        job.text = qText_->field(QStringLiteral("TEXT")).asBytes();
    qText_->close();
    qSigned_->open({emdId});
    for (qSigned_->first(); !qSigned_->eof(); qSigned_->next())
        job.signatures.append({qSigned_->field(QStringLiteral("SIGNER_ID")).asString(),
                               qSigned_->field(QStringLiteral("TEXT")).asBytes(),
                               qSigned_->field(QStringLiteral("TS_SIGN")).asDateTime()});
    qSigned_->close();

    job.key = SignatureVersionKey(emdId, job.text, job.signatures);
    currentKey_ = job.key;
    for (const StoredSignature& s : job.signatures)
        currentSigners_.append(s.signerId);
    if (!cache_.contains(job.key) && runningKey_ != job.key)
        start(std::move(job));
    emit changed();
}

void SignatureBoard::start(Job job)
{
    if (!runningKey_.isEmpty()) {
        queued_ = std::make_unique<Job>(std::move(job)); // only the latest waits
        return;
    }
    runningKey_ = job.key;
    watcher_.setFuture(QtConcurrent::run([text = std::move(job.text), signatures = std::move(job.signatures)] {
        return CheckSignatures(text, signatures);
    }));
}

void SignatureBoard::finished()
{
    // Also called by waitForChecks: the watcher's own signal may come after it for the same run.
    bool current = false;
    if (!runningKey_.isEmpty() && watcher_.isFinished()) {
        if (cache_.size() >= kCacheSize)
            cache_.clear();
        cache_.insert(runningKey_, watcher_.result());
        current = runningKey_ == currentKey_;
        runningKey_.clear();
    }
    if (queued_ && runningKey_.isEmpty()) {
        std::unique_ptr<Job> next = std::move(queued_);
        if (!cache_.contains(next->key))
            start(std::move(*next));
    }
    if (current)
        emit changed();
}

void SignatureBoard::waitForChecks()
{
    while (!runningKey_.isEmpty() || queued_) {
        watcher_.waitForFinished();
        finished();
    }
}

const SignatureStatus* SignatureBoard::statusOf(const QString& signerId) const
{
    const auto version = cache_.constFind(currentKey_);
    if (version == cache_.constEnd())
        return nullptr;
    const auto s = version->constFind(signerId);
    return s == version->constEnd() ? nullptr : &*s;
}

bool SignatureBoard::checking(const QString& signerId) const
{
    return !currentKey_.isEmpty() && !cache_.contains(currentKey_) && currentSigners_.contains(signerId);
}

} // namespace nirt::desk
