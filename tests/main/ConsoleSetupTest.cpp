// "NIRT DBPATH" and "NIRT PASSWORD" where no window can be shown (a workstation configured over
// ssh): the built program in a child process with no display, the value on standard input.
#include "app/Config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nirt;

namespace {

// Each case rewrites this content first, so no case sees another's result. Only the DataBasePath
// line may change.
const QByteArray kSiteIni = "; the site\n[MAIN]\nUser=SITE\nPassword=\nDataBasePath=old:/db.fdb\n";

struct ProgramRun {
    // Stays -1 unless the process ends normally, so a crash never matches the expected 0 or 1.
    int status = -1;
    QString output;
};

class ConsoleSetupTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The program is copied into the temporary directory, and the NIRT.ini written there sits
        // beside the copy.
        ASSERT_TRUE(QFile::copy(QStringLiteral(NIRT_BINARY_DIR "/src/NIRT"), dir.filePath(QStringLiteral("NIRT"))));
    }

    void writeIni(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readIni(const QString& path)
    {
        QFile f(path);
        // The marker makes a missing file fail the comparison visibly instead of reading as empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    ProgramRun run(const QStringList& args, const QByteArray& input)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // All display variables are removed, QT_QPA_PLATFORM included, so the child has no
        // platform to show a window on.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        // The settings directory is pointed into the temporary folder.
        env.insert(QStringLiteral("NIRT_SETTINGS_DIR"), dir.filePath(QStringLiteral("settings")));
        QProcess p;
        p.setProcessEnvironment(env);
        // Merged channels make r.output hold both standard output and standard error.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(dir.filePath(QStringLiteral("NIRT")), args);
        EXPECT_TRUE(p.waitForStarted());
        p.write(input);
        // Closing the channel gives end of input, so the empty-input cases end instead of waiting.
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(30000));
        ProgramRun r;
        r.output = QString::fromUtf8(p.readAll());
        // A crash maps to -1, not the crash's exit code.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }
};

TEST_F(ConsoleSetupTest, ValueFromStandardInputCheckedLikeTheDialogAndWritten)
{
    struct Case {
        const char* name;
        const char* mode;
        QByteArray input;
        int status;
        const char* message;    // part of the output
        // Only the first line is taken, with its spaces and its "\r" removed. Rejected values must
        // leave the file byte for byte as it was.
        QByteArray dataBasePath; // the line afterwards; empty: unchanged
    } cases[] = {
        {"accepted, trimmed", "dbpath", "  srv/3050:/data/nirt.fdb  \nignored\n", 0,
         "записан в файл", "DataBasePath=srv/3050:/data/nirt.fdb"},
        {"windows path on a server", "DBPATH", "srv:C:\\DB\\NIRT.FDB\r\n", 0, "записан", "DataBasePath=srv:C:\\DB\\NIRT.FDB"},
        {"three colons", "DBPATH", "srv:3050:/data/nirt.fdb\n", 1, "Неправильный путь к базе данных !", {}},
        {"relative", "DBPATH", "nirt.fdb\n", 1, "Неправильный путь к базе данных !", {}},
        {"blank line", "DBPATH", "   \n", 1, "Укажите файл базы данных !", {}},
        {"no input", "DBPATH", "", 1, "не изменен", {}},
        {"blank password", "PASSWORD", "  \n", 1, "Пароль не изменен", {}},
        {"no password", "PASSWORD", "", 1, "Пароль не изменен", {}},
    };
    const QString ini = dir.filePath(QStringLiteral("NIRT.ini"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is restored before every case.
        writeIni(ini, kSiteIni);
        const ProgramRun r = run({QString::fromLatin1(c.mode)}, c.input);
        EXPECT_EQ(r.status, c.status) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(QString::fromUtf8(c.message))) << r.output.toStdString();
        EXPECT_FALSE(r.output.contains(QStringLiteral("Reinstalling"))) << r.output.toStdString();
        QByteArray expected = kSiteIni;
        if (!c.dataBasePath.isEmpty())
            expected.replace("DataBasePath=old:/db.fdb", c.dataBasePath);
        EXPECT_EQ(readIni(ini), expected);
    }
}

TEST_F(ConsoleSetupTest, PasswordIsStoredEncodedThroughTheLinkAndTheMessageNamesTheRealFile)
{
    // As packaged: the program's NIRT.ini is a link to the file an administrator edits.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("etc")));
    const QString target = dir.filePath(QStringLiteral("etc/NIRT.ini"));
    writeIni(target, kSiteIni);
    // NIRT.ini is a link to etc/NIRT.ini, so the write must go through the link.
    ASSERT_TRUE(QFile::link(target, dir.filePath(QStringLiteral("NIRT.ini"))));

    // The trailing space is part of the expected encoded password, so only the line end is
    // dropped, not the surrounding spaces.
    const ProgramRun r = run({QStringLiteral("password")}, "s3cret word \n");
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    // The message names the link's target, and the password itself never appears in the output.
    EXPECT_TRUE(r.output.contains(target)) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("s3cret"))) << r.output.toStdString();
    QByteArray expected = kSiteIni;
    expected.replace("Password=\n", "Password=" + encodePassword(QStringLiteral("s3cret word ")).toLatin1() + "\n");
    EXPECT_EQ(readIni(target), expected);
    // The link is still a link afterwards: the target was written, not replaced by a regular file.
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("NIRT.ini"))).isSymLink());

    // A file that cannot be written is named as the administrator knows it, and nothing is claimed.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("NIRT.ini"))));
    const QString unreachable = dir.filePath(QStringLiteral("gone/NIRT.ini"));
    // The new link points into a directory that does not exist.
    ASSERT_TRUE(QFile::link(unreachable, dir.filePath(QStringLiteral("NIRT.ini"))));
    const ProgramRun failed = run({QStringLiteral("DBPATH")}, "srv:/data/nirt.fdb\n");
    EXPECT_EQ(failed.status, 1);
    // Writing fails with status 1, and the message names the unreachable target path rather than
    // the link.
    EXPECT_TRUE(failed.output.contains(QStringLiteral("Не удается записать файл ") + unreachable))
        << failed.output.toStdString();
}

TEST_F(ConsoleSetupTest, NormalStartWithoutDisplayEndsWithStatusAndReason)
{
    // With no arguments and no display, the program must end with status 1 and give a reason.
    const ProgramRun r = run({}, {});
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("нет графического сеанса"))) << r.output.toStdString();
}

} // namespace
