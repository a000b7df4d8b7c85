// The login: who may log in with which password, what the session then holds, and the
// window that keeps itself open after a wrong password.
#include "AppTestSupport.h"
#include "TestDatabase.h"
#include "app/Config.h"
#include "app/Login.h"
#include "app/Session.h"
#include "app/TfmDBPath.h"
#include "app/TfmInputPassw.h"
#include "platform/ScriptedUi.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace nirt::test;

namespace {

// Five users of ORG1 differ in LOCALADMIN ('+', '-', null and a blank), in PASSW (null for PETROV)
// and in their flags. STRANGER belongs to ORG2 so it can be kept out of the name list. The session
// globals are cleared and the organisation is set to ORG1, so no test sees a session left by
// another.
class LoginTest : public ::testing::Test {
protected:
    TestDatabase db;
    ScratchProgram prog;

    void SetUp() override
    {
        db.exec(QStringLiteral("insert into S_ORGANIZATION (ID, NAME, FULLNAME) values ('ORG2', 'Б2', 'Больница 2')"));
        // Each row lists NAME, LOCALID, LOCALADMIN, SIGNER, SIGN_ORGANIZATION, ORGANIZATION_ID and
        // PASSW. It is spliced into the VALUES list ahead of the fixed FAM, IM and OT values.
        const char* users[] = {
            "'ADMIN', 'A1', '+', null, '+', 'ORG1', 'own1'",
            "'IVANOV', 'I1', '-', '+', null, 'ORG1', 'Secret1'",
            "'PETROV', 'P1', null, null, null, 'ORG1', null",
            "'BOSS', 'B1', ' ', null, '+', 'ORG1', 'boss'",
            "'STRANGER', 'S1', null, null, null, 'ORG2', 'x'",
        };
        for (const char* u : users)
            db.exec(QStringLiteral("insert into S_USER (NAME, LOCALID, LOCALADMIN, SIGNER, SIGN_ORGANIZATION, "
                                   "ORGANIZATION_ID, PASSW, FAM, IM, OT) values (%1, 'Ф', 'И', 'О')")
                        .arg(QString::fromLatin1(u)));
        // Only IVANOV gets a certificate, bound as a parameter, so a later test can check that it
        // is copied into pSERT byte for byte.
        db.exec(QStringLiteral("update S_USER set SERT=? where NAME='IVANOV'"), {QByteArray("\x30\x82\x01\xff", 4)});
        pSIGNER_ID.clear();
        pLocalAdmin.clear();
        pSERT.clear();
        pSIGN_ORGANIZATION.clear();
        pUser.clear();
        pORGANIZATION_ID = QStringLiteral("ORG1");
    }

    // The result is empty on success and holds the nirt::Error text on failure, so each case can
    // compare with a single EXPECT_EQ.
    QString loginError(const QString& name, const QString& typed)
    {
        try {
            LoginUser(name, typed);
            return {};
        } catch (const nirt::Error& e) {
            return e.message();
        }
    }
};

// The name is quoted exactly as given, including any quotes or SQL text in it.
QString wrong(const char* name)
{
    return QStringLiteral("Неправильный пароль для пользователя \"%1\"").arg(QString::fromLatin1(name));
}

} // namespace

// Only the administrator (LOCALADMIN '+') is checked against the configuration password, and any
// other user only against their own PASSW. Neither check trims or folds case. An empty or missing
// configuration password gives its own error instead of letting an empty password through. A name
// with no row gives the ordinary wrong-password message.
TEST_F(LoginTest, PasswordsAreComparedExactlyAgainstTheRightSource)
{
    const QString noConfigPassword = QStringLiteral("В конфигурационном файле не указан пароль!");
    const QString users = db.scalar(QStringLiteral("select count(*) from S_USER"));
    const struct {
        const char* configPassword; // stored encoded; nullptr: no key
        const char* name;
        const char* typed;
        QString error;
    } cases[] = {
        {"cfgpw", "ADMIN", "cfgpw", {}},
        {"cfgpw", "ADMIN", "own1", wrong("ADMIN")},     // an administrator's own PASSW does not count
        {"cfgpw", "ADMIN", "CFGPW", wrong("ADMIN")},    // case matters
        {"cfgpw", "ADMIN", "cfgpw ", wrong("ADMIN")},   // nothing is trimmed
        {nullptr, "ADMIN", "", noConfigPassword},       // never with an empty password
        {"", "ADMIN", "", noConfigPassword},
        {"cfgpw", "IVANOV", "Secret1", {}},
        {"cfgpw", "IVANOV", "secret1", wrong("IVANOV")},
        {"cfgpw", "IVANOV", "cfgpw", wrong("IVANOV")},  // the configuration password is the administrators'
        {"cfgpw", "IVANOV", " Secret1", wrong("IVANOV")},
        {"cfgpw", "PETROV", "", {}},                     // a null PASSW is the empty password
        {"cfgpw", "PETROV", "x", wrong("PETROV")},
        {"cfgpw", "BOSS", "boss", {}},                   // a blank flag is no administrator
        {"cfgpw", "GHOST", "", wrong("GHOST")},          // deleted after the list was filled
        // Typed SQL is a value: it matches no name and no password.
        {"cfgpw", "IVANOV", "' or '1'='1", wrong("IVANOV")},
        {"cfgpw", "IVANOV", "Secret1' --", wrong("IVANOV")},
        {"cfgpw", "IVANOV' --", "", wrong("IVANOV' --")},
        {"cfgpw", "' or 1=1 --", "", wrong("' or 1=1 --")},
        {"cfgpw", "PETROV\" or 1=1 --", "", wrong("PETROV\" or 1=1 --")},
        {"' or '1'='1", "ADMIN", "x", wrong("ADMIN")},
        {"'; drop table EMD; --", "ADMIN", "'; drop table EMD; --", {}},
    };
    // Each case rewrites the configuration, and a case with no password writes none, so no
    // password carries over from an earlier row.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.typed);
        if (c.configPassword)
            prog.writeConfig({QStringLiteral("Password=") + nirt::encodePassword(QString::fromLatin1(c.configPassword))});
        else
            prog.writeConfig({});
        EXPECT_EQ(loginError(QString::fromLatin1(c.name), QString::fromLatin1(c.typed)), c.error);
    }
    // After all cases, the user count and the presence of EMD show that no typed text changed the
    // database.
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from S_USER")), users);
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'EMD'")),
              QStringLiteral("1"));
}

// "ZZ" cannot be decoded, which stops the administrator with a decoding error. A non-administrator
// whose own password matches still logs in.
TEST_F(LoginTest, UndecodableConfigurationPasswordStopsAnAdministrator)
{
    prog.writeConfig({QStringLiteral("Password=ZZ")});
    EXPECT_EQ(loginError(QStringLiteral("ADMIN"), QStringLiteral("x")), QStringLiteral("Не удается расшифровать пароль!"));
    EXPECT_EQ(loginError(QStringLiteral("IVANOV"), QStringLiteral("Secret1")), QString());
}

// A successful login copies LOCALID, LOCALADMIN, SIGNER, SIGN_ORGANIZATION and SERT into the
// session. A failed login leaves the previous values, so IVANOV's remain after ADMIN's wrong
// password. ADMIN's later success overwrites them, and pSERT ends up empty because ADMIN has no
// certificate.
TEST_F(LoginTest, SuccessFillsTheSessionAndFailureLeavesIt)
{
    prog.writeConfig({QStringLiteral("Password=") + nirt::encodePassword(QStringLiteral("cfgpw"))});
    ASSERT_EQ(loginError(QStringLiteral("IVANOV"), QStringLiteral("Secret1")), QString());
    EXPECT_EQ(pSIGNER_ID, QStringLiteral("I1"));
    EXPECT_EQ(pLocalAdmin, QStringLiteral("-"));
    EXPECT_EQ(pSIGNER, QStringLiteral("+"));
    EXPECT_EQ(pSIGN_ORGANIZATION, QString());
    EXPECT_EQ(pSERT, QByteArray("\x30\x82\x01\xff", 4));

    ASSERT_NE(loginError(QStringLiteral("ADMIN"), QStringLiteral("wrong")), QString());
    EXPECT_EQ(pSIGNER_ID, QStringLiteral("I1"));
    EXPECT_EQ(pLocalAdmin, QStringLiteral("-"));

    ASSERT_EQ(loginError(QStringLiteral("ADMIN"), QStringLiteral("cfgpw")), QString());
    EXPECT_EQ(pSIGNER_ID, QStringLiteral("A1"));
    EXPECT_EQ(pLocalAdmin, QStringLiteral("+"));
    EXPECT_EQ(pSIGN_ORGANIZATION, QStringLiteral("+"));
    EXPECT_TRUE(pSERT.isEmpty());
}

TEST_F(LoginTest, ListHoldsTheOrganisationsUsersAndPreselectsTheLastOne)
{
    // The list holds ORG1's users, including the account the test database connects with, and
    // leaves STRANGER of ORG2 out.
    const QStringList names = LoginUserNames(QStringLiteral("ORG1"));
    EXPECT_EQ(names, (QStringList{QStringLiteral("ADMIN"), QStringLiteral("BOSS"), QStringLiteral("IVANOV"),
                                  db.server().user.toUpper(), QStringLiteral("PETROV")}));
    // The remembered user is found by an exact, case-sensitive match. An unknown or differently
    // cased name falls back to index 0, and an empty list gives -1.
    EXPECT_EQ(LoginInitialIndex(names, QStringLiteral("IVANOV")), 2);
    EXPECT_EQ(LoginInitialIndex(names, QStringLiteral("DELETED")), 0);
    EXPECT_EQ(LoginInitialIndex(names, QStringLiteral("ivanov")), 0);
    EXPECT_EQ(LoginInitialIndex({}, QStringLiteral("IVANOV")), -1);
}

// The user remembered under "Login Dialog" is preselected in a non-editable combo. fmInputPassw
// points at the window only while it is open and is null again after ShowLogin. A wrong password
// shows one message and keeps the window open. PETROV with an empty password then succeeds, which
// sets pUser and the remembered user.
TEST_F(LoginTest, WindowStaysOpenOnAWrongPasswordAndRemembersTheUser)
{
    prog.writeConfig({QStringLiteral("Password=") + nirt::encodePassword(QStringLiteral("cfgpw"))});
    WriteReg(QStringLiteral("Login Dialog"), QStringLiteral("Last Logged User"), QStringLiteral("IVANOV"));
    HandlerRecorder handler;
    QString preselected;
    bool masked = false;
    bool openAfterWrong = false;
    DialogScript script;
    script.on<TfmInputPassw>([&](TfmInputPassw* w) {
        preselected = w->UserNameEdit->currentText();
        masked = w->edPassword->echoMode() == QLineEdit::Password;
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Регистрация"));
        EXPECT_FALSE(w->UserNameEdit->isEditable());
        EXPECT_EQ(fmInputPassw, w);
        // keyClicks types as a user would, so the field's own input limits apply.
        QTest::keyClicks(w->edPassword, QStringLiteral("secret1"));
        w->btnOK->click();
        openAfterWrong = w->isVisible();
        w->UserNameEdit->setCurrentText(QStringLiteral("PETROV"));
        w->edPassword->clear();
        w->btnOK->click();
    });
    EXPECT_TRUE(ShowLogin());
    EXPECT_EQ(preselected, QStringLiteral("IVANOV"));
    EXPECT_TRUE(masked);
    EXPECT_TRUE(openAfterWrong);
    EXPECT_EQ(handler.messages, QStringList{wrong("IVANOV")});
    EXPECT_EQ(pUser, QStringLiteral("PETROV"));
    EXPECT_EQ(ReadReg(QStringLiteral("Login Dialog"), QStringLiteral("Last Logged User"), {}), QStringLiteral("PETROV"));
    EXPECT_EQ(fmInputPassw, nullptr);
}

// After a wrong password the typed text is left selected, so the next typing replaces it instead
// of appending. "Secret1" then succeeds.
TEST_F(LoginTest, AWrongPasswordIsSelectedSoThatRetypingReplacesIt)
{
    HandlerRecorder handler;
    QString selectedAfterWrong;
    DialogScript script;
    script.on<TfmInputPassw>([&](TfmInputPassw* w) {
        w->UserNameEdit->setCurrentText(QStringLiteral("IVANOV"));
        QTest::keyClicks(w->edPassword, QStringLiteral("secret1"));
        w->btnOK->click();
        selectedAfterWrong = w->edPassword->selectedText();
        QTest::keyClicks(w->edPassword, QStringLiteral("Secret1"));
        w->btnOK->click();
    });
    EXPECT_TRUE(ShowLogin());
    EXPECT_EQ(selectedAfterWrong, QStringLiteral("secret1"));
    EXPECT_EQ(handler.messages, QStringList{wrong("IVANOV")});
    EXPECT_EQ(pUser, QStringLiteral("IVANOV"));
}

// A directory named NIRT.conf occupies the place of the settings file, so writing it fails. The
// one-time warning state is reset first so that this test sees the warning. One warning goes
// through ui, and no refusal message goes through handler. Login, the path dialog and reading back
// DataBasePath still work.
TEST_F(LoginTest, UnwritableSettingsWarnOnceAndStopNeitherLoginNorThePathDialog)
{
    // A folder where the settings file should be: it cannot be written.
    ASSERT_TRUE(QDir(prog.settingsDir()).mkdir(QStringLiteral("NIRT.conf")));
    nirt::forgetUserSettingsWarning();
    nirt::ScriptedUi ui;
    HandlerRecorder handler;
    DialogScript script;
    script.on<TfmInputPassw>([&](TfmInputPassw* w) {
        w->UserNameEdit->setCurrentText(QStringLiteral("IVANOV"));
        QTest::keyClicks(w->edPassword, QStringLiteral("Secret1"));
        w->btnOK->click();
    });
    script.on<TfmDBPath>([](TfmDBPath* w) {
        w->cbDBPath->setEditText(QStringLiteral("/data/nirt.fdb"));
        w->btnOK->click();
    });
    EXPECT_TRUE(ShowLogin());
    EXPECT_EQ(pUser, QStringLiteral("IVANOV"));
    EXPECT_TRUE(SetDataBasePath(QStringLiteral("/old.fdb")));
    EXPECT_EQ(ReadRegIni({}, QStringLiteral("DataBasePath"), {}), QStringLiteral("/data/nirt.fdb"));
    EXPECT_TRUE(handler.messages.isEmpty()) << handler.messages.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].icon, nirt::MsgIcon::Warning);
    EXPECT_TRUE(ui.shown[0].text.startsWith(QStringLiteral("Не удается записать файл ") + prog.settingsDir()))
        << ui.shown[0].text.toStdString();
    // Reset again so later tests start with the warning not yet given.
    nirt::forgetUserSettingsWarning();
}

// The remembered user no longer exists, so the first name, ADMIN, is preselected. Cancel returns
// false, leaves pUser empty and does not overwrite the remembered user.
TEST_F(LoginTest, CancelReturnsFalseAndAGoneUserSelectsTheFirst)
{
    WriteReg(QStringLiteral("Login Dialog"), QStringLiteral("Last Logged User"), QStringLiteral("DELETED"));
    QString preselected;
    DialogScript script;
    script.on<TfmInputPassw>([&](TfmInputPassw* w) {
        preselected = w->UserNameEdit->currentText();
        w->btnCancel->click();
    });
    EXPECT_FALSE(ShowLogin());
    EXPECT_EQ(preselected, QStringLiteral("ADMIN"));
    EXPECT_EQ(pUser, QString());
    EXPECT_EQ(ReadReg(QStringLiteral("Login Dialog"), QStringLiteral("Last Logged User"), {}), QStringLiteral("DELETED"));
}

// The configuration password has nine characters, but the field accepts only eight, so "longpass"
// is what arrives. It is refused with one message, and Cancel then makes ShowLogin return false.
TEST_F(LoginTest, AnAdministratorPasswordLongerThanEightCannotBeTyped)
{
    prog.writeConfig({QStringLiteral("Password=") + nirt::encodePassword(QStringLiteral("longpass9"))});
    HandlerRecorder handler;
    QString typed;
    DialogScript script;
    script.on<TfmInputPassw>([&](TfmInputPassw* w) {
        w->UserNameEdit->setCurrentText(QStringLiteral("ADMIN"));
        QTest::keyClicks(w->edPassword, QStringLiteral("longpass9"));
        typed = w->edPassword->text();
        w->btnOK->click();
        w->btnCancel->click();
    });
    EXPECT_FALSE(ShowLogin());
    EXPECT_EQ(typed, QStringLiteral("longpass"));
    EXPECT_EQ(handler.messages, QStringList{wrong("ADMIN")});
}
