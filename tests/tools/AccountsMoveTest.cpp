// Moving a site over to personal accounts and back: every row stays, the users sign in with
// their old passwords, and nothing of the move is left behind.
#include "AccountsCommands.h"
#include "PersonalAccountsFixture.h"

using namespace nirt;
using namespace nirt::test;

namespace {

// Adds nothing of its own; db, accounts, moved, prefix, the user names and the helpers
// everything(), rows() and moveOver() come from PersonalAccountsFixture.
class AccountsMoveTest : public PersonalAccountsFixture {};

// A user counts as able to sign in only when a session opens under his name and a count on EMD
// returns a value; a store::DbError from connecting or querying means false, while any other
// exception still propagates to the test.
bool canSignIn(const QString& path, const QString& user, const QString& password)
{
    try {
        AccountSession s(path, user, password);
        return s.tryValue(QStringLiteral("select count(*) from EMD")).has_value();
    } catch (const store::DbError&) {
        return false;
    }
}

bool inPlace(TestDatabase& db) { return accounts::personalAccountsInPlace(db.dm().Database); }

} // namespace

TEST_F(AccountsMoveTest, OverAndBackKeepsEveryRow)
{
    // Clearing orgSigner's PASSW leaves a user with no password to carry over, so the move must
    // list him in withoutPassword instead of creating an account for him.
    db.exec(QStringLiteral("update S_USER set PASSW=null where NAME=?"), {orgSigner});
    // Snapshot taken after the PASSW change, so the move back must restore the null as well.
    const QStringList before = everything();

    moveOver();
    EXPECT_TRUE(inPlace(db));
    EXPECT_EQ(moved.created, (QStringList{employee, other}));
    // An administrator's PASSW was never his login, and a user without one gets none anybody knows.
    EXPECT_EQ(moved.withoutPassword, (QStringList{admin, orgSigner}));
    // The login the test connects with is reported as skipped, compared in upper case.
    EXPECT_EQ(moved.skipped, QStringList{db.server().user.toUpper()});
    EXPECT_TRUE(canSignIn(db.path(), employee, QStringLiteral("emppw")));
    // The quote inside the password shows the old password is carried over intact.
    EXPECT_TRUE(canSignIn(db.path(), other, QStringLiteral("oth'pw")));
    EXPECT_FALSE(canSignIn(db.path(), orgSigner, QString()));
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from S_USER where PASSW is not null")), QStringLiteral("0"));
    // The EMD rows and the SIGNS rows make up all of everything() but its last five entries, so
    // only those five may differ while the site is moved over.
    EXPECT_EQ(rows(QStringLiteral("EMD"), QStringLiteral("ID")) + rows(QStringLiteral("SIGNS"), QStringLiteral("EMDID, SIGNER_ID")),
              before.mid(0, before.size() - 5));
    // A second move onto a site already moved is refused with nirt::Error.
    EXPECT_THROW(moveOver(), nirt::Error);

    const accounts::MoveReport back = accounts::moveBack(db.dm().Database, accounts);
    EXPECT_FALSE(inPlace(db));
    EXPECT_EQ(everything(), before);
    // Sorted because the order in which moveBack reports the dropped accounts is not part of the
    // contract.
    QStringList dropped = back.dropped;
    dropped.sort();
    EXPECT_EQ(dropped, (QStringList{admin, employee, orgSigner, other}));
    for (const QString& name : {admin, orgSigner, employee, other})
        EXPECT_FALSE(accounts.exists(name)) << qPrintable(name);
    // No dependency on the objects the move created is left once it is undone.
    for (const char* object : {"S_USER_PASSW_KEPT", "NIRT_WHO", "E_NIRT_RIGHTS"})
        EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from RDB$DEPENDENCIES where RDB$DEPENDED_ON_NAME=?"),
                            {QString::fromLatin1(object)}),
                  QStringLiteral("0"));
    // Moving back a site that is not moved over is refused just like a second move.
    EXPECT_THROW(accounts::moveBack(db.dm().Database, accounts), nirt::Error);
}

// A user created after the move exists only with his account password, which cannot be written
// back into S_USER.
TEST_F(AccountsMoveTest, AUserAddedMeanwhileKeepsNoUsablePasswordAfterTheMoveBack)
{
    moveOver();
    const QString added = prefix + QStringLiteral("_NEW");
    db.exec(QStringLiteral("insert into S_USER (NAME, FAM, IM, OT, ORGANIZATION_ID) values (?, 'Н', 'О', 'В', 'ORG1')"), {added});
    accounts.add(added, QStringLiteral("newpw"));
    const accounts::MoveReport back = accounts::moveBack(db.dm().Database, accounts);
    EXPECT_EQ(back.withoutPassword, QStringList{added});
    EXPECT_FALSE(accounts.exists(added));
    // Not the empty password the shared way would let in.
    EXPECT_GE(db.scalar(QStringLiteral("select char_length(PASSW) from S_USER where NAME=?"), {added}).toInt(), 8);
}

TEST_F(AccountsMoveTest, TheCommandMovesASiteAndSetsAPassword)
{
    // The server password comes from ISC_PASSWORD, so ask only has to answer the two prompts of
    // the password command; once the list is empty it returns nullopt.
    qputenv("ISC_PASSWORD", db.server().password.toUtf8());
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    QStringList answers{QStringLiteral("admpw"), QStringLiteral("admpw")};
    auto ask = [&](const QString&) -> std::optional<QString> {
        if (answers.isEmpty())
            return std::nullopt;
        return answers.takeFirst();
    };
    const QStringList common{QStringLiteral("--database"), db.path(), QStringLiteral("--user"), db.server().user};
    EXPECT_EQ(accounts::run(QStringList{QStringLiteral("over")} + common, out, err, ask), 0) << qPrintable(errText);
    EXPECT_TRUE(inPlace(db));
    EXPECT_TRUE(outText.contains(employee));
    // The user name is given in lower case and still finds the upper-case user.
    EXPECT_EQ(accounts::run(QStringList{QStringLiteral("password"), admin.toLower()} + common, out, err, ask), 0)
        << qPrintable(errText);
    EXPECT_TRUE(canSignIn(db.path(), admin, QStringLiteral("admpw")));
    EXPECT_EQ(accounts::run(QStringList{QStringLiteral("back")} + common, out, err, ask), 0) << qPrintable(errText);
    EXPECT_FALSE(inPlace(db));
    // An unknown command is a usage error, exit code 2, and needs no database arguments.
    EXPECT_EQ(accounts::run({QStringLiteral("sideways")}, out, err, ask), 2);
    // Cleared so later tests do not inherit the server password.
    qunsetenv("ISC_PASSWORD");
}

// Appending a statement that does not parse makes moveOver fail partway through its rules script
// with store::DbError.
TEST_F(AccountsMoveTest, AFailedMoveLeavesTheSiteAsItWas)
{
    const QStringList before = everything();
    EXPECT_THROW(accounts::moveOver(db.dm().Database, accounts, rulesScript() + QStringLiteral("\ncreate table BROKEN (;\n")),
                 store::DbError);
    EXPECT_FALSE(inPlace(db));
    EXPECT_EQ(everything(), before);
    // None of the rights triggers the script creates is left behind.
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME in "
                                       "('S_USER_RIGHTS', 'EMD_RIGHTS', 'SIGNS_RIGHTS')")),
              QStringLiteral("0"));
    // The shared way still writes passwords.
    db.exec(QStringLiteral("update S_USER set PASSW='new' where NAME=?"), {employee});
    EXPECT_EQ(db.scalar(QStringLiteral("select PASSW from S_USER where NAME=?"), {employee}), QStringLiteral("new"));
    for (const QString& name : {admin, orgSigner, employee, other})
        EXPECT_FALSE(accounts.exists(name)) << qPrintable(name);
}
