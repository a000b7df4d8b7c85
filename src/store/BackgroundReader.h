#pragma once
#include "store/Connection.h"
#include "store/Worker.h"

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nirt::store {

class Query;

// Statements that may run long, on an attachment of their own and a worker of their own, so
// that the user-interface thread neither waits for them nor shares its objects with them.
// Only the newest request counts: one made while a job runs waits for it, in the place of any
// request still waiting (which is never run nor reported), and the job it overtakes is not
// reported either.
//
// Threads: the reader is made, called and destroyed on the thread of `context` (as a rule the
// user-interface thread); `done` and what a job posts run there too. A job runs on the worker
// and uses only its Task and the reader's queries. The reader hands its attachment and queries
// to the worker for each job and takes them back before the report; meanwhile the context's
// thread leaves the queries alone (a model showing one is given none, or another, first).
class BackgroundReader {
    struct Run;

public:
    // What a job has, on the worker's thread.
    class Task {
    public:
        // Started already (the attachment is made at the first job).
        Transaction& transaction() const;
        // A newer request waits, cancel() was called or the reader goes: a job that works in
        // steps ends after the step under way.
        bool stopAsked() const;
        // Runs `f` on the context's thread, in order with the other posts and before the report;
        // dropped once a stop is asked.
        void post(std::function<void()> f) const;
        // The context's thread may use `query` from the next post on, while the job goes on on
        // the attachment (a cursor detached from it); the job leaves the query alone from here.
        void handBack(Query& query) const;
        // From here on the job ends by itself when stopAsked() turns true, after its short step,
        // and the server is not asked to cancel.
        void stopsItself() const;

    private:
        friend class BackgroundReader;
        Task(BackgroundReader& reader, std::shared_ptr<Run> run) : reader_(reader), run_(std::move(run)) {}
        BackgroundReader& reader_;
        std::shared_ptr<Run> run_;
    };
    using Job = std::function<void(Task&)>;
    // The job's failure; null when it succeeded.
    using Done = std::function<void(std::exception_ptr)>;
    // What a request made while a job runs does to that job: waits for it, or cancels it on the
    // server first (a job that stops itself is asked to stop instead).
    enum class Overtaking { Waits, Cancels };

    BackgroundReader(const Database& like, QObject* context, Transaction::Access access = Transaction::Access::ReadOnly);
    // Cancels a running job and waits for it; nothing is reported after.
    ~BackgroundReader();
    BackgroundReader(const BackgroundReader&) = delete;
    BackgroundReader& operator=(const BackgroundReader&) = delete;

    // A statement on the reader's transaction, kept by the reader for its jobs and, between
    // them, for the context's thread to read.
    Query& addQuery();

    // Runs `job` on the worker, then `done` here. A job after one that lost the connection
    // fails with that loss at once: a lost attachment is not called again.
    void read(Job job, Done done, Overtaking overtaking = Overtaking::Waits);
    // Drops the waiting request and asks the running job to stop, cancelling its statement on
    // the server. Its end is reported as it comes (a cancelled statement: DbError::isCancel).
    void cancel();
    // A job runs or waits.
    bool busy() const { return running_ || waiting_.has_value(); }
    // Lets the events run until no job runs or waits; false when one still does in time (tests).
    bool waitIdle(int timeoutMs = 60000);

private:
    struct Request {
        Job job;
        Done done;
    };
    void start();
    void ended(std::exception_ptr failure, const Done& done);
    void adoptAll();
    void stopRunning(bool cancelOnServer);
    void cancelOnServer(const std::shared_ptr<Run>& run);
    void askToEnd(Run& run);
    // On the worker: lets go of an attachment cut by abortOperation().
    void dropCut();

    // Where the reports are posted; it goes last, after the worker has been waited for.
    std::unique_ptr<QObject> receiver_;
    std::unique_ptr<Connection> connection_;
    std::vector<std::unique_ptr<Query>> queries_;
    std::shared_ptr<Run> running_;
    std::optional<Request> waiting_;
    std::exception_ptr lost_;
    std::unique_ptr<Worker> worker_;
};

} // namespace nirt::store
