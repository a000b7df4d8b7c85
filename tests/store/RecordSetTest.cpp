/*
 * Tests the in-memory record set: moving between records and the bof and eof marks, inserting,
 * appending, editing with post and cancel, turning text into typed values, the cache of pending
 * changes that can be committed or undone, and loading rows from a query. The helper abc gives
 * each test three records with no pending changes, and names lists them without moving the cursor.
 */
#include "TestDatabase.h"
#include "platform/Error.h"
#include "store/RecordSet.h"

#include <gtest/gtest.h>

using namespace nirt;
using store::RecordSet;
using Status = RecordSet::UpdateStatus;

namespace {

// Three loaded-looking records A, B, C with no cached changes.
RecordSet abc()
{
    RecordSet rs;
    rs.addField(QStringLiteral("NAME"), QStringLiteral("Имя"), true);
    rs.addField(QStringLiteral("CNT"), {}, false, QMetaType::LongLong);
    for (const char* n : {"A", "B", "C"}) {
        rs.append();
        rs.setText(QStringLiteral("NAME"), QString::fromLatin1(n));
        rs.post();
    }
    // Each appended and posted record counts as a pending insert until this call, so without it
    // every test would start with three Inserted records in changes().
    rs.commitChanges();
    rs.first();
    return rs;
}

QStringList names(RecordSet& rs)
{
    QStringList out;
    // Saving and restoring the position lets a test call names between steps and still check the
    // current record afterwards.
    const int keep = rs.recNo();
    for (rs.first(); !rs.eof(); rs.next())
        out.append(rs.text(QStringLiteral("NAME")));
    rs.moveTo(keep);
    return out;
}

TEST(RecordSet, NavigationMarksBothEnds)
{
    RecordSet empty;
    empty.addField(QStringLiteral("X"));
    EXPECT_TRUE(empty.bof() && empty.eof());
    // An empty set reports recNo -1, and reading a known field gives null without throwing.
    EXPECT_EQ(empty.recNo(), -1);
    EXPECT_TRUE(empty.value(QStringLiteral("X")).isNull());

    RecordSet rs = abc();
    EXPECT_TRUE(rs.bof());
    EXPECT_FALSE(rs.eof());
    rs.next();
    rs.next();
    // Field names are matched without regard to case.
    EXPECT_EQ(rs.text(QStringLiteral("name")), QStringLiteral("C"));
    EXPECT_FALSE(rs.eof());
    rs.next();
    EXPECT_TRUE(rs.eof());
    // Stepping past the last record sets eof but leaves recNo on that record, 2 here.
    EXPECT_EQ(rs.recNo(), 2);
    rs.prior();
    EXPECT_FALSE(rs.eof());
    EXPECT_EQ(rs.text(QStringLiteral("NAME")), QStringLiteral("B"));
    // last() sets eof just as stepping past the end does, while prior() clears it.
    rs.last();
    EXPECT_TRUE(rs.eof());
    EXPECT_THROW(rs.value(QStringLiteral("NOPE")), Error);
}

TEST(RecordSet, InsertGoesBeforeTheCurrentRecordAndCancelTakesItBack)
{
    RecordSet rs = abc();
    rs.next(); // B
    rs.insert();
    EXPECT_EQ(rs.state(), RecordSet::State::Insert);
    // The new record takes B's index, 1, and pushes B to 2.
    EXPECT_EQ(rs.recNo(), 1);
    rs.setText(QStringLiteral("NAME"), QStringLiteral("X"));
    rs.cancel();
    EXPECT_EQ(names(rs), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(rs.text(QStringLiteral("NAME")), QStringLiteral("B"));
    EXPECT_FALSE(rs.hasChanges());

    rs.insert();
    rs.setText(QStringLiteral("NAME"), QStringLiteral("X"));
    // Moving to another record posts a pending insert, just as post() does.
    rs.next(); // moving posts
    EXPECT_EQ(rs.state(), RecordSet::State::Browse);
    EXPECT_EQ(names(rs), (QStringList{"A", "X", "B", "C"}));
    rs.append();
    rs.setText(QStringLiteral("NAME"), QStringLiteral("Z"));
    rs.post();
    EXPECT_EQ(names(rs), (QStringList{"A", "X", "B", "C", "Z"}));
    EXPECT_EQ(rs.updateStatus(), Status::Inserted);
}

TEST(RecordSet, EditPostCancelAndValueConversion)
{
    RecordSet rs = abc();
    // Setting a value outside edit or insert state throws.
    EXPECT_THROW(rs.setText(QStringLiteral("NAME"), QStringLiteral("no")), Error); // not editing
    rs.edit();
    rs.setText(QStringLiteral("NAME"), QStringLiteral("A2"));
    EXPECT_EQ(rs.text(QStringLiteral("NAME")), QStringLiteral("A2")); // the new value while editing
    rs.cancel();
    EXPECT_EQ(rs.text(QStringLiteral("NAME")), QStringLiteral("A"));
    EXPECT_EQ(rs.updateStatus(), Status::Unmodified);

    rs.edit();
    rs.setText(QStringLiteral("NAME"), QStringLiteral("A"));
    rs.post();
    // Posting an edit whose values all equal the old ones leaves the record Unmodified.
    EXPECT_EQ(rs.updateStatus(), Status::Unmodified); // the same value is no change

    rs.edit();
    // For the LongLong field the text " 42 " is trimmed to 42, empty text becomes null, and "4x"
    // throws.
    rs.setText(QStringLiteral("CNT"), QStringLiteral(" 42 "));
    EXPECT_EQ(rs.value(QStringLiteral("CNT")), QVariant(qint64(42)));
    rs.setText(QStringLiteral("CNT"), QString());
    EXPECT_TRUE(rs.isNull(QStringLiteral("CNT")));
    EXPECT_THROW(rs.setText(QStringLiteral("CNT"), QStringLiteral("4x")), Error);
    rs.setText(QStringLiteral("CNT"), QStringLiteral("7"));
    rs.post();
    EXPECT_EQ(rs.updateStatus(), Status::Modified);
    EXPECT_EQ(rs.text(QStringLiteral("CNT")), QStringLiteral("7"));
}

TEST(RecordSet, CachedChangesCanBeAppliedOrUndone)
{
    RecordSet rs = abc();
    rs.edit(); // A -> A2
    rs.setText(QStringLiteral("NAME"), QStringLiteral("A2"));
    rs.post();
    rs.next(); // B deleted
    rs.remove();
    EXPECT_EQ(rs.text(QStringLiteral("NAME")), QStringLiteral("C"));
    // The second append posts N. GONE is posted and then removed, and it leaves no entry in
    // changes().
    rs.append(); // N inserted, then one inserted and deleted again leaves no trace
    rs.setText(QStringLiteral("NAME"), QStringLiteral("N"));
    rs.append();
    rs.setText(QStringLiteral("NAME"), QStringLiteral("GONE"));
    rs.post();
    rs.remove();
    EXPECT_EQ(rs.text(QStringLiteral("NAME")), QStringLiteral("N")); // the new last record

    const auto changes = rs.changes();
    // The changes come out as the deleted record, then the modified one, then the inserted one,
    // which is not record order.
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(changes[0].status, Status::Deleted);
    EXPECT_EQ(changes[0].oldValues.at(0), QVariant(QStringLiteral("B")));
    EXPECT_EQ(changes[1].status, Status::Modified);
    EXPECT_EQ(changes[1].values.at(0), QVariant(QStringLiteral("A2")));
    EXPECT_EQ(changes[1].oldValues.at(0), QVariant(QStringLiteral("A"))); // the key to update by
    EXPECT_EQ(changes[2].status, Status::Inserted);
    EXPECT_EQ(changes[2].values.at(0), QVariant(QStringLiteral("N")));

    RecordSet undone = rs;
    undone.cancelChanges();
    EXPECT_FALSE(undone.hasChanges());
    // Undoing the changes brings back the deleted B after C, not at its old place.
    EXPECT_EQ(names(undone), (QStringList{"A", "C", "B"}));

    rs.commitChanges();
    EXPECT_FALSE(rs.hasChanges());
    EXPECT_EQ(names(rs), (QStringList{"A2", "C", "N"}));
    rs.first();
    rs.remove();
    ASSERT_EQ(rs.changes().size(), 1);
    // After a commit, a later delete keeps the committed A2 as its old value.
    EXPECT_EQ(rs.changes()[0].oldValues.at(0), QVariant(QStringLiteral("A2")));
}

TEST(RecordSet, LoadsTheRowsOfAQuery)
{
    test::TestDatabase db;
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Выписка', 2)"));
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('2', 'Справка', 0)"));
    store::Query q(db.dm().Transaction);
    q.setSql(QStringLiteral("select ID, NAME, CNT_SIGNERS, cast(null as timestamp) TS from S_KIND order by ID"));
    q.open();

    RecordSet rs;
    // With no fields defined beforehand, load takes every column of the query, with its name and
    // order.
    rs.load(q);
    ASSERT_EQ(rs.fieldCount(), 4);
    EXPECT_EQ(rs.fieldDef(1).name, QStringLiteral("NAME"));
    EXPECT_EQ(rs.recordCount(), 2);
    EXPECT_EQ(rs.text(QStringLiteral("NAME")), QStringLiteral("Выписка"));
    EXPECT_EQ(rs.value(QStringLiteral("CNT_SIGNERS")), QVariant(qint64(2)));
    EXPECT_FALSE(rs.hasChanges());

    // Fields defined beforehand keep their labels and marks; a field the query lacks stays null.
    RecordSet kinds;
    kinds.addField(QStringLiteral("NAME"), QStringLiteral("Наименование"), true);
    kinds.addField(QStringLiteral("EXTRA"));
    // Only the fields defined beforehand are kept, so ID, CNT_SIGNERS and TS are left out and
    // EXTRA has no column to fill it.
    kinds.load(q);
    EXPECT_EQ(kinds.fieldCount(), 2);
    kinds.last();
    EXPECT_EQ(kinds.text(QStringLiteral("NAME")), QStringLiteral("Справка"));
    EXPECT_TRUE(kinds.isNull(QStringLiteral("EXTRA")));
    EXPECT_TRUE(kinds.fieldDef(QStringLiteral("name")).required);
}

} // namespace
