#pragma once
#include <QObject>
#include <QPointer>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>

namespace nirt::store {

// Runs one job at a time on a thread of its own and reports its end on the thread that
// started it, through that thread's event loop. The background reader drives it and hands the
// store objects over (ThreadOwner.h); until the report the starter leaves them alone.
// Destroying the worker waits for a running job (cancel its statement first).
class Worker {
public:
    Worker() = default;
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // `done` gets the job's failure (null when it succeeded); it is not called when `context`
    // is gone by then. A job may only start when none runs.
    void start(QObject* context, std::function<void()> job, std::function<void(std::exception_ptr)> done);
    bool running() const { return running_; }
    // Waits up to `timeoutMs` for the running job itself to end (its report may still be on its
    // way); true when none runs.
    bool waitJob(int timeoutMs) const;
    // Runs on the worker's thread: posts `f` to the starter's thread (progress of a long job).
    static void post(QObject* context, std::function<void()> f);

private:
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> jobRuns_{false};
};

} // namespace nirt::store
