#pragma once
#include "store/PackedRows.h"
#include "store/RowFormat.h"
#include "store/Transaction.h"

#include <memory>
#include <vector>

namespace nirt::store {

// Rows a RowReader fetched, on their way to their query.
struct RowSlice {
    PackedRows rows;
    quint64 valueBytes = 0;
    bool last = false; // the cursor has given its last row
};

// An open cursor taken from its query: fetches the rest of the rows in slices, on the thread
// that owns the query's attachment now (a worker), while the query stays with its reader.
// The query's statement must outlive it.
class RowReader {
public:
    // `preparedOn`: the attachment generation the cursor's statement was prepared on.
    RowReader(Transaction& tr, FbRef<Firebird::IResultSet> cursor, RowFormat format, unsigned preparedOn);
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // Rows until `maxRows` are in or `maxMs` have passed since the first; raises the server's
    // error, the rows before it lost.
    std::unique_ptr<RowSlice> fetch(int maxRows, int maxMs);
    bool done() const { return cursor_ == nullptr; }

private:
    void closeCursor() noexcept;
    Transaction& tr_;
    FbRef<Firebird::IResultSet> cursor_;
    RowFormat format_;
    unsigned preparedOn_;
    std::vector<unsigned char> msg_;
};

} // namespace nirt::store
