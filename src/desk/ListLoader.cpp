#include "desk/ListLoader.h"

#include "store/DbError.h"

#include <ibase.h>

namespace nirt::desk {

ListLoader::ListLoader(const store::Database& like, QObject* context) : context_(context)
{
    for (Slot& s : slots_) {
        s.connection = std::make_unique<store::Connection>(like, store::Transaction::Access::ReadOnly);
        s.query = std::make_unique<store::Query>(s.connection->transaction());
    }
}

ListLoader::~ListLoader()
{
    next_.reset();
    cancel();
    // The worker's destructor waits for the job, which ends at once after the cancel.
}

void ListLoader::cancel()
{
    if (!running())
        return;
    cancelAsked_ = true;
    slots_[1 - shown_].connection->database().cancelOperation();
}

void ListLoader::open(const QString& sql, const QVariantList& params, int firstRows, Done done)
{
    Request r{sql, params, firstRows, std::move(done)};
    if (running()) {
        next_ = std::move(r);
        cancel();
        return;
    }
    start(std::move(r));
}

void ListLoader::start(Request r)
{
    Slot& next = slots_[1 - shown_];
    store::Connection* connection = next.connection.get();
    store::Query* query = next.query.get();
    cancelAsked_ = false;
    worker_.start(
        context_,
        [this, connection, query, sql = r.sql, params = r.params, firstRows = r.firstRows] {
            connection->adoptThread();
            query->adoptThread();
            try {
                query->close();
                connection->transaction().start(); // attaches the first time
                if (cancelAsked_)
                    throw store::DbError(isc_cancelled, QStringLiteral("operation was cancelled"));
                query->setSql(sql);
                query->openIncremental(params, firstRows);
            } catch (...) {
                query->close();
                throw;
            }
        },
        [this, done = std::move(r.done)](std::exception_ptr failure) { ended(failure, done); });
}

void ListLoader::ended(std::exception_ptr failure, Done done)
{
    Slot& next = slots_[1 - shown_];
    next.connection->adoptThread();
    next.query->adoptThread();
    if (next_) {
        // Overtaken: the newer request runs instead, and this one is not reported.
        next.query->close();
        Request r = std::move(*next_);
        next_.reset();
        start(std::move(r));
        return;
    }
    if (!failure) {
        Slot& former = slots_[shown_];
        shown_ = 1 - shown_;
        // Its reader has let go of it by the time done returns; its rows are freed after that.
        done(nullptr);
        try {
            former.query->close();
        } catch (...) {
            // a cursor that cannot be closed is let go with its connection's next statement
        }
        return;
    }
    done(failure);
}

} // namespace nirt::desk
