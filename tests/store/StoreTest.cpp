/*
 * Tests the store layer against a live test database: conversion between text and the Windows-1251
 * code page, splitting of SQL scripts, binding of parameters, reading fields by name, changed-row
 * counts, retaining commit and rollback, server errors with their numbers and messages, the
 * cascade from documents to signer rows, and reattaching after a close. Each fixture test gets a
 * fresh TestDatabase and runs its queries on `db.dm().Transaction`. `Other` is a second
 * attachment, used to see what a commit made visible or to hold a row lock. Tests that provoke a
 * server error call `rollbackRetaining` afterwards so the shared transaction stays usable.
 */
#include "TestDatabase.h"
#include "store/Cp1251.h"
#include "store/DbError.h"
#include "store/Script.h"

#include <gtest/gtest.h>

using namespace nirt;
using store::DbError;
using store::Query;

namespace {

// gtest builds a new fixture for every TEST_F, so each test starts from its own database.
class StoreTest : public ::testing::Test {
protected:
    test::TestDatabase db;

    // Inserts one EMD row. The ID, description, XML and text are bound as parameters, and every
    // other required column is a literal.
    void addDocument(const QString& id, const QVariantList& extra = {})
    {
        // The order must follow the four placeholders of the statement: ID, DESCRIPTION, XML,
        // TEXT.
        QVariantList p{id, QStringLiteral("Выписной эпикриз"), QByteArray("<x/>"), QByteArray("text")};
        p += extra;
        // As a later test notes, exec commits retaining, so a second attachment can see the row
        // and lock it.
        db.exec(QStringLiteral("insert into EMD (ID, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, "
                               "DESCRIPTION, XML, TEXT) values (?, 'L', '1', 'ORG1', 'N', current_timestamp, ?, ?, ?)"),
                p);
    }

    // A second attachment, as the outside component has.
    struct Other {
        // Declared before `tr`, so the database is constructed first and destroyed last.
        store::Database database;
        store::Transaction tr{database};
        // Opens the same database file with the credentials of the test server.
        explicit Other(const test::TestDatabase& db)
        {
            database.setDatabaseName(db.path());
            database.setUserName(db.server().user);
            database.setPassword(db.server().password);
            database.open();
        }
    };
};

TEST(Cp1251, RoundTripsCyrillicAndReplacesWhatItCannotHold)
{
    const QString text = QStringLiteral("Ёлка ёж №5 «Привет» — ЪЬЭЮЯ абвя");
    const QByteArray bytes = store::toCp1251(text);
    // One byte per character proves that every character of the sample has a counterpart in the
    // code page.
    EXPECT_EQ(bytes.size(), text.size());
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xA8); // Ё
    EXPECT_EQ(store::fromCp1251(bytes), text);
    // A CJK character the code page cannot hold becomes '?' rather than being dropped, so three
    // characters still give three bytes.
    EXPECT_EQ(store::toCp1251(QStringLiteral("a\u4E2Db")), QByteArray("a?b"));
}

TEST(Script, SplitsAtSemicolonsOutsideQuotesAndComments)
{
    const auto parts = store::splitScript(QStringLiteral(
        "-- a comment; with a semicolon\ncreate table A (X varchar(5));\n/* block; */insert into A values ('a;b');\ncommit;"));
    // The semicolons in the line comment, the block comment and the quoted literal do not split.
    // Nothing follows the last semicolon, so there is no fourth part. Comments and the trailing
    // semicolon are left out of the parts.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[1], QStringLiteral("insert into A values ('a;b')"));
    EXPECT_EQ(parts[2], QStringLiteral("commit"));
}

TEST_F(StoreTest, TextsCrossTheWin1251ConnectionAndBlobsStayByteForByte)
{
    // UTF-8 bytes that are not valid Windows-1251 text (0x98 in "И") must come back unchanged.
    const QByteArray xml = QStringLiteral("<Документ>Иванов И.И. ЁЖ</Документ>").toUtf8();
    // The blob is longer than 64 KiB. Since 7 is odd, `i * 7` wraps through all 256 byte values.
    QByteArray binary;
    for (int i = 0; i < 70000; ++i)
        binary.append(static_cast<char>(i * 7));
    addDocument(QStringLiteral("D1"));
    // The same UTF-8 bytes go into two blob columns, and a Cyrillic string goes into a text
    // column.
    db.exec(QStringLiteral("update EMD set XML = ?, SYNC_RESPONSE = ?, P_SURNAME = ? where ID = 'D1'"),
            {xml, xml, QStringLiteral("Щукина-Ёлкина")});
    db.exec(QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID, TEXT) values ('D1', 'S1', ?)"), {binary});

    Query q(db.dm().Transaction);
    q.setSql(QStringLiteral("select e.P_SURNAME, e.DESCRIPTION, e.XML, e.SYNC_RESPONSE, s.TEXT from EMD e "
                            "join SIGNS s on s.EMDID = e.ID where e.DESCRIPTION = ?"));
    // The Cyrillic parameter is compared on the server, so a match shows the parameter also
    // crossed the connection as Windows-1251.
    q.open({QStringLiteral("Выписной эпикриз")});
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q["P_SURNAME"].asString(), QStringLiteral("Щукина-Ёлкина"));
    // Field names are looked up regardless of case. `asBytes` on a text column gives the raw
    // code-page bytes that `asString` decodes.
    EXPECT_EQ(q["p_surname"].asBytes(), store::toCp1251(QStringLiteral("Щукина-Ёлкина")));
    EXPECT_EQ(q["XML"].asBytes(), xml);
    EXPECT_EQ(q["SYNC_RESPONSE"].asBytes(), xml);
    EXPECT_EQ(q["TEXT"].asBytes(), binary);
}

TEST_F(StoreTest, FieldsByNameWithTypesAndNulls)
{
    addDocument(QStringLiteral("D1"));
    // The timestamp carries 250 ms to check that milliseconds survive the round trip.
    db.exec(QStringLiteral("update EMD set TRY_COUNT = ?, P_BIRTHDATE = ?, TS_SEND = ? where ID = ?"),
            {7, QDate(1980, 2, 29), QDateTime(QDate(2026, 12, 1), QTime(9, 5, 30, 250)), QStringLiteral("D1")});
    Query q(db.dm().Transaction);
    // `count(*) over ()` puts the total row count, here 1, into every row.
    q.setSql(QStringLiteral("select ID, TRY_COUNT, P_BIRTHDATE, TS_SEND, TS_RESPONSE, count(*) over () N from EMD"));
    q.open();
    EXPECT_EQ(q["TRY_COUNT"].asInt(), 7);
    EXPECT_EQ(q["P_BIRTHDATE"].asDate(), QDate(1980, 2, 29));
    EXPECT_EQ(q["TS_SEND"].asDateTime(), QDateTime(QDate(2026, 12, 1), QTime(9, 5, 30, 250)));
    // As a string, a timestamp reads as day.month.year hours:minutes:seconds, without the
    // milliseconds.
    EXPECT_EQ(q["TS_SEND"].asString(), QStringLiteral("01.12.2026 09:05:30"));
    EXPECT_TRUE(q["TS_RESPONSE"].isNull());
    EXPECT_FALSE(q["TS_SEND"].isNull());
    EXPECT_EQ(q["N"].asInt(), 1);
    // An unknown field name throws instead of returning an empty field.
    EXPECT_THROW(q["NO_SUCH"], nirt::Error);

    q.setSql(QStringLiteral("select cast(-12.34 as numeric(9,2)) A, cast(5 as smallint) B, "
                            "cast(123456.789 as numeric(18,3)) C from RDB$DATABASE"));
    q.open();
    // A scaled numeric keeps its declared scale as text, so numeric(9,2) gives "-12.34".
    EXPECT_EQ(q["A"].asString(), QStringLiteral("-12.34"));
    EXPECT_DOUBLE_EQ(q["A"].asDouble(), -12.34);
    EXPECT_EQ(q["B"].asInt(), 5);
    EXPECT_EQ(q["C"].asString(), QStringLiteral("123456.789"));
    // `asInt64` drops the fraction: 123456.789 gives 123456.
    EXPECT_EQ(q["C"].asInt64(), 123456);
}

TEST_F(StoreTest, ChangedRowCountsAndParametersWithApostrophes)
{
    addDocument(QStringLiteral("D'1"));
    addDocument(QStringLiteral("D2"));
    addDocument(QStringLiteral("D3"));
    Query q(db.dm().Transaction);
    q.setSql(QStringLiteral("update EMD set TRY_COUNT = 0 where ID <> ?"));
    // The apostrophe is bound, not spliced, so "ID <> ?" excludes only D'1 and updates D2 and D3,
    // which is 2 rows.
    EXPECT_EQ(q.execute({QStringLiteral("D'1")}), 2u);
    q.setSql(QStringLiteral("delete from EMD where ID = ?"));
    // A value shaped like SQL stays one plain value. No ID equals it, so nothing is deleted.
    EXPECT_EQ(q.execute({QStringLiteral("x' or '1'='1")}), 0u);
    EXPECT_EQ(q.execute({QStringLiteral("D'1")}), 1u);
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from EMD")), QStringLiteral("2"));
}

TEST_F(StoreTest, RetainingCommitAndRollbackKeepTheTransactionOpen)
{
    auto& tr = db.dm().Transaction;
    addDocument(QStringLiteral("D1")); // committed retaining
    Query q(tr);
    q.setSql(QStringLiteral("update EMD set TRY_COUNT = 5 where ID = 'D1'"));
    q.execute();
    // The rollback undoes the update but keeps the transaction open. TRY_COUNT is null again,
    // which coalesce shows as -1.
    tr.rollbackRetaining();
    EXPECT_TRUE(tr.active());
    EXPECT_EQ(db.scalar(QStringLiteral("select coalesce(TRY_COUNT, -1) from EMD")), QStringLiteral("-1"));

    // The same prepared statement runs again on the still-active transaction.
    q.execute();
    tr.commitRetaining();
    EXPECT_TRUE(tr.active());
    // Only a second attachment reading 5 proves that the retaining commit made the change visible
    // outside.
    Other other(db);
    Query seen(other.tr);
    seen.setSql(QStringLiteral("select TRY_COUNT from EMD"));
    seen.open();
    EXPECT_EQ(seen["TRY_COUNT"].asInt(), 5);
}

TEST_F(StoreTest, LockConflictFailsAtOnceWithItsNumber)
{
    addDocument(QStringLiteral("D1"));
    Other other(db);
    Query theirs(other.tr);
    theirs.setSql(QStringLiteral("update EMD set TRY_COUNT = 1 where ID = 'D1'"));
    theirs.execute(); // uncommitted: the row stays locked

    Query ours(db.dm().Transaction);
    ours.setSql(QStringLiteral("update EMD set TRY_COUNT = 2 where ID = 'D1'"));
    try {
        // The program's transaction does not wait for the lock, so this throws at once instead of
        // hanging the test.
        ours.execute();
        FAIL() << "no lock conflict";
    } catch (const DbError& e) {
        // A row locked by another attachment fails at once as an update conflict.
        EXPECT_EQ(e.number(), 335544336L);
        EXPECT_TRUE(e.message().contains(QStringLiteral("update conflicts with concurrent update"))) << e.message().toStdString();
        // Lines of a server message are joined by a single CR LF each, never with a doubled CR.
        EXPECT_TRUE(e.message().contains(QStringLiteral("\r\n"))) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(QStringLiteral("\r\r")));
    }
    // Clears the failed statement so the fixture's transaction is left clean.
    db.dm().Transaction.rollbackRetaining();
}

TEST_F(StoreTest, FailingStatementCarriesServerNumberAndMessage)
{
    Query q(db.dm().Transaction);
    q.setSql(QStringLiteral("select * from NO_SUCH_TABLE"));
    try {
        q.open();
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), 335544569L); // dynamic SQL error
        EXPECT_TRUE(e.message().contains(QStringLiteral("NO_SUCH_TABLE"))) << e.message().toStdString();
        // The message has five CR LF-separated lines.
        EXPECT_EQ(e.message().split(QStringLiteral("\r\n")).size(), 5) << e.message().toStdString();
    }
    // A CHECK violation names its constraint; user exceptions carry their own Russian text.
    addDocument(QStringLiteral("D1"));
    try {
        // TRY_COUNT -1 breaks the table's CHECK constraint, and the message names it.
        db.exec(QStringLiteral("update EMD set TRY_COUNT = -1"));
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), 335544558L);
        EXPECT_TRUE(e.message().contains(QStringLiteral("CHECK constraint CHK_EMD_TRY_COUNT"))) << e.message().toStdString();
    }
    // Without this rollback, the next statement would run in the transaction that has just failed.
    db.dm().Transaction.rollbackRetaining();
    try {
        // A user exception raised by an execute block carries its own text inside the DbError
        // message.
        db.exec(QStringLiteral("execute block as begin exception E_NIRT 'Строка 1'; end"));
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), 335544517L);
        EXPECT_TRUE(e.message().contains(QStringLiteral("Строка 1"))) << e.message().toStdString();
    }
}

TEST_F(StoreTest, DeletingADocumentDeletesItsSignersRows)
{
    addDocument(QStringLiteral("D'1"));
    addDocument(QStringLiteral("D2"));
    // D'1 gets two signer rows with a signature, and D2 gets one row without a TEXT value.
    for (const char* signer : {"S1", "S2"})
        db.exec(QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID, TEXT) values (?, ?, ?)"),
                {QStringLiteral("D'1"), QString::fromLatin1(signer), QByteArray("sig")});
    db.exec(QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID) values ('D2', 'S1')"));
    db.exec(QStringLiteral("delete from EMD where ID = ?"), {QStringLiteral("D'1")});
    // 'D''1' is the SQL literal for D'1. All of its signer rows went with the document, and only
    // D2's row is left.
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from SIGNS where EMDID = 'D''1'")), QStringLiteral("0"));
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from SIGNS")), QStringLiteral("1"));
    // A signer's row always belongs to a document.
    EXPECT_THROW(db.exec(QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID) values ('NONE', 'S1')")), DbError);
}

TEST_F(StoreTest, ParameterCountMismatchIsAnErrorNotACrash)
{
    Query q(db.dm().Transaction);
    q.setSql(QStringLiteral("select * from EMD where ID = ?"));
    // Both too few (none for one placeholder) and too many (two) parameters throw a nirt::Error.
    EXPECT_THROW(q.open(), nirt::Error);
    EXPECT_THROW(q.open({1, 2}), nirt::Error);
}

TEST(Database, WrongPasswordAndUnreachableServerGiveServerErrors)
{
    const auto server = test::TestServer::fromEnvironment();
    store::Database d;
    // The server rejects the password before the nonexistent path matters, so the login error
    // comes first.
    d.setDatabaseName(server.host + QStringLiteral(":/nonexistent/x.fdb"));
    d.setUserName(server.user);
    d.setPassword(QStringLiteral("wrong"));
    try {
        d.open();
        FAIL() << "opened";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), 335544472L); // login/password not defined
    }
    // The host/port form points at port 1, where the test expects no server, so the attachment
    // fails with a network error.
    d.setDatabaseName(QStringLiteral("127.0.0.1/1:/x.fdb"));
    try {
        d.open();
        FAIL() << "opened";
    } catch (const DbError& e) {
        EXPECT_EQ(e.number(), 335544721L); // network request failed
    }
    // Neither failed open leaves the Database marked as connected.
    EXPECT_FALSE(d.connected());
}

} // namespace

namespace {

TEST(StoreErrors, MultiLineExceptionTextKeepsSingleLineBreaksAndQueryAttachesOnDemand)
{
    test::TestDatabase db;
    // Commits and closes first, so the scalar that follows must attach on its own.
    db.dm().Transaction.commit();
    db.dm().Database.close();
    // A statement on a closed connection attaches instead of crashing.
    EXPECT_EQ(db.scalar(QStringLiteral("select DB_VERSION from DB_INFO")), QStringLiteral("1"));
    // A query prepared before a reconnection is prepared again on the new attachment.
    store::Query kept(db.dm().Transaction);
    kept.setSql(QStringLiteral("select DB_VERSION from DB_INFO"));
    kept.open();
    db.dm().Transaction.commit();
    db.dm().Database.close();
    // The query was prepared on the earlier attachment, so its next `open` has to prepare it again
    // on this one.
    db.dm().Database.open(); // reattached by someone else before this query runs again
    kept.open();
    // `field(0, 0)` reads row 0, column 0.
    EXPECT_EQ(kept.field(0, 0).asInt(), 1);
    try {
        // The exception text contains its own CR LF. The message must keep it as one line break,
        // not turn it into CR CR LF.
        db.exec(QStringLiteral("execute block as begin exception E_NIRT 'L1' || ascii_char(13) || ascii_char(10) || 'L2'; end"));
        FAIL() << "no error";
    } catch (const store::DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("L1\r\nL2"))) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(QStringLiteral("\r\r")));
    }
}

} // namespace

TEST_F(StoreTest, OneRoundTripStatementsYieldTheirRowOrNone)
{
    addDocument(QStringLiteral("D1"));
    Query q(db.dm().Transaction);
    q.setSql(QStringLiteral("select ID, TRY_COUNT from EMD where ID = ?"));
    // With a match, `openOne` gives exactly one record. Without a match, it leaves the query
    // empty.
    q.openOne({QStringLiteral("D1")});
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q["ID"].asString(), QStringLiteral("D1"));
    q.openOne({QStringLiteral("none")});
    EXPECT_TRUE(q.isEmpty());
    // Because the block ends with `suspend`, it yields one row, and N is the update's row_count.
    q.setSql(QStringLiteral("execute block (X blob sub_type binary = ?, ID varchar(36) = ?) returns (N integer) as "
                            "begin update EMD set XML = :X where ID = :ID; N = row_count; suspend; end"));
    q.openOne({QByteArray("<y/>"), QStringLiteral("D1")});
    EXPECT_EQ(q["N"].asInt(), 1);
    q.openOne({QByteArray("<y/>"), QStringLiteral("none")});
    // No ID matches, yet the row still comes back, with N = 0.
    EXPECT_EQ(q["N"].asInt(), 0);
}

TEST_F(StoreTest, FindComparesTextsAsTheyRead)
{
    Query q(db.dm().Transaction);
    // There are five rows: 'Ёлка', 'Ёлка-2', null, the empty string, and 'Ёлка' again. C is the
    // same value as char(20), padded with spaces.
    q.setSql(QStringLiteral(
        "select V, cast(V as char(20)) C from (select cast('Ёлка' as varchar(20)) V from RDB$DATABASE union all "
        "select cast('Ёлка-2' as varchar(20)) from RDB$DATABASE union all select cast(null as varchar(20)) from "
        "RDB$DATABASE union all select cast('' as varchar(20)) from RDB$DATABASE union all "
        "select cast('Ёлка' as varchar(20)) from RDB$DATABASE)"));
    q.open();
    ASSERT_EQ(q.recordCount(), 5);
    // Each case gives the value, the row the search starts at, and the expected row in V and in C,
    // where -1 means not found. Worked examples: 'Ёлка' from row 0 finds row 0, and from row 1
    // finds its twin at row 4. A prefix, a trailing space or an unencodable character finds
    // nothing, even in the padded column. The empty string finds row 3, not the null row 2.
    const struct {
        const char* value;
        int from, varying, fixed;
    } cases[] = {
        {"Ёлка", 0, 0, 0},      {"Ёлка", 1, 4, 4},   {"Ёлка-2", 0, 1, 1}, {"Ёлк", 0, -1, -1},
        {"", 0, 2, 2},          {"a\u4E2Db", 0, -1, -1}, {"Ёлка ", 0, -1, -1},
    };
    for (const auto& c : cases) {
        const QString v = QString::fromUtf8(c.value);
        EXPECT_EQ(q.find(q.fieldIndex(QStringLiteral("V")), v, c.from), c.varying) << c.value << " from " << c.from;
        EXPECT_EQ(q.find(q.fieldIndex(QStringLiteral("C")), v, c.from), c.fixed) << c.value << " from " << c.from;
    }
}
