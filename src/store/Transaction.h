#pragma once
#include "store/Database.h"

namespace nirt::store {

// write, nowait, read_committed, rec_version: a locked row fails at once instead of waiting.
// A read-only one (the lists' own) holds back no garbage collection however long it stays open.
class Transaction {
public:
    enum class Access { Write, ReadOnly };
    explicit Transaction(Database& db, Access access = Access::Write) : db_(db), access_(access) {}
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
    // The thread that calls this owns the transaction from now on (ThreadOwner.h).
    void adoptThread() { owner_.adopt(); }

private:
    Database& db_;
    Access access_;
    ThreadOwner owner_;
    FbRef<Firebird::ITransaction> handle_;
};

} // namespace nirt::store
