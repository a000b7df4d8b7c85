/*
 * Fetches the remaining rows of an open cursor in bounded slices and packs each message into the
 * slice through the reader's RowFormat. The cursor is closed on the server only while the
 * connection, the transaction and the attachment generation it was prepared on are all still live.
 * Otherwise its handle is dropped, or abandoned when the attachment is lost.
 */
#include "store/RowReader.h"

namespace nirt::store {

// msg_ is sized from format_, which is declared and initialised first, so it holds one full fetch
// message.
RowReader::RowReader(Transaction& tr, FbRef<Firebird::IResultSet> cursor, RowFormat format, unsigned preparedOn)
    : tr_(tr), cursor_(std::move(cursor)), format_(std::move(format)), preparedOn_(preparedOn),
      msg_(format_.messageLength(), 0)
{
}

RowReader::~RowReader() { closeCursor(); }

void RowReader::closeCursor() noexcept
{
    if (!cursor_)
        return;
    Database& db = tr_.database();
    if (db.connected() && !db.lost() && preparedOn_ == db.generation() && tr_.active()) {
        Status st;
        cursor_->close(&st);
        if (!(st.get()->getState() & Firebird::IStatus::STATE_ERRORS)) {
            cursor_.release(); // close() freed it
            return;
        }
    }
    if (db.lost())
        abandon(cursor_);
    // Reached when close failed or the attachment no longer fits the cursor.
    cursor_.reset();
}

std::unique_ptr<RowSlice> RowReader::fetch(int maxRows, int maxMs)
{
    auto slice = std::make_unique<RowSlice>();
    // After a reconnect (the generation changed) or once the transaction has ended, the slice
    // comes back empty and marked last.
    if (!cursor_ || !tr_.active() || !tr_.database().connected() || preparedOn_ != tr_.database().generation()) {
        closeCursor();
        slice->last = true;
        return slice;
    }
    const long long until = steadyClockMs() + maxMs;
    Status st;
    // At least one row is fetched even with maxMs 0, since time counts only after the first;
    // maxRows 500 and maxMs 50 stop at whichever limit comes first.
    for (int got = 0; got < maxRows && (got == 0 || steadyClockMs() < until); ++got) {
        const int rc = cursor_->fetchNext(&st, msg_.data());
        if (rc != Firebird::IStatus::RESULT_OK) {
            if (rc == Firebird::IStatus::RESULT_ERROR) {
                try {
                    tr_.database().check(st);
                } catch (...) {
                    // A cursor of a dead attachment is let go with it: the client library frees both at its end.
                    if (tr_.database().lost())
                        abandon(cursor_);
                    cursor_.reset();
                    throw;
                }
            }
            // The end of data, or an error status that check() did not raise, closes the cursor,
            // so the slice is marked last.
            closeCursor();
            break;
        }
        format_.pack(msg_.data(), slice->rows, slice->valueBytes);
    }
    slice->last = cursor_ == nullptr;
    return slice;
}

} // namespace nirt::store
