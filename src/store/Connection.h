#pragma once
#include "store/Transaction.h"

namespace nirt::store {

// An attachment of its own with its one transaction, made like another attachment (database,
// account, answer timeout): where a statement that may run long goes, driven by a worker, so
// that the user-interface thread neither waits for it nor shares its objects with it.
// Attaches at the first statement.
class Connection {
public:
    Connection(const Database& like, Transaction::Access access) : tr_(db_, access) { db_.copySettings(like); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Database& database() { return db_; }
    Transaction& transaction() { return tr_; }
    // The calling thread owns both from now on.
    void adoptThread()
    {
        db_.adoptThread();
        tr_.adoptThread();
    }

private:
    Database db_;
    Transaction tr_;
};

} // namespace nirt::store
