#pragma once
#include "store/Database.h"

namespace nirt::store {

// write, nowait, read_committed, rec_version: a locked row fails at once instead of waiting.
class Transaction {
public:
    explicit Transaction(Database& db) : db_(db) {}
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Database& database() const { return db_; }
    void start();
    bool active() const { return handle_ != nullptr; }
    void commit();
    void rollback();
    void commitRetaining();
    void rollbackRetaining();
    // Starts the transaction when it is not running yet.
    Firebird::ITransaction* handle();

private:
    Database& db_;
    FbRef<Firebird::ITransaction> handle_;
};

} // namespace nirt::store
