/*
 * Covers four routines. TestReq checks required fields of a RecordSet, and CopyRecord duplicates
 * the current record as a new insert. CountSubstring counts hits while deleting each hit's first
 * character, and RunQuery runs a statement through DM with an optional commit. The record tests
 * build their sets in memory from userFields, and only the RunQuery test opens a TestDatabase.
 * Each case table is checked row by row, with a trace that names the row.
 */
#include "TestDatabase.h"
#include "app/SqlRoutines.h"
#include "platform/Error.h"
#include "store/DbError.h"
#include "store/RecordSet.h"

#include <gtest/gtest.h>

using namespace nirt;
using store::RecordSet;

namespace {

// The third argument marks NAME and FAM as required. The labels are what TestReq quotes when a
// field is empty.
RecordSet userFields()
{
    RecordSet rs;
    rs.addField(QStringLiteral("NAME"), QStringLiteral("Имя пользователя"), true);
    rs.addField(QStringLiteral("DOL"), QStringLiteral("Должность"));
    rs.addField(QStringLiteral("FAM"), QStringLiteral("Фамилия"), true);
    return rs;
}

// Text made only of blanks or tabs counts as empty, while text with blanks around it passes. With
// everything empty, NAME is reported rather than FAM, so the first empty required field in field
// order is the one named.
TEST(TestReq, NamesTheFirstEmptyRequiredField)
{
    struct Case {
        const char* name;
        const char* dol;
        const char* fam;
        const char* error; // empty: passes
    };
    const Case cases[] = {
        {"IVANOV", "", "Иванов", ""},            // a field that is not required may stay empty
        {"IVANOV", "", "Иванов  ", ""},          // trailing blanks after text
        {"IVANOV", "", "   ", "Поле 'Фамилия' не должно быть пустым."},
        {"IVANOV", "", "\t ", "Поле 'Фамилия' не должно быть пустым."},
        {"", "", "", "Поле 'Имя пользователя' не должно быть пустым."},
        {" ", "x", "Иванов", "Поле 'Имя пользователя' не должно быть пустым."},
        {"  IVANOV", "", " Иванов", ""},         // leading blanks before text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordSet rs = userFields();
        rs.append();
        rs.setText(QStringLiteral("NAME"), QString::fromUtf8(c.name));
        rs.setText(QStringLiteral("DOL"), QString::fromUtf8(c.dol));
        rs.setText(QStringLiteral("FAM"), QString::fromUtf8(c.fam));
        QString got;
        try {
            TestReq(rs);
        } catch (const Error& e) {
            got = e.message();
        }
        EXPECT_EQ(got, QString::fromUtf8(c.error));
    }
}

// With no current record to copy, CopyRecord appends one empty record and leaves it in Insert
// state.
TEST(CopyRecord, OnAnEmptySetAppendsOneEmptyRecord)
{
    RecordSet rs = userFields();
    CopyRecord(rs);
    EXPECT_EQ(rs.recordCount(), 1);
    EXPECT_EQ(rs.state(), RecordSet::State::Insert);
    EXPECT_EQ(rs.text(QStringLiteral("NAME")), QString());
}

// next() after first() and prior() after last() move past the ends of a one-record set. CopyRecord
// still copies that record, giving two records with the same NAME.
TEST(CopyRecord, CopiesTheOnlyRecordAfterMovingPastEitherEnd)
{
    for (bool forward : {true, false}) {
        RecordSet rs = userFields();
        rs.append();
        rs.setText(QStringLiteral("NAME"), QStringLiteral("ONLY"));
        rs.post();
        if (forward) {
            rs.first();
            rs.next();
        } else {
            rs.last();
            rs.prior();
        }
        CopyRecord(rs);
        EXPECT_EQ(rs.recordCount(), 2) << forward;
        EXPECT_EQ(rs.text(QStringLiteral("NAME")), QStringLiteral("ONLY")) << forward;
    }
}

// The current record is PETROV at position 1. The copy takes that position, with PETROV's texts
// and exact timestamp, and the original moves after it, as last() confirms.
TEST(CopyRecord, InsertsACopyBeforeTheCurrentRecord)
{
    RecordSet rs = userFields();
    rs.addField(QStringLiteral("TS"), {}, false, QMetaType::QDateTime);
    rs.append();
    rs.setText(QStringLiteral("NAME"), QStringLiteral("FIRST"));
    rs.post();
    rs.append();
    rs.setText(QStringLiteral("NAME"), QStringLiteral("PETROV"));
    rs.setText(QStringLiteral("FAM"), QStringLiteral("Петров"));
    rs.setValue(QStringLiteral("TS"), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    rs.post();

    CopyRecord(rs);
    EXPECT_EQ(rs.state(), RecordSet::State::Insert);
    EXPECT_EQ(rs.recNo(), 1);
    EXPECT_EQ(rs.recordCount(), 3);
    EXPECT_EQ(rs.text(QStringLiteral("NAME")), QStringLiteral("PETROV"));
    EXPECT_EQ(rs.text(QStringLiteral("FAM")), QStringLiteral("Петров"));
    EXPECT_EQ(rs.text(QStringLiteral("DOL")), QString()); // empty stays empty
    EXPECT_EQ(rs.value(QStringLiteral("TS")), QVariant(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))));
    rs.post();
    rs.last();
    EXPECT_EQ(rs.text(QStringLiteral("NAME")), QStringLiteral("PETROV")); // the original is still there

    // A record being inserted is posted and copied.
    CopyRecord(rs);
    rs.setText(QStringLiteral("NAME"), QStringLiteral("NEW"));
    CopyRecord(rs);
    EXPECT_EQ(rs.text(QStringLiteral("NAME")), QStringLiteral("NEW"));
    EXPECT_EQ(rs.recordCount(), 5);
}

// After a hit, its first character is deleted and the search runs again. For example, "ab" in
// "aaab" gives "aab", then "ab", then "b", which is three hits. "aba" in "aabba" has no first hit,
// so the count is 0. An empty sub counts 0.
TEST(CountSubstring, DeletesTheFirstCharacterOfEachHitAndSearchesAgain)
{
    const struct {
        const char* sub;
        const char* s;
        int count;
    } cases[] = {
        {":", "MyServer:C:\\ServerFolder\\NIRT.FDB", 2},
        {":", "C:\\ServerFolder\\NIRT.FDB", 1},
        {":", "", 0},
        {"aa", "aaa", 2},
        {"aa", "aaaa", 3},
        // a hit loses its first character, so the text closes up into new hits
        {"ab", "aab", 2},
        {"ab", "aaab", 3},
        {"ab", "abab", 2},
        {"aba", "aabba", 0},
        {"abc", "aabcc", 2},
        {"aab", "aaabb", 2},
        {"", "abc", 0},
        {"abc", "ab", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountSubstring(QString::fromLatin1(c.sub), QString::fromLatin1(c.s)), c.count) << c.sub << " in " << c.s;
}

// RunQuery returns the number of rows changed. Without commit the change stays in the open
// transaction, and DM->rollback restores the sum to 2. With commit and the bound ID "1" it
// survives the rollback, giving 3 + 1 = 4.
TEST(RunQuery, CountsChangedRowsAndCommitsOnlyWhenAsked)
{
    test::TestDatabase db;
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Вид', 1)"));
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('2', 'Вид', 1)"));
    EXPECT_EQ(RunQuery(QStringLiteral("update S_KIND set CNT_SIGNERS = 2"), false), 2);
    DM->rollback();
    EXPECT_EQ(db.scalar(QStringLiteral("select sum(CNT_SIGNERS) from S_KIND")), QStringLiteral("2"));

    EXPECT_EQ(RunQuery(QStringLiteral("update S_KIND set CNT_SIGNERS = 3 where ID = ?"), true, {QStringLiteral("1")}), 1);
    DM->rollback();
    EXPECT_EQ(db.scalar(QStringLiteral("select sum(CNT_SIGNERS) from S_KIND")), QStringLiteral("4"));

    // A failure without commit rolls nothing back: the caller's earlier change survives.
    RunQuery(QStringLiteral("update S_KIND set CNT_SIGNERS = 5 where ID = '2'"), false);
    EXPECT_THROW(RunQuery(QStringLiteral("update S_KIND set NAME = null"), false), store::DbError);
    // Without commit, the failing statement leaves the earlier uncommitted 5 in place.
    EXPECT_EQ(db.scalar(QStringLiteral("select CNT_SIGNERS from S_KIND where ID = '2'")), QStringLiteral("5"));
    // With commit, a failure rolls the transaction back.
    EXPECT_THROW(RunQuery(QStringLiteral("update S_KIND set NAME = null"), true), store::DbError);
    // With commit, the failure rolls back the whole transaction, including the earlier 5, so the
    // committed 1 returns.
    EXPECT_EQ(db.scalar(QStringLiteral("select CNT_SIGNERS from S_KIND where ID = '2'")), QStringLiteral("1"));
}

} // namespace
