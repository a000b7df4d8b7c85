#include "desk/ListLoader.h"

#include "store/DbError.h"

#include <ibase.h>

namespace nirt::desk {

namespace {
// A slice of the rest: big enough that handing it over costs little, small enough to show at once.
constexpr int kSliceRows = 2048;
constexpr int kSliceMs = 50;
} // namespace

ListLoader::ListLoader(const store::Database& like, QObject* context)
{
    for (Slot& s : slots_) {
        s.reader = std::make_unique<store::BackgroundReader>(like, context);
        s.query = &s.reader->addQuery();
    }
}

// The readers cancel what runs and wait for it; nothing is reported after.
ListLoader::~ListLoader() = default;

void ListLoader::cancel()
{
    if (opening_ >= 0)
        slots_[opening_].reader->cancel(); // an open waiting behind the rest of a former list is dropped
}

void ListLoader::open(const QString& sql, const QVariantList& params, int firstRows, Done done)
{
    // On the slot not shown, or on the one an open runs on already: that one is cancelled and
    // never reported. The list shown before the present one may still be fetching there: it
    // stops after its slice.
    const int slot = opening_ >= 0 ? opening_ : 1 - shown_;
    opening_ = slot;
    openDone_ = std::move(done);
    store::Query* query = slots_[slot].query;
    slots_[slot].reader->read(
        [this, slot, query, sql, params, firstRows](store::BackgroundReader::Task& task) {
            query->close();
            query->setSql(sql);
            std::unique_ptr<store::RowReader> reader;
            try {
                query->openIncremental(params, firstRows);
                reader = query->detachCursor();
            } catch (...) {
                query->close();
                throw;
            }
            // The query is the window's from here on; this job keeps the cursor and the attachment.
            task.stopsItself();
            task.handBack(*query);
            task.post([this, slot] { opened(slot); });
            while (reader && !reader->done() && !task.stopAsked()) {
                std::shared_ptr<store::RowSlice> slice = reader->fetch(kSliceRows, kSliceMs);
                task.post([this, slot, slice] { sliceCame(slot, slice); });
            }
        },
        [this, slot](std::exception_ptr failure) { ended(slot, failure); },
        store::BackgroundReader::Overtaking::Cancels);
}

void ListLoader::opened(int slot)
{
    opening_ = -1;
    const int former = shown_;
    shown_ = slot;
    slots_[former].reader->cancel(); // the rest of it is not wanted any more
    // Its reader has let go of it by the time done returns; its rows are freed after that.
    Done done = std::move(openDone_);
    done(nullptr);
    if (opening_ != former) // an open started by done closes it on its own thread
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

void ListLoader::ended(int slot, std::exception_ptr failure)
{
    Slot& s = slots_[slot];
    if (slot == opening_) {
        // The open failed or was cancelled, before or after its first rows came; or it was
        // cancelled while it waited behind the rest of a former list.
        opening_ = -1;
        s.query->close();
        Done done = std::move(openDone_);
        done(failure ? failure
                     : std::make_exception_ptr(store::DbError(isc_cancelled, QStringLiteral("operation was cancelled"))));
        return;
    }
    if (slot == shown_ && s.query->fetching()) {
        // Ended without its last row: the rows so far stay, and the caller hears why.
        store::RowSlice end;
        end.last = true;
        s.query->takeRows(end);
        if (rows_)
            rows_(true, failure);
    }
}

} // namespace nirt::desk
