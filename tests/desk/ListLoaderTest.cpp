// The list's statements run on attachments of their own while the window's events go on: a slow
// server is waited for, a frozen line is told within about 15 s, a cancel leaves the list as it was.
#include "BusyStatement.h"
#include "Eventually.h"
#include "Relay.h"
#include "RelayedDatabase.h"
#include "TestDatabase.h"
#include "desk/ListLoader.h"
#include "store/DbError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace nirt;
using nirt::test::busyFor;

namespace {

// Runs the event loop until the open and the fetching of the rest have ended, as the window's would, and notes the longest
// time the loop went without handling its timer.
struct Outcome {
    bool ended = false;
    std::exception_ptr failure;
    qint64 ms = 0;
    qint64 longestPauseMs = 0;
};

Outcome run(desk::ListLoader& loader, const QString& sql, const std::function<void()>& meanwhile = {})
{
    Outcome o;
    QElapsedTimer total, sinceTick;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        o.longestPauseMs = std::max(o.longestPauseMs, sinceTick.restart());
    });
    total.start();
    sinceTick.start();
    tick.start();
    loader.open(sql, {}, 10, [&](std::exception_ptr f) {
        o.ended = true;
        o.failure = f;
    });
    bool done = false;
    // An open that succeeded: until the rest of its rows is in too.
    while ((!o.ended || (!o.failure && loader.shown().fetching())) && total.elapsed() < 40000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (meanwhile && !done && total.elapsed() > 300) {
            done = true;
            meanwhile();
        }
    }
    o.ms = total.elapsed();
    return o;
}

const QString kQuick = QStringLiteral("select RDB$RELATION_NAME from RDB$RELATIONS");

} // namespace

TEST(ListLoader, ASlowServerIsWaitedForAndAFrozenLineIsToldWhileTheEventLoopRuns)
{
    test::TestDatabase db;
    test::Relay relay(test::serverHost(db), test::serverPort(db));
    ASSERT_NE(relay.port(), 0);
    store::Database like;
    like.setDatabaseName(test::relayedPath(db, relay.port()));
    like.setUserName(db.server().user);
    like.setPassword(db.server().password);
    like.setAnswerTimeout(1); // far below the statement's time
    QObject context;
    desk::ListLoader loader(like, &context);

    // Busy for 3.5 s without a word: the server answers the watch's greetings, so it is waited for.
    Outcome slow = run(loader, busyFor(3500));
    ASSERT_TRUE(slow.ended);
    EXPECT_FALSE(slow.failure);
    ASSERT_EQ(loader.shown().recordCount(), 1);
    EXPECT_GE(slow.ms, 3400);
    EXPECT_LT(slow.longestPauseMs, 200);

    // Both attachments of the list are made; then the line freezes under the next statement.
    Outcome quick = run(loader, kQuick);
    ASSERT_FALSE(quick.failure);
    const int shownRows = loader.shown().recordCount();
    relay.freeze();
    Outcome frozen = run(loader, kQuick);
    ASSERT_TRUE(frozen.ended);
    ASSERT_TRUE(frozen.failure);
    try {
        std::rethrow_exception(frozen.failure);
    } catch (const store::DbError& e) {
        EXPECT_TRUE(e.meansConnectionLost()) << e.number();
    }
    EXPECT_LT(frozen.ms, 16000);
    EXPECT_LT(frozen.longestPauseMs, 200);
    EXPECT_EQ(loader.shown().recordCount(), shownRows); // the list shown stays
}

TEST(ListLoader, ACancelEndsTheStatementOnTheServerAndLeavesTheListAsItWas)
{
    test::TestDatabase db;
    QObject context;
    desk::ListLoader loader(db.dm().Database, &context);
    ASSERT_FALSE(run(loader, kQuick).failure);
    const int rows = loader.shown().recordCount();
    ASSERT_GT(rows, 0);

    Outcome cancelled = run(loader, busyFor(20000), [&] { loader.cancel(); });
    ASSERT_TRUE(cancelled.ended);
    EXPECT_TRUE(store::DbError::isCancel(cancelled.failure));
    EXPECT_LT(cancelled.ms, 5000);
    EXPECT_EQ(loader.shown().recordCount(), rows);
    EXPECT_EQ(loader.shown().sql(), kQuick);

    // A newer open takes the place of one under way: only the newer one is reported.
    int reports = 0;
    loader.open(busyFor(20000), {}, 10, [&](std::exception_ptr) { ++reports; });
    Outcome newer = run(loader, QStringLiteral("select 1 from RDB$DATABASE"));
    EXPECT_FALSE(newer.failure);
    EXPECT_LT(newer.ms, 5000);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(loader.shown().recordCount(), 1);
}

TEST(ListLoader, AnOpenWaitingBehindTheRestOfAFormerListRunsAfterItOrIsToldCancelled)
{
    test::TestDatabase db;
    test::Relay relay(test::serverHost(db), test::serverPort(db));
    ASSERT_NE(relay.port(), 0);
    store::Database like;
    like.setDatabaseName(test::relayedPath(db, relay.port()));
    like.setUserName(db.server().user);
    like.setPassword(db.server().password);
    // Far more rows than the first screen, on a slow line: the rest keeps its attachment busy.
    const QString many = QStringLiteral("select a.RDB$TYPE_NAME from RDB$TYPES a cross join RDB$TYPES b");
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "run");
        QObject context;
        desk::ListLoader loader(like, &context);
        relay.setDelay(std::chrono::milliseconds(0));
        ASSERT_FALSE(run(loader, kQuick).failure); // both attachments made
        relay.setDelay(std::chrono::milliseconds(50));
        QStringList told;
        const auto note = [&told](const QString& what) {
            return [&told, what](std::exception_ptr f) {
                told << what + (!f ? QString() : store::DbError::isCancel(f) ? QStringLiteral(" cancelled") : QStringLiteral(" failed"));
            };
        };
        loader.open(many, {}, 10, note(QStringLiteral("many")));
        ASSERT_EVENTUALLY_EQ(told.size(), 1);
        ASSERT_TRUE(loader.shown().fetching());
        // The next list is shown on the other attachment; the one after it waits for the first
        // one's rest to stop.
        loader.open(kQuick, {}, 10, [&](std::exception_ptr f) {
            note(QStringLiteral("quick"))(f);
            loader.open(QStringLiteral("select 1 from RDB$DATABASE"), {}, 10, note(QStringLiteral("one")));
            if (cancel)
                loader.cancel();
        });
        ASSERT_EVENTUALLY(!loader.running());
        QTest::qWait(200); // nothing more comes
        EXPECT_EQ(told, (QStringList{QStringLiteral("many"), QStringLiteral("quick"),
                                     cancel ? QStringLiteral("one cancelled") : QStringLiteral("one")}));
        EXPECT_EQ(loader.shown().sql(), cancel ? kQuick : QStringLiteral("select 1 from RDB$DATABASE"));
    }
}

TEST(ListLoader, AnOpenOvertakenAtAnyMomentOfItsStartEndsOnTheServer)
{
    // A cancel that reaches the server between two calls of the job is dropped there; overtaken
    // at every moment of its start, the busy open must still end at once, and the newer one run.
    test::TestDatabase db;
    QObject context;
    desk::ListLoader loader(db.dm().Database, &context);
    ASSERT_FALSE(run(loader, kQuick).failure);
    for (int i = 0; i < 150; ++i) {
        loader.open(busyFor(20000), {}, 10, [](std::exception_ptr) {});
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < i % 7)
            QCoreApplication::processEvents();
        Outcome newer = run(loader, QStringLiteral("select 1 from RDB$DATABASE"));
        ASSERT_FALSE(newer.failure) << i;
        ASSERT_LT(newer.ms, 5000) << i;
    }
}
