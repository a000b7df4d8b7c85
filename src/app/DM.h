#pragma once
#include "app/ActionRunner.h"
#include "store/CommitOrRollBack.h"
#include "store/Query.h"

#include <memory>
#include <utility>

// The data module: the one connection of the process, its one transaction and the shared queries.
class TDM {
public:
    TDM();
    ~TDM();
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    nirt::store::Database Database;
    nirt::store::Transaction Transaction;
    nirt::store::Query qWork;  // general purpose: callers replace its text
    nirt::store::Query qExec;  // the constraint description lookup only
    nirt::store::Query IBSQL1; // statements without result set (RunQuery, blob writes)
    nirt::store::Query qRep;   // the report's data set
    ActionRunner Actions;      // which changing action holds Transaction

    // Commit-retaining, or rollback-retaining when the action failed.
    void commit() { Transaction.commitRetaining(); }
    void rollback() { Transaction.rollbackRetaining(); }
    // Runs a change and commits it retaining; on failure rolls back retaining and rethrows the
    // change's own error, which is what the user must see.
    template <class F> auto commitOrRollBack(F&& change)
    {
        return nirt::store::commitOrRollBack(Transaction, std::forward<F>(change));
    }
};

// Created once in a normal run (or by a test) and living until the process ends.
extern TDM* DM;
