// The store's threading rule: an object is used by the thread that owns it, ownership is
// handed over explicitly, and a statement is cancelled from another thread.
#include "TestDatabase.h"
#include "ThreadRule.h"
#include "store/Connection.h"
#include "store/DbError.h"
#include "store/Query.h"
#include "store/ThreadOwner.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace nirt;

TEST(ThreadRule, AStoreObjectCalledFromAThreadThatDoesNotOwnItIsCaught)
{
    test::TestDatabase db;
    store::Query q(db.dm().Transaction);
#ifndef NDEBUG
    EXPECT_DEATH(std::thread([&] { q.setSql(QStringLiteral("select 1 from RDB$DATABASE")); }).join(),
                 "does not own it: Query::setSql");
#else
    const auto before = store::threadRuleViolations();
    std::thread([&] { q.setSql(QStringLiteral("select 1 from RDB$DATABASE")); }).join();
    EXPECT_GT(store::threadRuleViolations(), before);
    test::acceptThreadRuleViolations();
#endif
}

TEST(ThreadRule, AWorkerAdoptsWhatItIsHandedAndCancelsFromOutsideEndTheStatement)
{
    test::TestDatabase db;
    const auto before = store::threadRuleViolations();
    store::Connection c(db.dm().Database, store::Transaction::Access::ReadOnly);
    store::Query q(c.transaction());
    std::exception_ptr failure;
    QElapsedTimer t;
    std::thread worker([&] {
        c.adoptThread();
        q.adoptThread();
        try {
            // Busy for up to 20 s on the server, without a word to the client.
            q.setSql(QStringLiteral(
                "execute block returns (N integer) as declare t0 timestamp; begin t0 = cast('now' as timestamp); "
                "N = 0; while (datediff(millisecond from t0 to cast('now' as timestamp)) < 20000) do N = N + 1; "
                "suspend; end"));
            t.start();
            q.open();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    c.database().cancelOperation(); // the one call allowed from here
    worker.join();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(store::DbError::isCancel(failure));
    EXPECT_LT(t.elapsed(), 10000);

    // Handed back, the same objects serve the next statement on this thread.
    c.adoptThread();
    q.adoptThread();
    q.setSql(QStringLiteral("select count(*) from RDB$RELATIONS"));
    q.open();
    EXPECT_GT(q.field(0, 0).asInt(), 0);
    EXPECT_FALSE(c.database().lost());
    EXPECT_EQ(store::threadRuleViolations(), before);
}
