// The background reader: only the newest request is run and reported, a cancel ends the statement
// on the server, and its queries are read here between jobs without breaking the threading rule.
#include "BusyStatement.h"
#include "Eventually.h"
#include "TestDatabase.h"
#include "store/BackgroundReader.h"
#include "store/DbError.h"
#include "store/Fb.h"
#include "store/Query.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace nirt;
using nirt::test::busyFor;
using store::BackgroundReader;

namespace {

void runOnServer(BackgroundReader::Task& task, const QString& sql)
{
    store::Query q(task.transaction());
    q.setSql(sql);
    q.open();
}

struct Log {
    QStringList ran;      // jobs that ran, in order
    QStringList reported; // reports: name, or name + " cancelled" / " failed"
    BackgroundReader::Job job(const QString& name, const QString& sql)
    {
        return [this, name, sql](BackgroundReader::Task& task) {
            ran << name; // read here only after the reader's report
            runOnServer(task, sql);
        };
    }
    BackgroundReader::Done done(const QString& name)
    {
        return [this, name](std::exception_ptr f) {
            reported << (!f ? name : store::DbError::isCancel(f) ? name + QStringLiteral(" cancelled") : name + QStringLiteral(" failed"));
        };
    }
};

} // namespace

TEST(BackgroundReader, OnlyTheNewestRequestRunsAndIsReportedAndOvertakingCancelsWhenAsked)
{
    test::TestDatabase db;
    QObject context;
    const struct {
        BackgroundReader::Overtaking overtaking;
        int firstMs;       // how long the overtaken job would keep the server
        qint64 mostWaitMs; // for the last report
    } cases[] = {
        {BackgroundReader::Overtaking::Waits, 1500, 30000},
        {BackgroundReader::Overtaking::Cancels, 20000, 10000},
    };
    for (const auto& c : cases) {
        BackgroundReader reader(db.dm().Database, &context);
        Log log;
        QElapsedTimer t;
        t.start();
        reader.read(log.job(QStringLiteral("A"), busyFor(c.firstMs)), log.done(QStringLiteral("A")));
        QTest::qWait(300); // A is on the server
        reader.read(log.job(QStringLiteral("B"), busyFor(0)), log.done(QStringLiteral("B")), c.overtaking);
        reader.read(log.job(QStringLiteral("C"), QStringLiteral("select 1 from RDB$DATABASE")), log.done(QStringLiteral("C")),
                    c.overtaking);
        EXPECT_TRUE(reader.busy());
        ASSERT_TRUE(reader.waitIdle(60000));
        EXPECT_LT(t.elapsed(), c.mostWaitMs);
        EXPECT_EQ(log.ran, (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
        EXPECT_EQ(log.reported, QStringList{QStringLiteral("C")}) << "A overtaken, B never run";
    }
}

TEST(BackgroundReader, ACancelEndsTheStatementOnTheServerAndTheAttachmentServesTheNextRead)
{
    test::TestDatabase db;
    QObject context;
    BackgroundReader reader(db.dm().Database, &context);
    Log log;
    QElapsedTimer t;
    t.start();
    reader.read(log.job(QStringLiteral("A"), busyFor(20000)), log.done(QStringLiteral("A")));
    QTest::qWait(300);
    reader.cancel();
    ASSERT_TRUE(reader.waitIdle(30000));
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_EQ(log.reported, QStringList{QStringLiteral("A cancelled")});

    // A cancel asked while nothing runs leaves the attachment as it was; so does one asked
    // while the first job is still attaching.
    reader.cancel();
    reader.read(log.job(QStringLiteral("B"), QStringLiteral("select 1 from RDB$DATABASE")), log.done(QStringLiteral("B")));
    ASSERT_TRUE(reader.waitIdle());
    EXPECT_EQ(log.reported.last(), QStringLiteral("B"));

    BackgroundReader fresh(db.dm().Database, &context);
    fresh.read(log.job(QStringLiteral("C"), QStringLiteral("select 1 from RDB$DATABASE")), log.done(QStringLiteral("C")));
    fresh.cancel();
    ASSERT_TRUE(fresh.waitIdle());
    EXPECT_EQ(log.reported.last(), QStringLiteral("C cancelled"));
    fresh.read(log.job(QStringLiteral("D"), QStringLiteral("select 1 from RDB$DATABASE")), log.done(QStringLiteral("D")));
    ASSERT_TRUE(fresh.waitIdle());
    EXPECT_EQ(log.reported.last(), QStringLiteral("D"));
}

TEST(BackgroundReader, ItsQueriesAreReadHereBetweenJobsAndAHandedBackOneWhileTheJobGoesOn)
{
    test::TestDatabase db;
    QObject context;
    BackgroundReader reader(db.dm().Database, &context);
    store::Query& q = reader.addQuery();
    const QString rows = QStringLiteral("select R from RDB$DATABASE cross join (select 1 R from RDB$DATABASE union all "
                                        "select 2 from RDB$DATABASE union all select 3 from RDB$DATABASE)");
    reader.read(
        [&q, rows](BackgroundReader::Task&) {
            q.setSql(rows);
            q.open();
        },
        {});
    ASSERT_TRUE(reader.waitIdle());
    EXPECT_EQ(q.recordCount(), 3);
    EXPECT_EQ(q.field(2, 0).asInt(), 3);

    // Handed back before the job ends: read here while the job still holds the attachment; what
    // the job posts after a stop is dropped.
    int seen = -1;
    int posts = 0;
    std::atomic<bool> release{false};
    reader.read(
        [&](BackgroundReader::Task& task) {
            q.close();
            q.setSql(QStringLiteral("select 7 from RDB$DATABASE"));
            q.open();
            task.handBack(q);
            task.post([&] { seen = q.field(0, 0).asInt(); });
            task.stopsItself();
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            while (!task.stopAsked())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            task.post([&] { ++posts; });
        },
        {});
    ASSERT_EVENTUALLY_EQ(seen, 7);
    release = true;
    reader.cancel();
    ASSERT_TRUE(reader.waitIdle());
    EXPECT_EQ(posts, 0);
}

TEST(BackgroundReader, GoingWhileAJobRunsCancelsItAndReportsNothing)
{
    test::TestDatabase db;
    QObject context;
    bool reported = false;
    QElapsedTimer t;
    t.start();
    {
        BackgroundReader reader(db.dm().Database, &context);
        reader.read([](BackgroundReader::Task& task) { runOnServer(task, busyFor(20000)); },
                    [&reported](std::exception_ptr) { reported = true; });
        QTest::qWait(300);
    }
    EXPECT_LT(t.elapsed(), 10000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(reported);
}

TEST(BackgroundReader, AStatementTheServerDoesNotCancelIsCutOffAndTheNextReadAttachesAgain)
{
    // The server now and then leaves every cancel of a statement waiting until it is done; a
    // statement on an attachment that refuses cancels stands for that here.
    test::TestDatabase db;
    QObject context;
    const auto deaf = [](BackgroundReader::Task& task) {
        store::Status st;
        task.transaction().database().attachment()->cancelOperation(st.get(), fb_cancel_disable);
        runOnServer(task, busyFor(20000));
    };
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "the reader goes" : "cancel()");
        QElapsedTimer t;
        t.start();
        Log log;
        auto reader = std::make_unique<BackgroundReader>(db.dm().Database, &context);
        reader->read(deaf, log.done(QStringLiteral("A")));
        QTest::qWait(300);
        // Not before the asks are spent: the statement really ignored its cancels, and was cut.
        if (destroy) {
            reader.reset();
            EXPECT_GE(t.elapsed(), 2000);
            EXPECT_LT(t.elapsed(), 5000);
            continue;
        }
        reader->cancel();
        ASSERT_TRUE(reader->waitIdle(30000));
        EXPECT_GE(t.elapsed(), 2000);
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_EQ(log.reported, QStringList{QStringLiteral("A cancelled")});
        reader->read(log.job(QStringLiteral("B"), QStringLiteral("select 1 from RDB$DATABASE")), log.done(QStringLiteral("B")));
        ASSERT_TRUE(reader->waitIdle());
        EXPECT_EQ(log.reported.last(), QStringLiteral("B"));
    }
}
