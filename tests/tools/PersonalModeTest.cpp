// The program on a site with personal accounts: the login window signs each kind of user in
// with his own account, and what he then does through the program's own statements is what the
// server lets him do. The administrator's directory keeps the accounts with its users.
#include "../app/AppTestSupport.h"
#include "PersonalAccountsFixture.h"
#include "admin/TfmRedUser.h"
#include "admin/UserDelete.h"
#include "app/DM.h"
#include "app/DataModuleCreate.h"
#include "app/Session.h"
#include "app/Splash.h"
#include "app/StartMode.h"
#include "app/TfmInputPassw.h"
#include "desk/DocumentActions.h"
#include "pipeline/DocumentSigning.h"
#include "platform/ScriptedUi.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <pugixml.hpp>

using namespace nirt;
using namespace nirt::test;

namespace {

// Installed as the terminate hook around each program start, so that a start which would end the
// program does nothing and the test goes on to inspect the outcome.
void noTermination() {}

// Each test starts the program against the fixture's database after its users have been moved onto
// server accounts. The test swaps its own data module into the global DM and puts the old one back
// in TearDown.
class PersonalModeTest : public PersonalAccountsFixture {
protected:
    ScratchProgram prog;
    ScriptedUi ui;
    // The global data module as it was before the test; TearDown restores it once the test's own
    // module is gone.
    TDM* saved = DM;
    std::unique_ptr<TDM> client;

    void SetUp() override
    {
        // The move must come first, because setPassword and every login below need the accounts it
        // creates. The admin is then given "admpw", the password the tests log in with, in place
        // of the directory's "own". The configuration names the database and selects personal
        // accounts.
        moveOver();
        accounts.setPassword(admin, QStringLiteral("admpw"));
        prog.writeConfig({QStringLiteral("DataBasePath=") + db.path(), QStringLiteral("Accounts=personal")});
    }
    void TearDown() override
    {
        // The test's data module is destroyed first, and then the global pointer returns to the
        // saved one.
        client.reset();
        DM = saved;
        FreeSplash();
    }

    // Starts the program as it starts at a workstation, answering the login window with the
    // typed name and passwords in turn; the messages shown meanwhile are returned.
    QStringList start(const QString& typedName, const QStringList& passwords)
    {
        // Program code reaches the data module only through the global DM, so a fresh one is made
        // and published before each start.
        client = std::make_unique<TDM>();
        DM = client.get();
        HandlerRecorder handler;
        DialogScript script;
        // Passwords are tried in order, pressing OK after each one; the window closing means the
        // login was accepted. For {"wrong", "emppw"} the first OK leaves the window open and the
        // second closes it. With no passwords left, or none given at all, Cancel is pressed.
        script.on<TfmInputPassw>([&](TfmInputPassw* w) {
            // In personal mode the user types his account's name, so the name field must accept
            // typing.
            EXPECT_TRUE(w->UserNameEdit->isEditable());
            w->UserNameEdit->setEditText(typedName);
            for (const QString& pw : passwords) {
                w->edPassword->clear();
                QTest::keyClicks(w->edPassword, pw);
                w->btnOK->click();
                if (!w->isVisible())
                    return;
            }
            w->btnCancel->click();
        });
        // An Error thrown out of the start counts as a shown message, so callers compare a single
        // list. The previous hook is restored afterwards.
        const TerminateHook previous = SetTerminateHook(&noTermination);
        try {
            DataModuleCreate({}, QStringLiteral("1.0.0.1"));
        } catch (const Error& e) {
            handler.messages << e.message();
        }
        SetTerminateHook(previous);
        return handler.messages;
    }
};

// The text the login window shows for a refused password, naming the account.
QString wrong(const QString& name) { return QStringLiteral("Неправильный пароль для пользователя \"%1\"").arg(name); }

// The statement the program signs with, over the session's connection.
bool signOwnRow(const QString& emdId, const QString& signerId)
{
    // A refusal from the server comes back as DbError and is rolled back. A true result means only
    // that the statement ran; a row already signed matches nothing and is still true.
    try {
        SigningStatements st;
        st.statement(QStringLiteral("update signs set text=?, ts_sign=current_timestamp where emdid=? and signer_id=? "
                                    "and ts_sign is null"))
            .execute({QByteArray("sig"), emdId, signerId});
        DM->commit();
        return true;
    } catch (const store::DbError&) {
        DM->rollback();
        return false;
    }
}

// The statement the program releases with.
bool release(const QString& emdId)
{
    try {
        // Stores the request through the program's own release path; the TS_MO_SIGN column is
        // where test 321 looks for the release.
        SigningStatements st;
        pugi::xml_document request;
        request.append_child("signed");
        st.storeRequest(emdId, request, "TS_MO_SIGN");
        DM->commit();
        return true;
    } catch (const store::DbError&) {
        DM->rollback();
        return false;
    }
}

} // namespace

TEST_F(PersonalModeTest, AnEmployeeSignsInWithHisAccountAndActsOnlyOnWhatIsHis)
{
    // The name is typed in lower case. The message, the connection and pUser all show the account
    // as stored, so the typed name is matched without regard to case.
    const QStringList shown = start(employee.toLower(), {QStringLiteral("wrong"), QStringLiteral("emppw")});
    EXPECT_EQ(shown, QStringList{wrong(employee)});
    ASSERT_FALSE(CreateError);
    EXPECT_EQ(DM->Database.userName(), employee);
    EXPECT_EQ(pUser, employee);
    EXPECT_EQ(pORGANIZATION_ID, QStringLiteral("ORG1"));
    EXPECT_EQ(pSIGNER_ID, QStringLiteral("LE"));
    // The password typed at login must not be written into the configuration file.
    EXPECT_FALSE(prog.configText().contains(QStringLiteral("Password")));

    // LE is the employee's own pending signature on D_SIGN, so the server lets it through.
    EXPECT_TRUE(signOwnRow(QStringLiteral("D_SIGN"), QStringLiteral("LE")));
    // The snapshot is taken after the allowed signing, so every refused step below must leave all
    // three tables exactly as they are now.
    const QStringList before = everything();
    EXPECT_FALSE(signOwnRow(QStringLiteral("D_SIGN"), QStringLiteral("LX")));
    EXPECT_FALSE(release(QStringLiteral("D_READY")));
    EXPECT_EQ(everything(), before);

    // Each deletion first asks for confirmation, so a Yes is queued before each call.
    ui.answers.push_back(Answer::Yes);
    // D_OTHER was written by LX, and the server's refusal reaches the caller as a DbError.
    EXPECT_THROW(desk::DocumentActions::deleteDocument(QStringLiteral("D_OTHER")), store::DbError);
    EXPECT_EQ(everything(), before);
    ui.answers.push_back(Answer::Yes);
    EXPECT_TRUE(desk::DocumentActions::deleteDocument(QStringLiteral("D_MINE")));
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from EMD where ID='D_MINE'")), QStringLiteral("0"));
}

TEST_F(PersonalModeTest, AnOrganisationSignerReleases)
{
    // The organisation signer's directory row has SIGN_ORGANIZATION '+', which is what allows the
    // release that the employee was refused.
    EXPECT_EQ(start(orgSigner, {QStringLiteral("orgpw")}), QStringList());
    ASSERT_FALSE(CreateError);
    EXPECT_EQ(pSIGN_ORGANIZATION, QStringLiteral("+"));
    EXPECT_TRUE(release(QStringLiteral("D_READY")));
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from EMD where ID='D_READY' and TS_MO_SIGN is not null")),
              QStringLiteral("1"));
}

TEST_F(PersonalModeTest, AnAccountOutsideTheDirectoryOrACancelledLoginEndsTheStart)
{
    // An account of the server without a directory row and the role is none of the program's users.
    const QString outsider = prefix + QStringLiteral("_OUT");
    accounts.add(outsider, QStringLiteral("outpw"));
    const QStringList shown = start(outsider, {QStringLiteral("outpw")});
    // The account is dropped before the checks because the fixture's destructor drops only its own
    // four accounts.
    accounts.drop(outsider);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Пользователь %1 не найден в справочнике пользователей!").arg(outsider)});
    EXPECT_TRUE(CreateError);
    // With no passwords the script presses Cancel at once: nothing is shown, but the start still
    // fails.
    EXPECT_EQ(start(employee, {}), QStringList());
    EXPECT_TRUE(CreateError);
}

TEST_F(PersonalModeTest, TheAdministratorsDirectoryKeepsAccountsWithItsUsers)
{
    // ASSERT rather than EXPECT, since everything below runs as the administrator.
    ASSERT_EQ(start(admin, {QStringLiteral("admpw")}), QStringList());
    ASSERT_EQ(pLocalAdmin, QStringLiteral("+"));
    const QString added = prefix + QStringLiteral("_NEW");

    {
        TfmRedUser ed;
        QString typed = QStringLiteral("first1");
        // askPassword is replaced so that no password dialog opens; the editor's OK calls it for a
        // new user.
        ed.askPassword = [&] { return typed; };
        ed.open({});
        ed.edNAME->setText(added);
        ed.edFAM->setText(QStringLiteral("Новикова"));
        ed.edIM->setText(QStringLiteral("Анна"));
        ed.edOT->setText(QStringLiteral("Петровна"));
        ed.btnOKClick(); // asks the first password itself
        EXPECT_TRUE(ed.mr);
    }
    EXPECT_TRUE(accounts.exists(added));
    // The first password lives only in the server account; the directory's PASSW column stays
    // empty.
    EXPECT_TRUE(db.scalar(QStringLiteral("select PASSW from S_USER where NAME=?"), {added}).isEmpty());
    // A temporary session whose opening would throw if the account did not accept "first1".
    AccountSession(db.path(), added, QStringLiteral("first1"));

    {
        TfmRedUser ed;
        ed.askPassword = [] { return QStringLiteral("second2"); };
        ed.open(employee);
        EXPECT_FALSE(ed.edNAME->isEnabled()); // the account's name cannot change
        ed.btnPasswordClick();
        ed.btnOKClick();
        EXPECT_TRUE(ed.mr);
    }
    AccountSession(db.path(), employee, QStringLiteral("second2"));
    EXPECT_THROW(AccountSession(db.path(), employee, QStringLiteral("emppw")), store::DbError);

    // Deleting the user removes both the server account and the directory row.
    DeleteUser(added);
    EXPECT_FALSE(accounts.exists(added));
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from S_USER where NAME=?"), {added}), QStringLiteral("0"));
}

TEST_F(PersonalModeTest, ThePasswordModeWritesNoPasswordIntoTheConfiguration)
{
    const QString config = prog.configText();
    ui.inputs.push_back(QStringLiteral("secret"));
    client = std::make_unique<TDM>();
    DM = client.get();
    const TerminateHook previous = SetTerminateHook(&noTermination);
    // Starting with the "password" argument asks for one input, answered by the queued "secret".
    // The configuration must come out byte for byte as it went in, and exactly one message must be
    // shown.
    DataModuleCreate({QStringLiteral("password")}, QStringLiteral("1.0.0.1"));
    SetTerminateHook(previous);
    EXPECT_EQ(prog.configText(), config);
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown.first().kind, QStringLiteral("message"));
}
