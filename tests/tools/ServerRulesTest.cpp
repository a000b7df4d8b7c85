// What the server itself allows each account once a site runs on personal accounts: every
// statement is made over a plain connection, not through the client, and a refused one leaves
// every row as it was.
#include "PersonalAccountsFixture.h"
#include "Receiver.h"
#include "Transmitter.h"

using namespace nirt;
using namespace nirt::test;

namespace {

// Adds nothing to PersonalAccountsFixture; the tests use its db, accounts, named accounts,
// moveOver, everything() and rows().
class ServerRulesTest : public PersonalAccountsFixture {};

// The exchange account that the first and third tests create when missing or re-password when
// present, so a run works whether or not an earlier one left it behind.
const QString kExchange = QStringLiteral("NIRT_EXCHANGE");
const QString kExchangePassword = QStringLiteral("exchange-test");

} // namespace

TEST_F(ServerRulesTest, EachAccountMayDoWhatTheProgramLetsItAndNothingElse)
{
    // Everything below checks rights on a site that already runs on personal accounts, so moveOver
    // comes before any session opens.
    moveOver();
    // Gives the administrator a known password so the session opened for Adm can log in with
    // "admpw".
    accounts.setPassword(admin, QStringLiteral("admpw"));
    // Either branch leaves the exchange account logging in with kExchangePassword, which the Exch
    // session relies on.
    if (!accounts.exists(kExchange))
        accounts.add(kExchange, kExchangePassword);
    else
        accounts.setPassword(kExchange, kExchangePassword);

    // These templates are reused by several cases with different parameters; each ? is filled in
    // order from the case's params, e.g. sign with {"D_SIGN", "LX"} targets LX's row of D_SIGN.
    const QString release = QStringLiteral("update EMD set XML='<signed/>', TS_MO_SIGN=current_timestamp where ID=?");
    const QString sign = QStringLiteral("update SIGNS set TEXT='s', TS_SIGN=current_timestamp where EMDID=? and SIGNER_ID=?");
    const QString complete = QStringLiteral("update EMD set XML='<all/>', TS_PERS_SIGN=current_timestamp where ID=?");
    const QString clear = QStringLiteral("update EMD set TS_SEND=null, ERROR=null, TS_RESPONSE=null, TEXT_RESPONSE=null, "
                                         "TRY_COUNT=0, SYNC_RESPONSE=null, TS_MO_SIGN=current_timestamp where ID=?");
    const QString directoryChange = QStringLiteral("update S_USER set DOL='Главврач' where NAME=?");
    // Indexes sessions[] below, so the enum order must stay Emp, Oth, Org, Adm, Exch to match
    // &emp, &oth, &org, &adm, &exch.
    enum Who { Emp, Oth, Org, Adm, Exch };
    // One statement per case: who runs it, with what parameters, whether tryExec must succeed, and
    // a label for SCOPED_TRACE. Refused cases come first, so each is tried against the fixture's
    // rows. Allowed cases run afterwards on one shared database, and their order counts: D_MINE is
    // completed before it is deleted. The SIGNS insert for 'NEW' also follows the EMD insert that
    // creates that document.
    const struct {
        Who who;
        QString sql;
        QVariantList params;
        bool allowed;
        const char* what;
    } cases[] = {
        {Emp, sign, {"D_SIGN", "LX"}, false, "another's signer row"},
        {Emp, QStringLiteral("update SIGNS set SIGNER_ID='LE' where EMDID='D_OTHER'"), {}, false, "taking another's row"},
        {Emp, QStringLiteral("delete from SIGNS where EMDID='D_SIGN' and SIGNER_ID='LX'"), {}, false, "removing a signer"},
        {Emp, QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID) values ('D_READY', 'LE')"), {}, false, "adding a signer"},
        {Emp, sign, {"D_ORG2", "LE"}, false, "own row of another organisation"},
        {Emp, release, {"D_READY"}, false, "release without the right"},
        {Adm, release, {"D_READY"}, false, "an administrator without the right"},
        {Org, release, {"D_ORG2"}, false, "release of another organisation's document"},
        {Emp, complete, {"D_OTHER"}, false, "rewriting a request he does not sign"},
        {Emp, QStringLiteral("update EMD set DESCRIPTION='x' where ID='D_SIGN'"), {}, false, "a column of the outside system"},
        {Emp, QStringLiteral("update EMD set TS_SEND=current_timestamp where ID='D_READY'"), {}, false, "faking a send"},
        {Emp, QStringLiteral("update EMD set TRY_COUNT=0 where ID='D_READY'"), {}, false, "resetting attempts"},
        {Oth, clear, {"D_SENT"}, false, "clearing another's document"},
        {Emp, clear, {"D_WAIT"}, false, "clearing a document waiting for its answer"},
        {Emp, QStringLiteral("insert into EMD (ID, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, DESCRIPTION, "
                             "XML, TEXT) values ('NEW', 'u', '1', 'ORG1', '1', current_timestamp, 'd', 'x', 't')"), {}, false,
         "creating a document"},
        {Emp, directoryChange, {other}, false, "the directory"},
        {Emp, directoryChange, {employee}, false, "his own directory row"},
        {Emp, QStringLiteral("update S_USER set SIGN_ORGANIZATION='+' where NAME=?"), {employee}, false, "granting himself a right"},
        {Emp, QStringLiteral("insert into S_USER (NAME, FAM, IM, OT, ORGANIZATION_ID) values ('EVIL', 'a', 'b', 'c', 'ORG1')"), {}, false,
         "adding a user"},
        {Adm, QStringLiteral("update S_USER set LOCALADMIN='+' where NAME=?"), {employee}, false, "making an administrator"},
        {Adm, QStringLiteral("update S_USER set ORGANIZATION_ID='ORG2' where NAME=?"), {employee}, false,
         "moving a user to another organisation"},
        {Adm, QStringLiteral("delete from S_USER where NAME=?"), {admin}, false, "deleting an administrator"},
        {Emp, QStringLiteral("delete from EMD where ID='D_OTHER'"), {}, false, "deleting a document he does not see"},
        {Adm, QStringLiteral("delete from EMD where ID='D_SENT'"), {}, false, "deleting a sent document"},
        {Exch, release, {"D_READY"}, false, "the outside component releasing"},
        {Exch, complete, {"D_SIGN"}, false, "the outside component rewriting a request"},
        {Exch, sign, {"D_SIGN", "LE"}, false, "the outside component signing"},
        {Exch, directoryChange, {other}, false, "the outside component in the directory"},
        // What each may do.
        {Emp, sign, {"D_SIGN", "LE"}, true, "his own signer row"},
        {Emp, complete, {"D_MINE"}, true, "completing a request he signs"},
        {Org, release, {"D_READY"}, true, "release with the right"},
        {Emp, clear, {"D_SENT"}, true, "clearing the error of his own document"},
        {Adm, QStringLiteral("update EMD set TRY_COUNT=0 where ID='D_OTHER'"), {}, true, "resetting attempts"},
        {Adm, directoryChange, {other}, true, "the administrator in the directory"},
        {Emp, QStringLiteral("delete from EMD where ID='D_MINE'"), {}, true, "deleting his own document"},
        {Exch, QStringLiteral("insert into EMD (ID, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, DESCRIPTION, "
                              "XML, TEXT) values ('NEW', 'u', '1', 'ORG1', '1', current_timestamp, 'd', 'x', 't')"), {}, true,
         "the outside component storing a request"},
        {Exch, QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID) values ('NEW', 'LE')"), {}, true,
         "the outside component adding a signer"},
        {Exch, QStringLiteral("update EMD set TS_SEND=current_timestamp, TRY_COUNT=1 where ID='D_READY'"), {}, true,
         "the outside component sending"},
    };
    // Every session except the administrator's and the exchange account's logs in with the
    // fixture's own passwords.
    AccountSession emp(db.path(), employee, QStringLiteral("emppw"));
    AccountSession oth(db.path(), other, QStringLiteral("oth'pw"));
    AccountSession org(db.path(), orgSigner, QStringLiteral("orgpw"));
    AccountSession adm(db.path(), admin, QStringLiteral("admpw"));
    // Opened with the same empty last argument as the bare session in the next test, yet its cases
    // still expect it to store requests, add signers and mark sends.
    AccountSession exch(db.path(), kExchange, kExchangePassword, {});
    AccountSession* sessions[] = {&emp, &oth, &org, &adm, &exch};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole content is snapshotted before each statement. A refusal must leave it equal,
        // and an allowed statement must change it, so a success that touches no row also fails.
        const QStringList before = everything();
        AccountSession& s = *sessions[c.who];
        // On a mismatch, the server's last error message is printed beside the case label.
        EXPECT_EQ(s.tryExec(c.sql, c.params), c.allowed) << qPrintable(s.lastError);
        if (!c.allowed)
            EXPECT_EQ(everything(), before);
        else
            EXPECT_NE(everything(), before);
    }
}

TEST_F(ServerRulesTest, NobodyReadsAPasswordAndAnAccountWithoutTheRoleReadsNothing)
{
    // The S_USER row count is taken before moveOver and compared at the end, so the test as a
    // whole may neither add nor lose a directory row.
    const QStringList before = rows(QStringLiteral("S_USER"), QStringLiteral("NAME"));
    moveOver();
    AccountSession emp(db.path(), employee, QStringLiteral("emppw"));
    for (const QString& name : {other, admin, employee}) {
        SCOPED_TRACE(qPrintable(name));
        // A value means the select itself ran, so the column is readable, yet for every name, the
        // employee's own included, it must come back null.
        const auto passw = emp.tryValue(QStringLiteral("select PASSW from S_USER where NAME=?"), {name});
        ASSERT_TRUE(passw.has_value());
        EXPECT_TRUE(passw->isNull());
    }
    // An empty optional means the statement failed, so this table stays out of the employee's
    // reach.
    EXPECT_FALSE(emp.tryValue(QStringLiteral("select PASSW from S_USER_PASSW_KEPT")).has_value());
    // An administrator cannot put a clear password back either.
    accounts.setPassword(admin, QStringLiteral("admpw"));
    AccountSession adm(db.path(), admin, QStringLiteral("admpw"));
    // The update is accepted, but the next line still reads null, so a clear password written this
    // way does not stay readable.
    EXPECT_TRUE(adm.tryExec(QStringLiteral("update S_USER set PASSW='plain' where NAME=?"), {other}));
    EXPECT_TRUE(adm.tryValue(QStringLiteral("select PASSW from S_USER where NAME=?"), {other})->isNull());

    // The users' role given to an account outside the directory gives it no right to change anything.
    const QString outsider = prefix + QStringLiteral("_OUT");
    accounts.add(outsider, QStringLiteral("outpw"));
    // Quoting the name as an identifier keeps it exactly as given to accounts.add.
    db.exec(QStringLiteral("grant NIRT_USER to \"%1\"").arg(outsider));
    {
        AccountSession out(db.path(), outsider, QStringLiteral("outpw"));
        const QStringList rowsBefore = everything();
        EXPECT_FALSE(out.tryExec(QStringLiteral("update SIGNS set TS_SIGN=current_timestamp")));
        EXPECT_FALSE(out.tryExec(QStringLiteral("update EMD set TRY_COUNT=0")));
        EXPECT_FALSE(out.tryExec(QStringLiteral("delete from EMD where TS_SEND is null")));
        EXPECT_FALSE(out.tryExec(QStringLiteral("insert into S_USER (NAME, FAM, IM, OT, ORGANIZATION_ID, LOCALADMIN) "
                                                "values ('EVIL', 'a', 'b', 'c', 'ORG1', '+')")));
        // Each of the four statements is refused and no row changes.
        EXPECT_EQ(everything(), rowsBefore);
    }
    accounts.drop(outsider);

    // The same account without the role (another program, or a grant revoked) reaches no table.
    AccountSession bare(db.path(), employee, QStringLiteral("emppw"), {});
    EXPECT_FALSE(bare.tryValue(QStringLiteral("select count(*) from EMD")).has_value());
    EXPECT_FALSE(bare.tryValue(QStringLiteral("select count(*) from S_USER")).has_value());
    EXPECT_FALSE(bare.tryExec(QStringLiteral("update SIGNS set TS_SIGN=current_timestamp")));
    EXPECT_EQ(before.size(), rows(QStringLiteral("S_USER"), QStringLiteral("NAME")).size());
}

TEST_F(ServerRulesTest, TheSimulatorWorksWithTheOutsideComponentsAccount)
{
    moveOver();
    if (!accounts.exists(kExchange))
        accounts.add(kExchange, kExchangePassword);
    else
        accounts.setPassword(kExchange, kExchangePassword);
    // Gives kind '1' a CNT_SIGNERS of 1 before the simulator stores a request.
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Протокол', 1)"));
    db.exec(QStringLiteral("update EMD set TS_PERS_SIGN=current_timestamp, TS_MO_SIGN=current_timestamp where ID='D_READY'"));
    // A separate connection logged in as the exchange account, so everything the simulator does
    // goes through that account's rights and not the fixture's.
    store::Database outside;
    outside.setDatabaseName(db.path());
    outside.setUserName(kExchange);
    outside.setPassword(kExchangePassword);
    outside.open();

    sim::ReceiveOptions o;
    o.signers = {QStringLiteral("LE")};
    // receive returns the IDs of the requests it stored; exactly one is expected. Its SIGNS rows
    // are then counted through the fixture's connection, giving one row for the single signer LE.
    const QStringList received = sim::receive(outside, o);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from SIGNS where EMDID=?"), {received.first()}), QStringLiteral("1"));

    sim::TransmitOptions t;
    t.immediate = true;
    // The pass result's counters are checked below against the fixture's requests.
    const sim::PassResult r = sim::Transmitter(outside, t).pass();
    EXPECT_EQ(r.attempts, 1);
    EXPECT_EQ(r.sent, 1);
    // The fixture's broken requests, this one and the two sent before, are rejected: the
    // answers are the component's to write.
    EXPECT_EQ(r.rejected, 3);
    EXPECT_FALSE(db.scalar(QStringLiteral("select ERROR from EMD where ID='D_READY'")).isEmpty());
}
