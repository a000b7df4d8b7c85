/*
 * These tests cover the top-level exception handler and the error log. Database errors whose check
 * constraint has a description in DB_CHECKS become "Ошибка ввода" warning boxes. Other server
 * errors open TfmIBErrDlg and add a timestamped record to ErrorLog.txt. Errors the code treats as
 * a lost connection show a fixed warning followed by the server message and end the process with
 * code 0. The fixture swaps the dialog and the process exit for recorders and points the
 * configuration at a temporary folder, so the log can be read back; TearDown undoes all three.
 * Further tests pin the log's cutting, placement and failure rules, the dialog's details panel,
 * and the table of error names.
 */
#include "FileSizeLimit.h"
#include "Relay.h"
#include "RelayedDatabase.h"
#include "TestDatabase.h"
#include "app/Config.h"
#include "pipeline/ConnectionLoss.h"
#include "pipeline/ErrorLog.h"
#include "pipeline/ErrorReport.h"
#include "pipeline/TfmIBErrDlg.h"
#include "platform/ScriptedUi.h"
#include "store/DbError.h"
#include "store/Script.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

using namespace nirt;
using store::DbError;

namespace {

// Text that opens the lost-connection message box; the server's own message follows it directly.
const QString kLostWarning = QStringLiteral(
    "Отсутствует соединение с сервером! Все несохраненные данные будут потеряны.\r\n\r\nИсходное сообщение об ошибке: ");

// What the error dialog showed.
struct Shown {
    // Filled from lblErrorText, edErNum and meMessageText of the dialog at the moment it would
    // have been shown.
    QString explanation;
    QString number;
    QString message;
};

class ErrorReportTest : public ::testing::Test {
protected:
    // The tests read the message boxes back through ui.shown (caption, text, icon) and
    // ui.messages().
    test::TestDatabase db;
    QTemporaryDir dir;
    ScriptedUi ui;
    QList<Shown> dialogs;
    QList<int> exits;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The log path is derived from the executable's folder (errorLogPath is checked against
        // logPath below), so every log write lands in the temporary folder.
        setExecutablePathForConfig(dir.filePath(QStringLiteral("NIRT")));
        // The dialog is captured instead of being run, so the tests never block on it.
        setErrorDialogShower([this](TfmIBErrDlg& d) {
            dialogs.append({d.lblErrorText->text(), d.edErNum->text(), d.meMessageText->toPlainText()});
        });
        // The exit code is recorded instead of ending the test process.
        setProcessExit([this](int code) { exits.append(code); });
    }
    void TearDown() override
    {
        // The recorders capture this, so they must be cleared before the fixture is destroyed;
        // otherwise later tests would call into a dead fixture.
        setExecutablePathForConfig({});
        setErrorDialogShower({});
        setProcessExit({});
    }

    QString logPath() const { return dir.filePath(QStringLiteral("ErrorLog.txt")); }
    QByteArray log() const
    {
        QFile f(logPath());
        // An absent log reads as empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The error a statement fails with; the transaction stays usable.
    DbError failure(const QString& sql, const QVariantList& params = {})
    {
        // Rolling back after the failure keeps the transaction usable for the test's next
        // statements. When no error comes, the test is failed and a DbError with number 0 is
        // returned only to satisfy the return type.
        try {
            db.exec(sql, params);
        } catch (const DbError& e) {
            db.dm().rollback();
            return e;
        }
        ADD_FAILURE() << "no error from " << sql.toStdString();
        return DbError(0, {});
    }

    void handle(const std::exception& e) { ApplicationEvents1Exception(std::make_exception_ptr(e)); }
    // std::make_exception_ptr copies its argument as type E, so the handler sees the exception's
    // real type, such as DbError or Error.
    template <class E> void handleCopy(const E& e) { ApplicationEvents1Exception(std::make_exception_ptr(e)); }

    void addDocument()
    {
        // Adds the one EMD row, D1, that the TRY_COUNT updates need in order to hit the check. Its
        // DESCRIPTION, "Эпикриз", is read back after a rollback in a later test.
        db.exec(QStringLiteral("insert into EMD (ID, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, "
                               "DESCRIPTION, XML, TEXT) values ('D1', 'L', '1', 'ORG1', 'N', current_timestamp, "
                               "'Эпикриз', ?, ?)"),
                {QByteArray("<x/>"), QByteArray("text")});
    }

    // These reach the test server through a relay, so a test can cut or freeze the line.
    QString relayedPath(quint16 port) const { return test::relayedPath(db, port); }
    QString serverHost() const { return test::serverHost(db); }
    quint16 serverPort() const { return test::serverPort(db); }
};

TEST_F(ErrorReportTest, CheckWithDescriptionIsAnInputErrorAndNotLogged)
{
    addDocument();
    const DbError e = failure(QStringLiteral("update EMD set TRY_COUNT = -1"));
    // The update breaks a check whose description is found through GetCheckError, so the error
    // counts as an input error: one warning box with that description, no dialog, no log file.
    ASSERT_EQ(e.number(), 335544558);
    EXPECT_EQ(GetCheckError(e), QStringLiteral("Число попыток отправки не может быть отрицательным."));
    handleCopy(e);
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Ошибка ввода"));
    EXPECT_EQ(ui.shown[0].text, QStringLiteral("Число попыток отправки не может быть отрицательным."));
    EXPECT_EQ(ui.shown[0].icon, MsgIcon::Warning);
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_FALSE(QFile::exists(logPath()));
}

TEST_F(ErrorReportTest, ConstraintNameWithApostropheIsLookedUp)
{
    db.exec(QStringLiteral("alter table S_KIND add constraint \"CHK_O'NEIL\" check (CNT_SIGNERS < 100)"));
    db.exec(QStringLiteral("insert into DB_CHECKS (NAME, DESCR) values (?, ?)"),
            {QStringLiteral("CHK_O'NEIL"), QStringLiteral("Не больше 99 визирующих.")});
    // The name is matched as a value: an apostrophe in it still finds its row, and a quote-laden
    // string matches nothing.
    EXPECT_EQ(GetCheckByName(QStringLiteral("CHK_O'NEIL")), QStringLiteral("Не больше 99 визирующих."));
    EXPECT_EQ(GetCheckByName(QStringLiteral("' or ''='")), QString());
    handleCopy(failure(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Вид', 100)")));
    ASSERT_EQ(ui.messages(), QStringList{QStringLiteral("Не больше 99 визирующих.")});
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Ошибка ввода"));
}

TEST_F(ErrorReportTest, CheckWithoutDescriptionGoesToTheDialogAndTheLog)
{
    db.exec(QStringLiteral("alter table S_KIND add constraint CHK_KIND_CNT check (CNT_SIGNERS >= 0)"));
    const DbError e = failure(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Вид', -1)"));
    // No DB_CHECKS row names CHK_KIND_CNT, so the handler falls back to the dialog and the log.
    EXPECT_EQ(GetCheckError(e), QString());
    handleCopy(e);
    EXPECT_TRUE(ui.shown.isEmpty());
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].explanation, QStringLiteral("Операция нарушает ограничение контроля."));
    EXPECT_EQ(dialogs[0].number, QStringLiteral("335544558"));
    // The dialog shows the server's message with its CR LF line ends as LF.
    EXPECT_EQ(dialogs[0].message, QString(e.message()).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    const QString logged = QString::fromUtf8(log());
    // A record reads "dd.MM.yyyy hh:mm:ss: EIBError: <message> (<number>)" and ends in CR LF.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d: EIBError: "))
                    .match(logged)
                    .hasMatch())
        << logged.toStdString();
    EXPECT_TRUE(logged.endsWith(e.message() + QStringLiteral(" (335544558)\r\n")));
    EXPECT_TRUE(e.message().contains(QStringLiteral("CHK_KIND_CNT")));
}

TEST_F(ErrorReportTest, FailingConstraintLookupShowsTheOriginalError)
{
    addDocument();
    db.exec(QStringLiteral("drop table DB_CHECKS"));
    const DbError e = failure(QStringLiteral("update EMD set TRY_COUNT = -1"));
    // With DB_CHECKS gone the lookup itself throws, but the handler still reports the first error,
    // not this one.
    EXPECT_THROW(GetCheckError(e), DbError);
    handleCopy(e);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].number, QStringLiteral("335544558"));
    EXPECT_EQ(dialogs[0].explanation, QStringLiteral("Операция нарушает ограничение контроля."));
}

TEST_F(ErrorReportTest, UserExceptionIsExplainedByItsOwnText)
{
    const DbError real = failure(QStringLiteral(
        "execute block as begin exception E_NIRT 'Л1' || ascii_char(10) || 'Л2' || ascii_char(10) || 'Л3'; end"));
    ASSERT_EQ(real.number(), 335544517);
    // The explanation comes from the message. With three plain lines the first is dropped, leaving
    // "L2\r\nL3", and a single line stands alone. The real server text yields the three raised
    // lines joined by CR LF. With dash-prefixed lines, the text after the exception name is taken
    // without its dash and the "At trigger/procedure" lines are dropped. A header with nothing
    // after it falls back to the generic server-error sentence.
    const QPair<QString, QString> cases[] = {
        // message -> explanation
        {QStringLiteral("L1\r\nL2\r\nL3"), QStringLiteral("L2\r\nL3")},
        {QStringLiteral("only line"), QStringLiteral("only line")},
        {real.message(), QStringLiteral("Л1\r\nЛ2\r\nЛ3")},
        {QStringLiteral("exception 7\r\n-E_X\r\n-Default text\r\n-At trigger 'T1' line: 5, col: 3\r\n"
                        "-At procedure 'P' line: 1, col: 1"),
         QStringLiteral("Default text")},
        {QStringLiteral("exception 7\r\n"), QStringLiteral("Сервер БД InterBase вернул ошибку.")},
    };
    for (const auto& [message, expected] : cases) {
        dialogs.clear();
        handleCopy(DbError(335544517, message));
        ASSERT_EQ(dialogs.size(), 1);
        EXPECT_EQ(dialogs[0].explanation, expected) << message.toStdString();
        EXPECT_EQ(dialogs[0].message, QString(message).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    }
}

TEST_F(ErrorReportTest, ExplanationByNumberAndConnectionState)
{
    struct Case {
        // codes holds the numbers that follow the main one. A case with an empty explanation
        // expects the lost-connection path instead of the dialog.
        long number;
        bool withDb;
        QString explanation; // empty: the lost-connection warning and the exit
        std::vector<long> codes = {};
    };
    const Case cases[] = {
        {335544327, true, QStringLiteral("Сервер БД InterBase вернул ошибку.")},
        // a reused statement names its cursor first and the dead connection further down
        {335544436, true, {}, {335544436, 335544856}},
        {335544436, true, {}, {335544436, 335544726}},
        {335544436, true, QStringLiteral("Сервер БД InterBase вернул ошибку."), {335544436}},
        {335544345, true, QStringLiteral("Конфликт блокировок.")},
        {335544741, true, {}},
        {335544721, true, {}},
        {335544726, true, {}},
        {335544727, true, {}},
        {335544856, true, {}},
        // without a connection to lose, a lost connection is explained like any error
        {335544741, false, QStringLiteral("Соединение с базой данных потеряно.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        dialogs.clear();
        exits.clear();
        ui.shown.clear();
        const DbError e(c.number, QStringLiteral("Сообщение сервера\r\nвторая строка"), c.codes);
        // Passing no database turns the lost-connection path off, as the last case shows.
        ShowIBException(e, c.withDb ? &db.dm().Database : nullptr);
        if (c.explanation.isEmpty()) {
            EXPECT_TRUE(dialogs.isEmpty());
            EXPECT_EQ(exits, QList<int>{0});
            ASSERT_EQ(ui.shown.size(), 1);
            EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Ошибка"));
            EXPECT_EQ(ui.shown[0].text, kLostWarning + e.message());
            EXPECT_EQ(ui.shown[0].icon, MsgIcon::Error);
        } else {
            EXPECT_TRUE(exits.isEmpty());
            EXPECT_TRUE(ui.shown.isEmpty());
            ASSERT_EQ(dialogs.size(), 1);
            EXPECT_EQ(dialogs[0].explanation, c.explanation);
            EXPECT_EQ(dialogs[0].number, QString::number(c.number));
        }
    }
    // Every record is logged in UTF-8, the lost connections included.
    const QByteArray text = log();
    // Eleven cases give eleven records, so the lost connections are logged before the process
    // exits. The count is taken over the UTF-8 bytes.
    EXPECT_EQ(text.count(QStringLiteral(": EIBError: Сообщение сервера\r\nвторая строка (").toUtf8()),
              qsizetype(std::size(cases)));
}

// The same loss met on another road while its message is on screen is not told again.
TEST_F(ErrorReportTest, ALossMetAgainWhileItsMessageIsShownIsToldOnce)
{
    const DbError lost(335544721, QStringLiteral("Сеть недоступна"));
    // The nested call made while the box is on screen must neither open a second box nor exit a
    // second time.
    ui.whileShown = [&](const ScriptedUi::Shown&) { ShowIBException(lost, &db.dm().Database); };
    ShowIBException(lost, &db.dm().Database);
    ui.whileShown = {};
    EXPECT_EQ(exits, QList<int>{0});
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_TRUE(ui.shown[0].text.startsWith(kLostWarning));
}

TEST_F(ErrorReportTest, CutNetworkEndsTheProgram)
{
    test::Relay relay(serverHost(), serverPort());
    ASSERT_NE(relay.port(), 0);
    TDM remote;
    remote.Database.setDatabaseName(relayedPath(relay.port()));
    remote.Database.setUserName(db.server().user);
    remote.Database.setPassword(db.server().password);
    remote.Transaction.start();
    remote.qWork.setSql(QStringLiteral("select count(*) from EMD"));
    remote.qWork.open();

    // After the cut, the first call fails with 335544726 and every later one with 335544727. Even
    // the commit fails, so nothing on this connection still works.
    relay.cut();
    QList<long> numbers;
    std::exception_ptr first;
    for (int i = 0; i < 2; ++i) {
        try {
            remote.qWork.open();
        } catch (const DbError& e) {
            numbers.append(e.number());
            if (!first)
                first = std::current_exception();
        }
    }
    ASSERT_EQ(numbers.size(), 2);
    EXPECT_EQ(numbers[0], 335544726); // reading the answer
    EXPECT_EQ(numbers[1], 335544727); // every later call
    EXPECT_THROW(remote.Transaction.commitRetaining(), DbError);

    TDM* const own = DM;
    // DM points at the broken data module only while the handler runs and is restored at once, so
    // the fixture's own connection is used again afterwards.
    DM = &remote;
    ApplicationEvents1Exception(first);
    DM = own;
    EXPECT_EQ(exits, QList<int>{0});
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_TRUE(ui.shown[0].text.startsWith(kLostWarning));
    EXPECT_TRUE(dialogs.isEmpty());
}

TEST_F(ErrorReportTest, AttachmentEndedByTheAdministratorEndsTheProgram)
{
    // The fixture's own attachment id, deleted from MON$ATTACHMENTS over a second connection,
    // which ends that attachment on the server.
    const QString id = db.scalar(QStringLiteral("select current_connection from rdb$database"));
    store::Database admin;
    admin.setDatabaseName(db.path());
    admin.setUserName(db.server().user);
    admin.setPassword(db.server().password);
    admin.open();
    {
        store::Transaction tr(admin);
        store::Query q(tr);
        q.setSql(QStringLiteral("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = ?"));
        q.execute({id.toLongLong()});
        tr.commit();
    }
    std::exception_ptr lost;
    long number = 0;
    try {
        db.scalar(QStringLiteral("select 1 from rdb$database"));
    } catch (const DbError& e) {
        number = e.number();
        lost = std::current_exception();
    }
    // A statement on the ended attachment fails with 335544856, which the handler treats as a lost
    // connection.
    EXPECT_EQ(number, 335544856);
    ASSERT_TRUE(lost);
    ApplicationEvents1Exception(lost);
    EXPECT_EQ(exits, QList<int>{0});
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].icon, MsgIcon::Error);
    EXPECT_TRUE(dialogs.isEmpty());

    // The fixture cannot drop a database through a dead attachment; the second one can.
    db.dm().Database.close();
    store::dropDatabase(admin);
}

// The first action after the drop, on statements prepared and opened before it.
TEST_F(ErrorReportTest, FirstFailureAfterTheAttachmentWasEndedEndsTheProgram)
{
    // Three kinds of first action after the attachment is ended: reopening a query, running a
    // prepared statement, and committing.
    const std::function<void(TDM&)> actions[] = {
        [](TDM& dm) { dm.qWork.open(); },
        [](TDM& dm) { dm.IBSQL1.execute({QStringLiteral("D1")}); },
        [](TDM& dm) { dm.commit(); },
    };
    for (size_t i = 0; i < std::size(actions); ++i) {
        SCOPED_TRACE(i);
        exits.clear();
        ui.shown.clear();
        // Each round builds a fresh data module with a query open, an update executed and its own
        // connection id read, so every action finds its statements already prepared.
        TDM remote;
        remote.Database.setDatabaseName(db.path());
        remote.Database.setUserName(db.server().user);
        remote.Database.setPassword(db.server().password);
        remote.Transaction.start();
        remote.qWork.setSql(QStringLiteral("select ID from EMD"));
        remote.qWork.open();
        remote.IBSQL1.setSql(QStringLiteral("update EMD set TRY_COUNT = 0 where ID = ?"));
        remote.IBSQL1.execute({QStringLiteral("D1")});
        remote.qExec.setSql(QStringLiteral("select current_connection from rdb$database"));
        remote.qExec.open();
        const qint64 id = remote.qExec.field(0, 0).asInt64();

        {
            // A transaction of its own: the monitoring tables are a snapshot per transaction.
            store::Transaction tr(db.dm().Database);
            store::Query kill(tr);
            kill.setSql(QStringLiteral("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = ?"));
            // Exactly one row is deleted, the remote attachment itself.
            ASSERT_EQ(kill.execute({id}), 1u);
            tr.commit();
        }
        std::exception_ptr first;
        try {
            actions[i](remote);
        } catch (const DbError&) {
            first = std::current_exception();
        }
        ASSERT_TRUE(first);
        TDM* const own = DM;
        DM = &remote;
        ApplicationEvents1Exception(first);
        DM = own;
        EXPECT_EQ(exits, QList<int>{0});
        ASSERT_EQ(ui.shown.size(), 1);
        EXPECT_TRUE(ui.shown[0].text.startsWith(kLostWarning)) << ui.shown[0].text.toStdString();
        EXPECT_TRUE(dialogs.isEmpty());
    }
}

TEST_F(ErrorReportTest, SilentNetworkEndsTheProgramAfterTheSetTime)
{
    addDocument();
    auto relay = std::make_unique<test::Relay>(serverHost(), serverPort());
    ASSERT_NE(relay->port(), 0);
    TDM remote;
    remote.Database.setDatabaseName(relayedPath(relay->port()));
    remote.Database.setUserName(db.server().user);
    remote.Database.setPassword(db.server().password);
    // The connection gives up when no answer comes within 2 units of the set timeout, instead of
    // waiting forever on a frozen line.
    remote.Database.setAnswerTimeout(2);
    remote.Transaction.start();
    // An uncommitted change on D1, so the end of the test can show that the server rolled it back.
    remote.IBSQL1.setSql(QStringLiteral("update EMD set DESCRIPTION = 'half' where ID = 'D1'"));
    EXPECT_EQ(remote.IBSQL1.execute(), 1u);
    remote.qWork.setSql(QStringLiteral("select count(*) from EMD"));
    remote.qWork.open();
    EXPECT_FALSE(remote.Database.silenced());

    relay->freeze(); // no answer, and no end is told
    std::exception_ptr failure;
    try {
        remote.qWork.open();
    } catch (const DbError&) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    // silenced() reports that the failure came from the timeout, and the handler treats it as a
    // lost connection.
    EXPECT_TRUE(remote.Database.silenced());
    TDM* const own = DM;
    DM = &remote;
    ApplicationEvents1Exception(failure);
    DM = own;
    EXPECT_EQ(exits, QList<int>{0});
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_TRUE(ui.shown[0].text.startsWith(kLostWarning));
    EXPECT_TRUE(dialogs.isEmpty());

    // Once the server sees the line go, the change that was never committed is gone.
    relay.reset();
    EXPECT_EQ(db.scalar(QStringLiteral("select DESCRIPTION from EMD where ID = 'D1'")), QStringLiteral("Эпикриз"));
}

TEST_F(ErrorReportTest, OtherErrorsArePlainBoxesAndNotLogged)
{
    handleCopy(Error(QStringLiteral("Документ уже подписан.")));
    handleCopy(std::runtime_error("plain failure"));
    // A thrown int has no text of its own; it still gets the same warning box with the "Ошибка"
    // caption.
    ApplicationEvents1Exception(std::make_exception_ptr(42));
    ASSERT_EQ(ui.shown.size(), 3);
    for (const auto& s : ui.shown) {
        EXPECT_EQ(s.caption, QStringLiteral("Ошибка"));
        EXPECT_EQ(s.icon, MsgIcon::Warning);
    }
    EXPECT_EQ(ui.shown[0].text, QStringLiteral("Документ уже подписан."));
    EXPECT_EQ(ui.shown[1].text, QStringLiteral("plain failure"));
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_FALSE(QFile::exists(logPath()));
}

TEST_F(ErrorReportTest, UnwritableLogStillShowsTheError)
{
    // A folder named ErrorLog.txt makes the write fail with Error, but the dialog must still
    // appear.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("ErrorLog.txt")));
    EXPECT_THROW(WriteErrorLog(QStringLiteral("x")), Error);
    handleCopy(DbError(335544345, QStringLiteral("lock conflict on no wait transaction")));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].explanation, QStringLiteral("Конфликт блокировок."));
}

// An installed program's folder is not writable by its users: each logs in his own data folder.
TEST_F(ErrorReportTest, LogGoesToTheUsersDataFolderWhenTheProgramsFolderIsNotWritable)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QString own = home.filePath(QStringLiteral("NIRT/ErrorLog.txt"));

    // While the executable's folder is writable, the log stays next to it.
    EXPECT_EQ(errorLogPath(), logPath());

    // root may write anywhere, so a folder that is missing stands for one it may not write to.
    const QString readOnly = dir.filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    // Owner read and execute only. If the folder is still writable (as for root), a missing folder
    // is used instead.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString notWritable = QFileInfo(readOnly).isWritable() ? dir.filePath(QStringLiteral("missing")) : readOnly;
    setExecutablePathForConfig(QDir(notWritable).filePath(QStringLiteral("NIRT")));
    // When the program's folder cannot be written, the log goes to NIRT/ErrorLog.txt under
    // XDG_DATA_HOME.
    EXPECT_EQ(errorLogPath(), own);
    handleCopy(DbError(335544345, QStringLiteral("lock conflict on no wait transaction")));
    QFile f(own);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("EIBError: lock conflict on no wait transaction (335544345)"));
    EXPECT_FALSE(QFileInfo::exists(QDir(notWritable).filePath(QStringLiteral("ErrorLog.txt"))));

    // Write permission is restored so that QTemporaryDir can remove the folder, and XDG_DATA_HOME
    // is put back or unset as it was.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
}

// A full disk: the record, or the cut of a long log, fails whole; the log is as it was and the
// error is still explained.
TEST_F(ErrorReportTest, FullDiskLeavesTheLogAsItWasAndStillShowsTheError)
{
    // For 1000 bytes no cut is due, and the limit of size + 10 leaves too little room for a
    // 100-character record. For 100001 bytes a cut is due, and the 20000-byte limit is smaller
    // than the 50000 bytes the cut keeps.
    for (const qsizetype size : {qsizetype(1000), qsizetype(100001)}) {
        SCOPED_TRACE(size);
        QByteArray before(size - 2, 'a');
        before += "\r\n";
        SaveSringToFile(before, logPath());
        dialogs.clear();
        {
            // Room for a few bytes more than the log holds, or for less than its kept part.
            const test::FileSizeLimit full(size > 100000 ? 20000 : size + 10);
            EXPECT_THROW(WriteErrorLog(QString(100, QLatin1Char('x'))), Error);
            handleCopy(DbError(335544345, QStringLiteral("lock conflict on no wait transaction")));
        }
        // The log is unchanged byte for byte, and no other file is left in the folder.
        EXPECT_EQ(log(), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("ErrorLog.txt")});
        ASSERT_EQ(dialogs.size(), 1);
        EXPECT_EQ(dialogs[0].explanation, QStringLiteral("Конфликт блокировок."));
    }
}

TEST_F(ErrorReportTest, LogIsCutToItsNewest50000BytesAtARecordBoundary)
{
    struct Case {
        qsizetype size;   // bytes before the record
        qsizetype crlfAt; // position of a CR LF within the last 50000 bytes, -1 for none
        qsizetype keptFrom;
    };
    // Logs over 100000 bytes are cut to their last 50000, starting after a CR LF only when both
    // bytes lie within the first 100 bytes of that window. A CR at 40 keeps from 42, and a CR at
    // 98 keeps from 100. A CR at 99 has its LF at 100, outside those bytes, so the whole window is
    // kept, as it is when there is no CR LF at all.
    const Case cases[] = {
        {100001, 40, 42}, {100001, 0, 2}, {100001, 98, 100}, {100001, 99, 0}, {100001, -1, 0},
        {100000, 40, -1}, // not larger than 100000: left whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.crlfAt);
        QByteArray before(c.size, 'a');
        for (qsizetype i = 0; i < c.size; i += 1000)
            before[i] = 'b';
        if (c.crlfAt >= 0) {
            before[c.size - 50000 + c.crlfAt] = '\r';
            before[c.size - 50000 + c.crlfAt + 1] = '\n';
        }
        SaveSringToFile(before, logPath());
        WriteErrorLog(QStringLiteral("запись"));
        const QByteArray expected =
            (c.keptFrom < 0 ? before : before.right(50000).mid(c.keptFrom)) + QStringLiteral("запись\r\n").toUtf8();
        EXPECT_EQ(LoadStringFromFile(logPath()), expected);
    }
    // Loading a file that does not exist throws instead of returning empty.
    EXPECT_THROW(LoadStringFromFile(dir.filePath(QStringLiteral("missing"))), Error);
}

TEST_F(ErrorReportTest, LogIsUtf8AndCutAtACharacterBoundary)
{
    struct Case {
        const char* filler; // repeated to 100000 bytes and more
        qsizetype tail;     // bytes of the last character the cut leaves at the start
    };
    // "я" takes two bytes in UTF-8 and "€" takes three. tail is how many continuation bytes the
    // cut has to skip.
    const Case cases[] = {{"я", 1}, {"€", 1}, {"€", 2}, {"я", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filler << " " << c.tail);
        const QByteArray one(c.filler);
        QByteArray before = one.repeated(100000 / one.size() + 1);
        // Make the 50000th byte from the end the given tail of a character.
        while ((before.size() - 50000) % one.size() != (c.tail ? one.size() - c.tail : 0))
            before.append('a');
        SaveSringToFile(before, logPath());
        WriteErrorLog(QStringLiteral("Ошибка: нет связи"));
        const QByteArray after = LoadStringFromFile(logPath());
        EXPECT_EQ(after, before.right(50000 - c.tail) + QByteArray("Ошибка: нет связи\r\n"));
        // The bound uses sizeof, which counts the record's UTF-8 bytes plus the terminating zero.
        EXPECT_LE(after.size(), 50000 + qsizetype(sizeof("Ошибка: нет связи\r\n")));
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8(after);
        // A cut inside a character would leave an invalid UTF-8 sequence at the start of the log.
        EXPECT_FALSE(utf8.hasError());
        EXPECT_TRUE(text.endsWith(QStringLiteral("Ошибка: нет связи\r\n")));
    }
}

TEST(ErrorDialog, DetailsToggle)
{
    TfmIBErrDlg dlg;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Ошибка сервера БД FireBird"));
    EXPECT_TRUE(dlg.btnOK->isDefault());
    EXPECT_TRUE(dlg.lblErrorText->wordWrap());
    EXPECT_TRUE(dlg.edErNum->isReadOnly());
    EXPECT_TRUE(dlg.meMessageText->isReadOnly());
    ASSERT_GT(dlg.DetailsHeight, 0);
    // Collapsed, the dialog is exactly as tall as BasicPanel. Each click on DetailsBtn adds or
    // removes DetailsHeight, flips the button's arrows, and enables or disables DetailsPanel.
    const int basic = dlg.BasicPanel->height();

    EXPECT_FALSE(dlg.Details);
    EXPECT_EQ(dlg.DetailsBtn->text(), QStringLiteral("&Сведения >>"));
    EXPECT_EQ(dlg.height(), basic);
    EXPECT_FALSE(dlg.DetailsPanel->isEnabled());

    dlg.DetailsBtn->click();
    EXPECT_TRUE(dlg.Details);
    EXPECT_EQ(dlg.DetailsBtn->text(), QStringLiteral("<< &Сведения"));
    EXPECT_EQ(dlg.DetailsPanel->height(), dlg.DetailsHeight);
    EXPECT_EQ(dlg.height(), basic + dlg.DetailsHeight);
    EXPECT_TRUE(dlg.DetailsPanel->isEnabled());
    EXPECT_TRUE(dlg.DetailsPanel->isVisible());

    dlg.DetailsBtn->click();
    EXPECT_FALSE(dlg.Details);
    EXPECT_EQ(dlg.height(), basic);
    EXPECT_FALSE(dlg.DetailsPanel->isEnabled());

    dlg.btnOK->click();
    EXPECT_FALSE(dlg.isVisible());
}

TEST(ErrorDialog, ALongExplanationIsNotCut)
{
    TfmIBErrDlg dlg;
    dlg.show();
    const int basic = dlg.BasicPanel->height();
    QStringList lines;
    for (int i = 0; i < 20; ++i)
        lines.append(QStringLiteral("Строка %1 сообщения, поднятого триггером базы данных.").arg(i));
    // Twenty CR LF-separated lines, far more than the panel's first height holds.
    dlg.setExplanation(lines.join(QStringLiteral("\r\n")));
    EXPECT_GT(dlg.BasicPanel->height(), basic);
    // The label gets at least the height it needs at its width, so no line is hidden.
    EXPECT_GE(dlg.lblErrorText->height(), dlg.lblErrorText->heightForWidth(dlg.lblErrorText->width()));
    EXPECT_EQ(dlg.height(), dlg.BasicPanel->height());
    dlg.DetailsBtn->click();
    // The details panel still adds exactly DetailsHeight on top of the grown panel.
    EXPECT_EQ(dlg.height(), dlg.BasicPanel->height() + dlg.DetailsHeight);
}

QList<long> numbersOfTheTable()
{
    const char* ranges =
        "335544321-335544326 335544328 335544329 335544333-335544337 335544339-335544342 335544344-335544362 "
        "335544365 335544373 335544375 335544378-335544381 335544383-335544387 335544389 335544391-335544406 "
        "335544414-335544417 335544422-335544424 335544427-335544430 335544432 335544434 335544435 335544438 "
        "335544439 335544441-335544444 335544446 335544451-335544455 335544460-335544466 335544469-335544477 "
        "335544481 335544482 335544485 335544486 335544488-335544496 335544499-335544502 335544505-335544512 "
        "335544515 335544516 335544519-335544522 335544528-335544530 335544544 335544547 335544553 335544557 "
        "335544558 335544560 335544563-335544565 335544569-335544582 335544584 335544586-335544593 335544595 "
        "335544596 335544598 335544599 335544604 335544606 335544608 335544612-335544623 335544625 335544628 "
        "335544629 335544631 335544632 335544634-335544636 335544641 335544646-335544651 335544653-335544657 "
        "335544661-335544669 335544673-335544678 335544680 335544686 335544687 335544689-335544693 "
        "335544697-335544701 335544704-335544706 335544708 335544709 335544711-335544714 335544716-335544729 "
        "335544732-335544745 335544747-335544756 335544763 335544786 335544787 335544789 335544793 335741039 "
        "336068812-336068818 336330754 336331015-336331018";
    QList<long> out;
    // Each space-separated part is either one number or an inclusive "from-to" range; a single
    // number sets to equal from.
    for (const QString& part : QString::fromLatin1(ranges).split(QLatin1Char(' '))) {
        const long from = part.section(QLatin1Char('-'), 0, 0).toLong();
        const long to = part.contains(QLatin1Char('-')) ? part.section(QLatin1Char('-'), 1, 1).toLong() : from;
        for (long n = from; n <= to; ++n)
            out.append(n);
    }
    return out;
}

TEST(ErrorNames, TableHoldsExactlyTheListedNumbers)
{
    const QList<long> expected = numbersOfTheTable();
    // The 305 numbers have 287 distinct names. The 18 repeats are exactly those of the five shared
    // sentences below: their 23 numbers in 5 groups give 23 − 5 = 18.
    ASSERT_EQ(expected.size(), 305);
    // errorNameNumbers must list the same numbers in the same ascending order as the ranges.
    EXPECT_EQ(errorNameNumbers(), expected);
    QSet<QString> distinct;
    for (const long n : expected) {
        EXPECT_FALSE(GetErrorName(n).isEmpty()) << n;
        distinct.insert(GetErrorName(n));
    }
    EXPECT_EQ(distinct.size(), 287);
    // A number missing from the table, and zero, get an empty name.
    EXPECT_EQ(GetErrorName(335544327), QString());
    EXPECT_EQ(GetErrorName(0), QString());
}

TEST(ErrorNames, TellingRowsAndSharedSentences)
{
    const QPair<long, const char*> telling[] = {
        {335544321, "Арифметическая ошибка, переполнение числа или урезание строки."},
        {335544336, "Эта запись редактируется другим пользователем."},
        {335544344, "Ошибка ввода/вывода при операции с файлом."},
        {335544345, "Конфликт блокировок."},
        {335544347, "Недопустимое значение поля."},
        {335544349, "Попытка запомнить дублирующее значение (для уникального индекса)."},
        {335544352, "Нет разрешения доступа."},
        {335544375, "База данных недоступна."},
        {335544451, "Ваша попытка изменения конфликтует с изменением другого пользователя."},
        {335544466, "Нарушение ссылочной целостности !\rВозможно Вы пытаетесь удалить запись, на которую имеются ссылки."},
        {335544472, "Такие имя и пароль не определены. Возможно Вы их неправильно набрали."},
        {335544506, "Идет отключение базы данных администратором. Закройте программу."},
        {335544510, "Задержка блокировки на транзакции с ожиданием."},
        {335544528, "База данных отключена администратором."},
        {335544558, "Операция нарушает ограничение контроля."},
        {335544569, "Ошибка динамического SQL."},
        {335544578, "Неизвестное поле."},
        {335544580, "Таблица неизвестна."},
        {335544665, "Дубликат записи."},
        {335544689, "Ошибка InterBase."},
        {335544721, "Не удается выполнить сетевой запрос к серверу."},
        {335544741, "Соединение с базой данных потеряно."},
    };
    // Rows whose sentences must match exactly, including the lone CR inside the entry for
    // 335544466.
    for (const auto& [n, text] : telling)
        EXPECT_EQ(GetErrorName(n), QString::fromUtf8(text)) << n;

    const QPair<const char*, QList<long>> shared[] = {
        {"Внутренняя ошибка.",
         {335544384, 335544385, 335544387, 335544392, 335544397, 335544398, 335544399, 335544400, 335544401,
          335544402, 335544416, 335544417, 335544422, 335544423, 335544579}},
        {"Неправильный индекс (ключ) базы данных.", {335544322, 335544354}},
        {"Возможность не поддерживается.", {335544378, 335544763}},
        {"База данных повреждена.", {335544404, 335544415}},
        {"Символ неизвестен.", {335544612, 335544634}},
    };
    for (const auto& [text, numbers] : shared) {
        QList<long> holders;
        for (const long n : errorNameNumbers())
            if (GetErrorName(n) == QString::fromUtf8(text))
                holders.append(n);
        // The holders are collected in table order and must equal the list exactly, so no other
        // number shares these sentences.
        EXPECT_EQ(holders, numbers) << text;
    }
}

} // namespace

namespace {

// The log holds the server's messages, names of tables and values: it is the user's alone, and
// a link put in its place (by anyone who can write the folder) is never followed.
TEST_F(ErrorReportTest, TheLogIsPrivateAndALinkInItsPlaceIsRefusedAndTold)
{
    // Once written, the log has mode 0600. lstat inspects the path itself rather than anything it
    // points to.
    WriteErrorLog(QStringLiteral("первая"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(logPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(QFile::remove(logPath()));

    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "a link to nothing" : "a link to a file");
        const QString target = dir.filePath(dangling ? QStringLiteral("absent") : QStringLiteral("victim"));
        if (!dangling) {
            QFile v(target);
            ASSERT_TRUE(v.open(QIODevice::WriteOnly));
            v.write("keep");
        }
        ASSERT_TRUE(QFile::link(target, logPath()));
        // Both a link to an existing file and a link to nothing are refused with LogRefused before
        // any write.
        EXPECT_THROW(WriteErrorLog(QStringLiteral("x")), LogRefused);

        ui.shown.clear();
        dialogs.clear();
        handleCopy(DbError(335544345, QStringLiteral("lock conflict on no wait transaction")));
        // The dialog for the error itself comes first; the message box naming the log path and the
        // link follows it.
        ASSERT_EQ(dialogs.size(), 1) << "the error itself first";
        ASSERT_EQ(ui.shown.size(), 1);
        EXPECT_EQ(ui.shown[0].text, QStringLiteral("Журнал ошибок ") + logPath()
                                        + QStringLiteral(" не записан: на его месте символическая ссылка. Удалите ее."));
        // The link is never written through: the missing target stays missing and the existing one
        // still holds "keep".
        if (dangling) {
            EXPECT_FALSE(QFileInfo::exists(target));
        } else {
            QFile v(target);
            ASSERT_TRUE(v.open(QIODevice::ReadOnly));
            EXPECT_EQ(v.readAll(), QByteArray("keep"));
        }
        // The link is removed so that the next round can place a new one.
        ASSERT_TRUE(QFile::remove(logPath()));
    }
}

} // namespace
