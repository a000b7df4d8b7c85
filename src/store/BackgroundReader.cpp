#include "store/BackgroundReader.h"

#include "store/DbError.h"
#include "store/Query.h"

#include <ibase.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>

namespace nirt::store {

namespace {
// A cancel that reaches the server between two of the job's calls is dropped there, so it is
// asked again this often until the job ends. Now and then the server leaves every cancel of a
// statement waiting until it is done; after this many asks the attachment is cut instead, and
// the next job makes another.
constexpr int kCancelAgainMs = 250;
constexpr int kAsksBeforeCut = 8;
} // namespace

struct BackgroundReader::Run {
    std::atomic<bool> stop{false};
    std::atomic<bool> stopsItself{false};
    std::atomic<bool> inJob{false}; // attached and in the job: what a cancel can reach
    bool asking = false;            // a cancel is asked, and asked again on a timer of its own
    int cancelAsks = 0;             // that reached the server so far
};

Transaction& BackgroundReader::Task::transaction() const
{
    return reader_.connection_->transaction();
}

bool BackgroundReader::Task::stopAsked() const
{
    return run_->stop;
}

void BackgroundReader::Task::post(std::function<void()> f) const
{
    Worker::post(reader_.receiver_.get(), [run = run_, f = std::move(f)] {
        if (!run->stop)
            f();
    });
}

void BackgroundReader::Task::handBack(Query& query) const
{
    Worker::post(reader_.receiver_.get(), [q = &query] { q->adoptThread(); });
}

void BackgroundReader::Task::stopsItself() const
{
    run_->stopsItself = true;
}

BackgroundReader::BackgroundReader(const Database& like, QObject* context, Transaction::Access access)
    : receiver_(std::make_unique<QObject>()),
      connection_(std::make_unique<Connection>(like, access)),
      worker_(std::make_unique<Worker>())
{
    receiver_->moveToThread(context->thread());
}

BackgroundReader::~BackgroundReader()
{
    waiting_.reset();
    stopRunning(true);
    if (running_)
        while (!worker_->waitJob(kCancelAgainMs))
            if (!running_->stopsItself)
                askToEnd(*running_);
    worker_.reset();
    adoptAll(); // the queries and the attachment are closed here
}

Query& BackgroundReader::addQuery()
{
    queries_.push_back(std::make_unique<Query>(connection_->transaction()));
    return *queries_.back();
}

void BackgroundReader::adoptAll()
{
    connection_->adoptThread();
    for (const auto& q : queries_)
        q->adoptThread();
}

void BackgroundReader::stopRunning(bool cancelOnServer)
{
    if (!running_)
        return;
    running_->stop = true;
    if (cancelOnServer && !running_->asking) {
        running_->asking = true;
        this->cancelOnServer(running_);
    }
}

void BackgroundReader::askToEnd(Run& run)
{
    if (!run.inJob)
        return; // still attaching: the job is not begun once a stop is asked
    if (++run.cancelAsks > kAsksBeforeCut)
        connection_->database().abortOperation();
    else
        connection_->database().cancelOperation();
}

void BackgroundReader::cancelOnServer(const std::shared_ptr<Run>& run)
{
    if (run->stopsItself || connection_->database().aborted())
        return;
    askToEnd(*run);
    QTimer::singleShot(kCancelAgainMs, receiver_.get(), [this, weak = std::weak_ptr<Run>(run)] {
        const std::shared_ptr<Run> r = weak.lock();
        if (r && r == running_)
            cancelOnServer(r);
    });
}

void BackgroundReader::read(Job job, Done done, Overtaking overtaking)
{
    waiting_ = Request{std::move(job), std::move(done)};
    if (running_)
        stopRunning(overtaking == Overtaking::Cancels); // its end starts this one
    else
        start();
}

void BackgroundReader::cancel()
{
    waiting_.reset();
    stopRunning(true);
}

bool BackgroundReader::waitIdle(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (busy() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return !busy();
}

void BackgroundReader::start()
{
    Request r = std::move(*waiting_);
    waiting_.reset();
    auto run = std::make_shared<Run>();
    running_ = run;
    worker_->start(
        receiver_.get(),
        [this, run, job = std::move(r.job), lost = lost_] {
            if (lost)
                std::rethrow_exception(lost);
            adoptAll();
            if (connection_->database().aborted())
                dropCut(); // cut as the job before ended
            Transaction& tr = connection_->transaction();
            tr.start(); // attaches the first time
            // A cancel asked while attaching found no statement to end.
            if (run->stop) {
                tr.rollback();
                throw DbError(isc_cancelled, QStringLiteral("operation was cancelled"));
            }
            Task task(*this, run);
            try {
                const struct InJob {
                    Run& run;
                    explicit InJob(Run& r) : run(r) { run.inJob = true; }
                    ~InJob() { run.inJob = false; }
                } inJob(*run);
                job(task);
            } catch (...) {
                if (!connection_->database().aborted())
                    throw;
                dropCut();
                throw DbError(isc_cancelled, QStringLiteral("operation was cancelled"));
            }
            if (connection_->database().aborted())
                dropCut(); // cut after the job's last call: its work stands
        },
        [this, done = std::move(r.done)](std::exception_ptr failure) { ended(failure, done); });
}

void BackgroundReader::dropCut()
{
    try {
        connection_->transaction().rollback(); // lets the handle go: the server ends it with the attachment
    } catch (...) {
    }
    connection_->database().close();
}

void BackgroundReader::ended(std::exception_ptr failure, const Done& done)
{
    adoptAll();
    running_.reset();
    if (failure && !DbError::isCancel(failure) && !lost_ && connection_->database().lost())
        lost_ = failure;
    if (waiting_) {
        start(); // overtaken: this one is not reported
        return;
    }
    // Last: the report may end the reader's owner.
    if (done)
        done(failure);
}

} // namespace nirt::store
