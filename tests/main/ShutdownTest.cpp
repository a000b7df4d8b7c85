// The program in a child process, attached to a test database and showing its login window,
// told to end the way a session logging out does: by a signal, by its display going away, or
// both. It must end by itself within a short time and release the database.
#include "TestDatabase.h"
#include "app/Config.h"
#include "store/Query.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

using namespace nirt;

namespace {

// The time allowed for each process to end after it is told to.
constexpr int kEndWithinMs = 30000;

class ShutdownTest : public ::testing::Test {
protected:
    test::TestDatabase db;
    QTemporaryDir dir;
    QProcess program;
    QProcess xvfb;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString exe = dir.filePath(QStringLiteral("NIRT"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(NIRT_BINARY_DIR "/src/NIRT"), exe));
        QFile ini(dir.filePath(QStringLiteral("NIRT.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The password goes in through encodePassword, and the child connects to the test database
        // with these values.
        ini.write(QStringLiteral("[MAIN]\nUser=%1\nPassword=%2\nDataBasePath=%3\n")
                      .arg(db.server().user, encodePassword(db.server().password), db.path())
                      .toUtf8());
    }
    void TearDown() override
    {
        // Any process still running is killed, so a failed test does not leave a program or
        // display behind.
        for (QProcess* p : {&program, &xvfb})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
    }

    // Starts a virtual display and returns its name (":N"), empty when there is none.
    QString startDisplay()
    {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        // No Xvfb on the path gives an empty name, and the display test is then skipped.
        if (server.isEmpty())
            return {};
        // -displayfd 1: the display number is written to standard output once it is ready.
        xvfb.start(server, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1024x768x24")});
        QElapsedTimer t;
        t.start();
        // Waits up to 60 seconds for the first output line, and stops early if Xvfb exits.
        while (!xvfb.canReadLine() && t.elapsed() < 60000 && xvfb.state() != QProcess::NotRunning)
            xvfb.waitForReadyRead(500);
        const QByteArray number = xvfb.readLine().trimmed();
        // For example, the line "1\n" becomes ":1". No line gives an empty name.
        return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
    }

    void startProgram(const QString& display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NIRT_SETTINGS_DIR"), dir.filePath(QStringLiteral("settings")));
        // With no display, the offscreen platform still lets the login window be created.
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(dir.filePath(QStringLiteral("NIRT")), {});
        ASSERT_TRUE(program.waitForStarted());
    }

    // Attachments of the child process, as the server lists them now.
    int attachments()
    {
        store::Transaction tr(db.dm().Database);
        store::Query q(tr);
        // Counts only the attachments whose remote PID is the child's.
        q.setSql(QStringLiteral("select count(*) from MON$ATTACHMENTS where MON$REMOTE_PID = ?"));
        q.open({program.processId()});
        const int n = q.field(0, 0).asInt();
        // A new transaction on each call makes every count read the monitoring tables afresh.
        tr.commit();
        return n;
    }

    bool waitForAttachments(int wanted)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            if (attachments() == wanted)
                return true;
            // While waiting for an attachment, a child that has already exited can never make one.
            // While waiting for 0, an exited child is the expected case.
            if (wanted > 0 && program.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(100);
        }
        return false;
    }
};

TEST_F(ShutdownTest, TerminationSignalsEndTheProgramAndReleaseTheDatabase)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        startProgram({});
        ASSERT_TRUE(waitForAttachments(1)) << program.readAll().toStdString();
        // Gives the login window time to be running before the signal.
        QThread::msleep(500); // the login window's own event loop is running by now
        ::kill(static_cast<pid_t>(program.processId()), sig);
        ASSERT_TRUE(program.waitForFinished(kEndWithinMs)) << "still running after the signal";
        // NormalExit shows that the program handled the signal and ended itself. The signal's
        // default action would make it a crash exit.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "ended by the signal, not by itself";
        EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
        // Every attachment of the child must be gone once it has ended.
        EXPECT_TRUE(waitForAttachments(0));
    }
}

TEST_F(ShutdownTest, DisplayGoingAwayEndsTheProgramWithOrWithoutASignal)
{
    // Covers the display going away alone, and after SIGTERM has already arrived.
    for (const bool signalFirst : {false, true}) {
        SCOPED_TRACE(signalFirst);
        const QString display = startDisplay();
        // GTEST_SKIP inside the loop skips both passes when there is no display server.
        if (display.isEmpty())
            GTEST_SKIP() << "no virtual display server (Xvfb)";
        startProgram(display);
        ASSERT_TRUE(waitForAttachments(1)) << program.readAll().toStdString();
        QThread::msleep(500);
        if (signalFirst)
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        // Ends the display server, which takes the child's display away.
        xvfb.terminate();
        ASSERT_TRUE(xvfb.waitForFinished(kEndWithinMs));
        ASSERT_TRUE(program.waitForFinished(kEndWithinMs)) << "still running after the display went away";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_TRUE(waitForAttachments(0));
    }
}

} // namespace
