#include "TestDatabase.h"
#include "store/Connection.h"
#include "store/Query.h"
#include "store/ThreadOwner.h"

#include <gtest/gtest.h>
#include <thread>

using namespace nirt;
using store::Query;

namespace {

// Rows of every width: texts of varying length (and nulls between them), a fixed-width
// text, numbers, a date and a blob, so that a packed row that lost its place shows.
class FetchTest : public ::testing::Test {
protected:
    test::TestDatabase db;
    static constexpr int kRows = 1500;

    FetchTest()
    {
        db.exec(QStringLiteral("create table T (N integer, A varchar(200), B char(3), C varchar(5), D timestamp, "
                               "E numeric(9,2), F blob sub_type text character set octets)"));
        db.dm().commit();
        db.exec(QStringLiteral(
                    "execute block as declare i integer = 0; begin while (i < %1) do begin "
                    "insert into T values (:i, iif(mod(:i, 3) = 0, null, lpad('', mod(:i, 200), 'Ж')), "
                    "iif(mod(:i, 5) = 0, null, 'к'), iif(mod(:i, 7) = 0, null, mod(:i, 100)), "
                    "dateadd(:i minute to timestamp '2024-01-01 00:00:00'), :i * 0.25, "
                    "iif(mod(:i, 2) = 0, null, 'blob ' || :i)); i = i + 1; end end")
                    .arg(kRows));
    }

    // What row n must hold, as text.
    static QStringList expected(int n)
    {
        const auto opt = [](bool isNull, const QString& v) { return isNull ? QStringLiteral("<null>") : v; };
        return {QString::number(n),
                opt(n % 3 == 0, QString(n % 200, QChar(0x0416))),
                opt(n % 5 == 0, QStringLiteral("к")),
                opt(n % 7 == 0, QString::number(n % 100)),
                QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(60LL * n).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                QString::number(n * 0.25, 'f', 2),
                opt(n % 2 == 0, QStringLiteral("blob ") + QString::number(n))};
    }
    static QStringList row(const Query& q, int r)
    {
        QStringList out;
        for (int c = 0; c < q.fieldCount(); ++c) {
            const auto f = q.field(r, c);
            out << (f.isNull() ? QStringLiteral("<null>") : f.asString());
        }
        return out;
    }
};

TEST_F(FetchTest, IncrementalOpenHandsOutTheRowsAsTheyComeAndTheyReadAsStored)
{
    Query q(db.dm().Transaction);
    q.setSql(QStringLiteral("select N, A, B, C, D, E, F from T where N >= ? order by N"));
    q.openIncremental({0}, 10);
    EXPECT_EQ(q.recordCount(), 10);
    EXPECT_TRUE(q.fetching());
    EXPECT_EQ(q.fetchMore(100), 100);
    EXPECT_EQ(q.recordCount(), 110);

    // Walking past the last row fetched fetches on; every row reads as it was stored.
    int n = 0;
    for (q.first(); !q.eof(); q.next(), ++n)
        ASSERT_EQ(row(q, q.recNo()), expected(n)) << n;
    EXPECT_EQ(n, kRows);
    EXPECT_FALSE(q.fetching());
    EXPECT_EQ(q.fetchMore(10), 0);

    // The values alone: no full-width message per row.
    EXPECT_LT(q.bytesHeld(), 4 * q.valueBytes() + 2 * 1024 * 1024);

    // Locate finds a row not fetched yet.
    q.openIncremental({0}, 5);
    ASSERT_TRUE(q.locate(QStringLiteral("N"), QStringLiteral("1234")));
    EXPECT_EQ(q.recNo(), 1234);
    EXPECT_EQ(row(q, 1234), expected(1234));
    EXPECT_FALSE(q.locate(QStringLiteral("N"), QStringLiteral("-1")));
    EXPECT_EQ(q.recNo(), 1234);
}

TEST_F(FetchTest, AnOpenCursorSurvivesOtherStatementsAndRetainingButNotTheEndOfItsTransaction)
{
    Query q(db.dm().Transaction);
    q.setSql(QStringLiteral("select N, A, B, C, D, E, F from T order by N"));
    q.openIncremental({}, 100);

    // Other statements and a retaining commit in the same transaction meanwhile.
    Query other(db.dm().Transaction);
    other.setSql(QStringLiteral("select count(*) from T"));
    other.open();
    EXPECT_EQ(other.field(0, 0).asInt(), kRows);
    db.exec(QStringLiteral("update T set A='x' where N=1400"));
    db.dm().commit();
    q.fetchAll();
    EXPECT_EQ(q.recordCount(), kRows);
    EXPECT_EQ(row(q, 1499), expected(1499));

    // Reopened and closed halfway: nothing is left behind, the query opens again.
    q.openIncremental({}, 10);
    q.close();
    EXPECT_FALSE(q.fetching());
    EXPECT_EQ(q.recordCount(), 0);

    // The transaction ends under an open cursor: what came stays, nothing more comes, no error.
    q.openIncremental({}, 10);
    db.dm().Transaction.commit();
    EXPECT_EQ(q.fetchMore(100), 0);
    EXPECT_FALSE(q.fetching());
    EXPECT_EQ(q.recordCount(), 10);
    EXPECT_EQ(row(q, 9), expected(9));
    q.open();
    EXPECT_EQ(q.recordCount(), kRows);
}

TEST_F(FetchTest, ACursorHandedToAnotherThreadBringsTheRestInSlicesThatReadAsStored)
{
    const auto before = store::threadRuleViolations();
    store::Connection c(db.dm().Database, store::Transaction::Access::ReadOnly);
    Query q(c.transaction());
    q.setSql(QStringLiteral("select N, A, B, C, D, E, F from T order by N"));
    q.openIncremental({}, 7);
    std::unique_ptr<store::RowReader> reader = q.detachCursor();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(q.fetching());
    EXPECT_EQ(q.fetchMore(100), 0); // nothing is fetched on this thread any more

    // The slices of the other thread arrive while the first rows are read here; slices of every
    // size, so that rows of a slice packed into several chunks and a row at a chunk's end show.
    std::vector<std::unique_ptr<store::RowSlice>> slices;
    std::thread worker([&] {
        c.adoptThread();
        int size = 1;
        while (!reader->done()) {
            slices.push_back(reader->fetch(size, 1000));
            size = size * 3 + 1;
        }
        reader.reset();
    });
    EXPECT_EQ(row(q, 6), expected(6));
    worker.join();
    c.adoptThread();
    ASSERT_GT(slices.size(), 3u);
    for (auto& s : slices)
        q.takeRows(*s);
    EXPECT_FALSE(q.fetching());
    ASSERT_EQ(q.recordCount(), kRows);
    for (int n = 0; n < kRows; ++n)
        ASSERT_EQ(row(q, n), expected(n)) << n; // blobs too: read in the query's transaction
    EXPECT_LT(q.bytesHeld(), 4 * q.valueBytes() + 2 * 1024 * 1024);
    EXPECT_EQ(store::threadRuleViolations(), before);

    // Closed while a reader still brings rows: what comes later is dropped, not added.
    q.openIncremental({}, 5);
    reader = q.detachCursor();
    auto late = reader->fetch(50, 1000);
    q.close();
    q.takeRows(*late);
    EXPECT_EQ(q.recordCount(), 0);
}

} // namespace
