// The start-up road against the real server: each configuration ends where it should,
// with the program's message and CreateError still set, or at the login.
#include "AppTestSupport.h"
#include "TestDatabase.h"
#include "app/Config.h"
#include "app/DM.h"
#include "app/DataModuleCreate.h"
#include "app/Session.h"
#include "app/Splash.h"
#include "app/StartMode.h"
#include "app/TfmDBPath.h"
#include "app/TfmInputPassw.h"
#include "platform/ScriptedUi.h"
#include "store/DbError.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

using namespace nirt::test;

namespace {

// Counts calls of the terminate hook. startUp sets it to zero before each run, so
// Outcome::terminated reflects only that run.
int terminations = 0;
// startUp installs this as the terminate hook, so each request the start makes to end the program
// adds one here.
void countTermination() { ++terminations; }

// What one run of startUp leaves behind. It is gathered after the creation has returned or thrown.
struct Outcome {
    QString error;            // message of the raised failure, empty when none
    bool dbError = false;     // the failure came from the database
    bool terminated = false;  // the program was asked to end
    bool createError = false; // CreateError afterwards
    bool splash = false;      // the splash window was shown
    QString splashText;
    // Read from the run's own data module. It stays -1 only if startUp never fills it.
    int answerTimeout = -1; // what the connection was given
};

// Creates a fresh data module and runs its creation as the program does. beforeStart runs
// between the attachment begun early (as main() begins it) and the creation.
Outcome startUp(const QStringList& args, const QString& fileVersion = QStringLiteral("1.0.0.1"),
                const std::function<void()>& beforeStart = {})
{
    Outcome out;
    // The global DM points at a local module for the run and is put back at the end. Each run
    // therefore starts from a new data module and leaves the earlier global in place.
    TDM* saved = DM;
    {
        TDM dm;
        DM = &dm;
        terminations = 0;
        // The previous hook is kept and restored after the try block, whether the creation threw
        // or returned.
        const TerminateHook previous = SetTerminateHook(&countTermination);
        try {
            EarlyAttachment early;
            // Without beforeStart the early attachment is passed to creation without being begun.
            // With it, begin gets the same arguments and file version, and beforeStart may then
            // rewrite the configuration before the creation reads it.
            if (beforeStart) {
                early.begin(args, fileVersion);
                beforeStart();
            }
            DataModuleCreate(args, fileVersion, &early);
        } catch (const nirt::store::DbError& e) {
            out.error = e.message();
            out.dbError = true;
        } catch (const nirt::Error& e) {
            out.error = e.message();
        }
        SetTerminateHook(previous);
        out.terminated = terminations > 0;
        // CreateError is a global, read once the creation has finished or thrown.
        out.createError = CreateError;
        out.answerTimeout = dm.Database.answerTimeout();
        out.splash = fmSplash != nullptr;
        // The version label is read while the splash still exists, because FreeSplash releases it
        // just after.
        if (fmSplash)
            out.splashText = fmSplash->lblVersion->text();
        FreeSplash();
        DM = saved;
    }
    return out;
}

// Builds the exact message for a key missing from the scratch program's configuration file. The
// file path is part of the text, so it must come from the same prog that the run uses.
QString missing(const ScratchProgram& prog, const QString& key)
{
    return QStringLiteral("В файле ") + prog.configPath() + QStringLiteral(" не найден параметр \"") + key +
           QStringLiteral("\"!");
}

// Each test gets a database, a scratch program with its own configuration file, and a scripted UI
// for input prompts.
class StartupTest : public ::testing::Test {
protected:
    TestDatabase db;
    ScratchProgram prog;
    nirt::ScriptedUi ui;

    // Returns three lines in a fixed order: path, account and encoded password. Tests take pieces
    // by index: good[0] is the path, good[1] the account, good[2] the password. An empty user
    // falls back to the server's account.
    QStringList goodConfig(const QString& user = {}) const
    {
        return {QStringLiteral("DataBasePath=") + db.path(),
                QStringLiteral("User=") + (user.isEmpty() ? db.server().user : user),
                QStringLiteral("Password=") + nirt::encodePassword(db.server().password)};
    }
    // Sets the database version that the start compares with the number taken from the file
    // version.
    void setDbVersion(int v) { db.exec(QStringLiteral("update DB_INFO set DB_VERSION=?"), {v}); }
};

// Cancels the login dialog when it appears. The start stops at the login, and script.ran() shows
// whether the dialog was reached.
void cancelLogin(DialogScript& script)
{
    script.on<TfmInputPassw>([](TfmInputPassw* w) { w->btnCancel->click(); });
}

} // namespace

// The file version is split on dots and trimmed, and the last non-empty piece is the number.
// "1.2.4.47." and "1..2.4.47" both give 47. A non-numeric last piece, an empty string or only dots
// give 0.
TEST(ProgramVersion, LastNonEmptyPieceIsTheNumber)
{
    const struct {
        const char* version;
        int number;
    } cases[] = {{"1.2.4.47", 47}, {"1.2.4.47.", 47}, {"1..2.4.47", 47}, {" 1.2.4.47 ", 47},
                 {"47", 47},       {"", 0},          {"1.2.4.x", 0},     {"...", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ProgramVersionNumber(QString::fromLatin1(c.version)), c.number) << c.version;
}

// An equal or older database passes. Database 48 against program 47 throws, and the message names
// both numbers.
TEST(ProgramVersion, DataBaseNewerThanProgramIsRefused)
{
    EXPECT_NO_THROW(CheckDataBaseVersion(47, 47));
    EXPECT_NO_THROW(CheckDataBaseVersion(47, 46));
    try {
        CheckDataBaseVersion(47, 48);
        FAIL() << "a newer database passed";
    } catch (const nirt::Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Версия программы (47) старее, чем версия базы данных (48).\r\n"
                                              "Обновите программу."));
    }
}

// Setup is chosen when the first argument is "setup" in any case, or when the executable is named
// "Setup.exe", "SETUP" or "setup". The executable name wins even when the first argument is
// "DBPATH". "SETUP" as the second argument, "setupx" as the first, and an executable "setup.bin"
// do not count.
TEST(StartMode, SetupByArgumentOrExecutableName)
{
    const struct {
        QStringList args;
        const char* exe;
        bool setup;
    } cases[] = {
        {{QStringLiteral("setup")}, "NIRT", true},
        {{QStringLiteral("SeTuP"), QStringLiteral("x")}, "NIRT", true},
        {{}, "Setup.exe", true},
        {{}, "SETUP", true},
        {{QStringLiteral("DBPATH")}, "setup", true},
        {{}, "NIRT", false},
        {{QStringLiteral("x"), QStringLiteral("SETUP")}, "NIRT", false},
        {{QStringLiteral("setupx")}, "setup.bin", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSetupStart(c.args, QString::fromLatin1(c.exe)), c.setup) << c.exe << " " << c.args.join(' ').toStdString();
}

TEST_F(StartupTest, BadConfigurationsEndWithTheirMessage)
{
    // The program versions below end in 47, matching this, except the case ending in 46, which
    // must be refused.
    setDbVersion(47);
    const QStringList good = goodConfig();
    struct Case {
        const char* name;
        QStringList config;
        QString version;
        QString message; // empty: any database error
    };
    const Case cases[] = {
        {"no User", {good[0], good[2]}, QStringLiteral("1.2.4.47"), missing(prog, QStringLiteral("User"))},
        {"empty User", {good[0], QStringLiteral("User="), good[2]}, QStringLiteral("1.2.4.47"),
         missing(prog, QStringLiteral("User"))},
        {"no Password", {good[0], good[1]}, QStringLiteral("1.2.4.47"), missing(prog, QStringLiteral("Password"))},
        {"undecodable Password", {good[0], good[1], QStringLiteral("Password=ZZ")}, QStringLiteral("1.2.4.47"),
         QStringLiteral("Не удается расшифровать пароль!")},
        {"wrong account password",
         {good[0], good[1], QStringLiteral("Password=") + nirt::encodePassword(QStringLiteral("wrong"))},
         QStringLiteral("1.2.4.47"), {}},
        {"server does not answer", {QStringLiteral("DataBasePath=127.0.0.1/1:/none/nirt.fdb"), good[1], good[2]},
         QStringLiteral("1.2.4.47"), {}},
        {"apostrophes and SQL in the database path",
         {QStringLiteral("DataBasePath=") + db.path() + QStringLiteral("'; drop table EMD; --"), good[1], good[2]},
         QStringLiteral("1.2.4.47"), {}},
        {"SQL in the account name", {good[0], QStringLiteral("User=SYSDBA' or '1'='1"), good[2]},
         QStringLiteral("1.2.4.47"), {}},
        {"database newer than the program", good, QStringLiteral("1.2.4.46"),
         QStringLiteral("Версия программы (46) старее, чем версия базы данных (47).\r\nОбновите программу.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prog.writeConfig(c.config);
        // An empty argument list gives the ordinary start, not the setup, path or password mode.
        const Outcome out = startUp({}, c.version);
        // Cases without a fixed message accept any database error with a non-empty text, since the
        // server's wording is not fixed here.
        if (c.message.isEmpty()) {
            EXPECT_TRUE(out.dbError) << out.error.toStdString();
            EXPECT_FALSE(out.error.isEmpty());
        } else {
            EXPECT_EQ(out.error, c.message);
        }
        // Every bad configuration leaves CreateError set and the splash shown, and none asks the
        // program to end.
        EXPECT_TRUE(out.createError);
        EXPECT_TRUE(out.splash);
        EXPECT_FALSE(out.terminated);
        // The EMD table must still exist after the cases that put SQL into the path and the
        // account name.
        EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'EMD'")),
                  QStringLiteral("1"));
    }
}

// All three forms give 47, equal to the database version, so the start reaches the login.
// Cancelling the login asks for termination while CreateError stays set.
TEST_F(StartupTest, EqualVersionsPassWithEveryFormOfTheFileVersion)
{
    setDbVersion(47);
    prog.writeConfig(goodConfig());
    for (const QString& version : {QStringLiteral("1.2.4.47"), QStringLiteral("1.2.4.47."),
                                   QStringLiteral("1..2.4.47")}) {
        SCOPED_TRACE(version.toStdString());
        DialogScript script;
        cancelLogin(script);
        const Outcome out = startUp({}, version);
        EXPECT_EQ(out.error, QString());
        EXPECT_EQ(script.ran(), 1) << "the login was not shown";
        EXPECT_TRUE(out.terminated) << "a cancelled login ends the program";
        EXPECT_TRUE(out.createError);
    }
}

// Zero or a positive value is taken after trimming. A negative, non-numeric or empty value, or no
// key at all, gives 30.
TEST_F(StartupTest, ServerTimeoutComesFromTheConfigurationWithThirtySecondsByDefault)
{
    const struct {
        const char* line; // nullptr: no key
        int seconds;
    } cases[] = {{nullptr, 30}, {"ServerTimeout=7", 7}, {"ServerTimeout= 12 ", 12}, {"ServerTimeout=0", 0},
                 {"ServerTimeout=-5", 30}, {"ServerTimeout=abc", 30}, {"ServerTimeout=", 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "none");
        QStringList config = goodConfig();
        if (c.line)
            config.append(QString::fromLatin1(c.line));
        prog.writeConfig(config);
        DialogScript script;
        cancelLogin(script);
        const Outcome out = startUp({});
        EXPECT_EQ(out.error, QString());
        EXPECT_EQ(out.answerTimeout, c.seconds);
    }
}

TEST_F(StartupTest, LowerCaseAccountFindsItsOrganisationAndLogsIn)
{
    db.exec(QStringLiteral("insert into S_USER (NAME, FAM, IM, OT, ORGANIZATION_ID, LOCALID, PASSW) "
                           "values ('DOCTOR', 'Иванов', 'Иван', 'Иванович', 'ORG1', 'D1', 'pw')"));
    // The configuration holds the server account in lower case. The start still finds it, as the
    // missing-account test shows it is looked up upper-cased.
    prog.writeConfig(goodConfig(db.server().user.toLower()));
    // Cleared first, so the check on it passes only if the start sets it.
    pORGANIZATION_ID.clear();
    DialogScript script;
    // Signs in as the DOCTOR row inserted above. Its organisation and local id must become the
    // session's organisation and signer.
    script.on<TfmInputPassw>([](TfmInputPassw* w) {
        w->UserNameEdit->setCurrentText(QStringLiteral("DOCTOR"));
        w->edPassword->setText(QStringLiteral("pw"));
        w->btnOK->click();
    });
    const Outcome out = startUp({});
    EXPECT_EQ(out.error, QString());
    EXPECT_FALSE(out.createError);
    EXPECT_FALSE(out.terminated);
    EXPECT_EQ(out.splashText, QStringLiteral("Версия 1.0.0.1"));
    EXPECT_EQ(pORGANIZATION_ID, QStringLiteral("ORG1"));
    EXPECT_EQ(pUser, QStringLiteral("DOCTOR"));
    EXPECT_EQ(pSIGNER_ID, QStringLiteral("D1"));
}

// main() begins the attachment before the application object exists; the start takes it only
// when the configuration still names the same account, and its failures are the start's.
TEST_F(StartupTest, AttachmentBegunEarlyIsTakenOnlyWithTheConfigurationItWasMadeWith)
{
    setDbVersion(47);
    const QStringList good = goodConfig();
    const QString wrongPassword = QStringLiteral("Password=") + nirt::encodePassword(QStringLiteral("wrong"));
    const struct {
        const char* name;
        QStringList begunWith, startedWith;
        QString version;
        bool refused; // a database error, the splash shown and the login not
    } cases[] = {
        {"same configuration", good, good, QStringLiteral("1.2.4.47"), false},
        {"password mended in between", {good[0], good[1], wrongPassword}, good, QStringLiteral("1.2.4.47"), false},
        {"password spoilt in between", good, {good[0], good[1], wrongPassword}, QStringLiteral("1.2.4.47"), true},
        {"wrong password from the first", {good[0], good[1], wrongPassword}, {good[0], good[1], wrongPassword},
         QStringLiteral("1.2.4.47"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prog.writeConfig(c.begunWith);
        DialogScript script;
        // The login is cancelled only where the start should reach it. Refused cases register no
        // handler and expect the dialog never to run.
        if (!c.refused)
            cancelLogin(script);
        // early.begin reads begunWith, then beforeStart writes startedWith for the creation. A
        // password mended in between succeeds, and one spoilt in between is refused. So the
        // outcome follows the configuration the creation reads, not what the early attachment got.
        const Outcome out = startUp({}, c.version, [&] { prog.writeConfig(c.startedWith); });
        EXPECT_EQ(out.dbError, c.refused) << out.error.toStdString();
        EXPECT_EQ(script.ran(), c.refused ? 0 : 1);
        EXPECT_TRUE(out.splash);
        EXPECT_TRUE(out.createError);
    }
    // The version check is made on the early attachment too.
    prog.writeConfig(good);
    // An empty beforeStart still makes startUp begin the early attachment, so the version refusal
    // here comes through that path.
    const Outcome old = startUp({}, QStringLiteral("1.2.4.46"), [] {});
    EXPECT_EQ(old.error, QStringLiteral("Версия программы (46) старее, чем версия базы данных (47).\r\nОбновите программу."));
}

TEST_F(StartupTest, AccountMissingFromUsersIsNamedInUpperCase)
{
    // With S_USER empty, the account from the configuration cannot be matched to any user.
    db.exec(QStringLiteral("delete from S_USER"));
    prog.writeConfig(goodConfig(db.server().user.toLower()));
    const Outcome out = startUp({});
    // The error names the account upper-cased, though the configuration holds it in lower case.
    EXPECT_EQ(out.error, QStringLiteral("Пользователь ") + db.server().user.toUpper() +
                             QStringLiteral(" не найден в справочнике пользователей!"));
    EXPECT_TRUE(out.createError);
}

TEST_F(StartupTest, FirstRunCreatesConfigurationAsksForPathThenMissesUser)
{
    // The run must start without a configuration file so that the first-run path is taken.
    ASSERT_FALSE(QFileInfo::exists(prog.configPath()));
    QString proposed;
    QString configDuringDialog;
    DialogScript script;
    script.on<TfmDBPath>([&](TfmDBPath* w) {
        proposed = w->cbDBPath->currentText();
        // Captured while the dialog is open. The file must already exist with empty DataBasePath
        // and Password keys.
        configDuringDialog = prog.configText();
        w->btnOK->click();
    });
    const Outcome out = startUp({});
    // The proposed path is NIRT.FDB in the program's bin directory.
    EXPECT_EQ(proposed, prog.binDir() + QStringLiteral("/NIRT.FDB"));
    // Matches a key with an empty value on its own line, allowing a CRLF line end.
    const auto emptyKey = [](const char* key) {
        return QRegularExpression(QStringLiteral("^%1=\\r?$").arg(QLatin1String(key)),
                                  QRegularExpression::MultilineOption);
    };
    EXPECT_TRUE(configDuringDialog.contains(emptyKey("DataBasePath"))) << configDuringDialog.toStdString();
    EXPECT_TRUE(configDuringDialog.contains(emptyKey("Password"))) << configDuringDialog.toStdString();
    // The accepted path is written to the configuration, and the start then fails because User is
    // missing.
    EXPECT_EQ(ReadRegIni({}, QStringLiteral("DataBasePath"), {}), proposed);
    EXPECT_EQ(out.error, missing(prog, QStringLiteral("User")));
    EXPECT_TRUE(out.createError);
}

TEST_F(StartupTest, FirstRunMovesLegacyValuesAndEndsWhenPathIsCancelled)
{
    // The values are written to the older store before any configuration file exists. The first
    // run must carry Password into the new file in its encoded form.
    WriteReg({}, QStringLiteral("Password"), QStringLiteral("abc"));
    WriteReg({}, QStringLiteral("DataBasePath"), QString());
    DialogScript script;
    script.on<TfmDBPath>([](TfmDBPath* w) { w->btnCancel->click(); });
    const Outcome out = startUp({});
    EXPECT_TRUE(prog.configText().contains(QStringLiteral("Password=59574A6A"))) << prog.configText().toStdString();
    // No User line is written, because the older store held no user.
    EXPECT_FALSE(prog.configText().contains(QStringLiteral("User=")));
    EXPECT_EQ(out.error, QString());
    // Cancelling the path dialog ends the program before any splash, with no error raised.
    EXPECT_TRUE(out.terminated);
    EXPECT_FALSE(out.splash);
    EXPECT_TRUE(out.createError);
}

// The prompt is masked and filled with the stored password. The answer is stored exactly,
// surrounding blanks included. A cancelled or blank-only answer keeps the old password.
TEST_F(StartupTest, PasswordModeChangesOnlyOnANonBlankAnswer)
{
    const QStringList config = goodConfig();
    const struct {
        const char* name;
        std::optional<QString> answer;
        QString stored;
    } cases[] = {
        {"confirmed", QStringLiteral(" new pw "), QStringLiteral(" new pw ")},
        {"cancelled", std::nullopt, db.server().password},
        {"blanks only", QStringLiteral("   "), db.server().password},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prog.writeConfig(config);
        ui.shown.clear();
        // One scripted answer per run. nullopt stands for a cancelled input.
        ui.inputs = {c.answer};
        const Outcome out = startUp({QStringLiteral("password")});
        ASSERT_EQ(ui.shown.size(), 1);
        EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Введите пароль для ") + db.server().user);
        EXPECT_EQ(ui.shown[0].text, QStringLiteral("Пароль локального администратора ЛПУ:"));
        EXPECT_EQ(ui.shown[0].value, db.server().password);
        EXPECT_TRUE(ui.shown[0].masked);
        EXPECT_EQ(ReadRegIni({}, QStringLiteral("Password"), {}), c.stored);
        // The password mode always asks to end the program, without showing the splash.
        EXPECT_TRUE(out.terminated);
        EXPECT_TRUE(out.createError);
        EXPECT_FALSE(out.splash);
    }
}

TEST_F(StartupTest, PathModeShowsTheStoredPathAndStoresTheAcceptedOne)
{
    prog.writeConfig(goodConfig());
    QString shown;
    DialogScript script;
    script.on<TfmDBPath>([&](TfmDBPath* w) {
        shown = w->cbDBPath->currentText();
        // The path is set with blanks around it, and the stored value must be trimmed.
        w->cbDBPath->setEditText(QStringLiteral("  server:/data/other.fdb "));
        w->btnOK->click();
    });
    const Outcome out = startUp({QStringLiteral("DbPath")});
    // The dialog opens on the path already held in the configuration.
    EXPECT_EQ(shown, db.path());
    EXPECT_EQ(ReadRegIni({}, QStringLiteral("DataBasePath"), {}), QStringLiteral("server:/data/other.fdb"));
    // The path mode ends the program after storing, without the splash.
    EXPECT_TRUE(out.terminated);
    EXPECT_TRUE(out.createError);
    EXPECT_FALSE(out.splash);
}
