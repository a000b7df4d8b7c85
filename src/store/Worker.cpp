/*
 * Runs each job on a new std::thread and queues the report of its end to the thread of `context`.
 * start joins the previous thread and then sets both flags. The job's thread clears jobRuns_ as
 * soon as the job returns, then posts a call that clears running_ and hands `done` the captured
 * failure. When `context` is gone by then, running_ is cleared on the worker's thread and `done`
 * is dropped.
 */
#include "store/Worker.h"

#include <QMetaObject>
#include <chrono>

namespace nirt::store {

Worker::~Worker()
{
    if (thread_.joinable())
        thread_.join();
}

void Worker::post(QObject* context, std::function<void()> f)
{
    QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
}

bool Worker::waitJob(int timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 5 ms. jobRuns_ falls before the report is queued, so true can come back while
    // `done` has not run yet.
    while (jobRuns_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !jobRuns_;
}

void Worker::start(QObject* context, std::function<void()> job, std::function<void(std::exception_ptr)> done)
{
    if (thread_.joinable())
        thread_.join(); // the last job has ended: its report is on its way or delivered
    running_ = true;
    jobRuns_ = true;
    QPointer<QObject> guard(context);
    thread_ = std::thread([this, guard, job = std::move(job), done = std::move(done)]() mutable {
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        jobRuns_ = false;
        if (QObject* c = guard.data()) {
            QMetaObject::invokeMethod(
                c,
                [this, done = std::move(done), failure] {
                    running_ = false;
                    done(failure);
                },
                Qt::QueuedConnection);
        } else {
            running_ = false;
        }
    });
}

} // namespace nirt::store
