#include "desk/ListLoader.h"

#include "store/DbError.h"

#include <ibase.h>

namespace nirt::desk {

namespace {
// A slice of the rest: big enough that handing it over costs little, small enough to show at once.
constexpr int kSliceRows = 2048;
constexpr int kSliceMs = 50;
} // namespace

ListLoader::ListLoader(const store::Database& like, QObject* context) : receiver_(std::make_unique<QObject>())
{
    receiver_->moveToThread(context->thread());
    for (Slot& s : slots_) {
        s.connection = std::make_unique<store::Connection>(like, store::Transaction::Access::ReadOnly);
        s.query = std::make_unique<store::Query>(s.connection->transaction());
        s.worker = std::make_unique<store::Worker>();
    }
}

ListLoader::~ListLoader()
{
    next_.reset();
    cancel();
    for (int s = 0; s < 2; ++s)
        stopFetching(s);
    // The workers' destructors wait for their jobs, which end at once after the cancels.
    for (Slot& s : slots_)
        s.worker.reset();
}

void ListLoader::cancel()
{
    if (opening_ < 0)
        return;
    cancelAsked_ = true;
    if (!slots_[opening_].fetching)
        slots_[opening_].connection->database().cancelOperation();
}

void ListLoader::stopFetching(int slot)
{
    Slot& s = slots_[slot];
    if (!s.worker || !s.worker->running())
        return;
    // Not cancelled on the server: a cancel that finds the attachment idle would fail its next call.
    // The job ends after the slice under way.
    s.stop = true;
}

void ListLoader::open(const QString& sql, const QVariantList& params, int firstRows, Done done)
{
    next_ = Request{sql, params, firstRows, std::move(done)};
    if (opening_ >= 0) {
        cancel(); // its end starts this one
        return;
    }
    startNext();
}

void ListLoader::startNext()
{
    if (!next_ || opening_ >= 0)
        return;
    const int slot = 1 - shown_;
    if (slots_[slot].worker->running()) {
        stopFetching(slot); // the list shown before the present one: its end comes back here
        return;
    }
    Request r = std::move(*next_);
    next_.reset();
    start(slot, std::move(r));
}

void ListLoader::start(int slot, Request r)
{
    Slot& s = slots_[slot];
    store::Connection* connection = s.connection.get();
    store::Query* query = s.query.get();
    QObject* receiver = receiver_.get();
    opening_ = slot;
    cancelAsked_ = false;
    s.stop = false;
    s.fetching = false;
    Done done = std::move(r.done);
    s.worker->start(
        receiver,
        [this, slot, connection, query, receiver, sql = r.sql, params = r.params, firstRows = r.firstRows, done] {
            Slot& s = slots_[slot];
            connection->adoptThread();
            query->adoptThread();
            std::unique_ptr<store::RowReader> reader;
            try {
                query->close();
                connection->transaction().start(); // attaches the first time
                if (cancelAsked_)
                    throw store::DbError(isc_cancelled, QStringLiteral("operation was cancelled"));
                query->setSql(sql);
                query->openIncremental(params, firstRows);
                reader = query->detachCursor();
            } catch (...) {
                query->close();
                throw;
            }
            // The query is the reader's from here on; this thread keeps the cursor and the attachment.
            s.fetching = true;
            store::Worker::post(receiver, [this, slot, done] { opened(slot, done); });
            while (reader && !reader->done() && !s.stop) {
                std::shared_ptr<store::RowSlice> slice = reader->fetch(kSliceRows, kSliceMs);
                store::Worker::post(receiver, [this, slot, slice] { sliceCame(slot, slice); });
            }
        },
        [this, slot, done](std::exception_ptr failure) { ended(slot, failure, done); });
}

void ListLoader::opened(int slot, const Done& done)
{
    Slot& s = slots_[slot];
    s.query->adoptThread();
    opening_ = -1;
    if (next_ || cancelAsked_) {
        // Overtaken or cancelled once the rows were on their way: not shown, not reported as shown.
        s.query->close();
        stopFetching(slot);
        if (!next_)
            done(std::make_exception_ptr(store::DbError(isc_cancelled, QStringLiteral("operation was cancelled"))));
        startNext();
        return;
    }
    const int former = shown_;
    shown_ = slot;
    stopFetching(former);
    // Its reader has let go of it by the time done returns; its rows are freed after that.
    done(nullptr);
    slots_[former].query->close();
}

void ListLoader::sliceCame(int slot, const std::shared_ptr<store::RowSlice>& slice)
{
    if (slot != shown_ || !slots_[slot].query->fetching())
        return; // a list no longer shown: its rows go with the slice
    slots_[slot].query->takeRows(*slice);
    if (rows_)
        rows_(slice->last, nullptr);
}

void ListLoader::ended(int slot, std::exception_ptr failure, const Done& done)
{
    Slot& s = slots_[slot];
    s.connection->adoptThread();
    const bool wasFetching = s.fetching;
    s.fetching = false;
    if (!wasFetching) {
        // The open itself failed or was cancelled.
        s.query->adoptThread();
        s.query->close();
        opening_ = -1;
        if (next_) {
            startNext(); // overtaken: this one is not reported
            return;
        }
        done(failure);
        return;
    }
    if (slot == shown_ && s.query->fetching() && !s.stop) {
        // Ended without its last row: the rows so far stay, and the caller hears why.
        store::RowSlice end;
        end.last = true;
        s.query->takeRows(end);
        if (rows_)
            rows_(true, failure);
    } else if (failure && next_ && !store::DbError::isCancel(failure)) {
        // The list shown before ended with the line: the next open would only wait for it again.
        try {
            std::rethrow_exception(failure);
        } catch (const store::DbError& e) {
            if (e.meansConnectionLost()) {
                Done waiting = std::move(next_->done);
                next_.reset();
                waiting(failure);
                return;
            }
        } catch (...) {
        }
    }
    startNext();
}

} // namespace nirt::desk
