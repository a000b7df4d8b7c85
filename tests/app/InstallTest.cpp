// The installation into a scratch folder with a scratch desktop: what is copied, what the
// configuration and the desktop entry hold, re-installing, and a copy that fails.
#include "AppTestSupport.h"
#include "app/Config.h"
#include "app/Install.h"
#include "app/TfmInstall.h"
#include "platform/ScriptedUi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace nirt::test;

namespace {

// The parent folders are created first so that nested paths such as "sub/inner.txt" can be
// written. A failed ASSERT here returns only from this helper. The executable flag adds the owner
// execute bit, so later checks can see whether the bit survives the copy.
void writeFile(const QString& path, const QByteArray& data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, so a comparison against the expected
    // content fails instead of throwing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString iniValue(const QString& file, const QString& key)
{
    // The keys are read from the MAIN group, the group in which the installed NIRT.ini is expected
    // to hold them.
    QSettings s(file, QSettings::IniFormat);
    return s.value(QStringLiteral("MAIN/") + key).toString();
}

// Every path lives inside a temporary directory that is removed with the fixture. The target
// folder name contains a space and Cyrillic letters, so the install, the confirmation text and the
// desktop entry are exercised with such names.
class InstallTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    nirt::ScriptedUi ui;
    QString source = tmp.path() + QStringLiteral("/media");
    QString target = tmp.path() + QStringLiteral("/home/PELMAR/my НИРТ");
    QString desktop = tmp.path() + QStringLiteral("/Desktop");

    // The running program is the executable "setup" in the source folder. The Windows installer,
    // the hidden file and the subfolder sit beside it so that the first test can show they are not
    // copied. helper.sh carries the execute bit.
    void SetUp() override
    {
        // The running program is "setup" beside the files it brings along.
        writeFile(source + QStringLiteral("/setup"), "program v1", true);
        writeFile(source + QStringLiteral("/SETUP.EXE"), "windows installer");
        writeFile(source + QStringLiteral("/readme.txt"), "read me");
        writeFile(source + QStringLiteral("/Отчет по ЛПУ и видам документов.xlsx"), "template");
        writeFile(source + QStringLiteral("/helper.sh"), "#!/bin/sh\n", true);
        writeFile(source + QStringLiteral("/.hidden"), "hidden");
        writeFile(source + QStringLiteral("/sub/inner.txt"), "inner");
    }

    // The request is built from the target folder, user, password, the path of the running program
    // and the desktop folder. Tests that need a different user or folder change only that part.
    InstallRequest request(const QString& user = QStringLiteral("SITE"), const QString& pw = QStringLiteral("abc"))
    {
        return {target, user, pw, source + QStringLiteral("/setup"), desktop};
    }
};

} // namespace

TEST_F(InstallTest, CopiesTheProgramItsFilesConfigurationAndDesktopEntry)
{
    // The expected listing includes hidden entries and is sorted by name, ignoring case. The
    // program is copied under the name NIRT, NIRT.ini is added, and SETUP.EXE, ".hidden" and "sub"
    // are left out.
    ASSERT_TRUE(InstallProgram(request()));

    QDir installed(target);
    EXPECT_EQ(installed.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name | QDir::IgnoreCase),
              (QStringList{QStringLiteral("helper.sh"), QStringLiteral("NIRT"), QStringLiteral("NIRT.ini"),
                           QStringLiteral("readme.txt"), QStringLiteral("Отчет по ЛПУ и видам документов.xlsx")}));
    EXPECT_EQ(readFile(target + QStringLiteral("/NIRT")), QByteArray("program v1"));
    const QFileInfo program(target + QStringLiteral("/NIRT"));
    EXPECT_TRUE(program.isExecutable());
    // The copied program is executable and readable by others, while readme.txt gains no execute
    // bit and helper.sh keeps its own.
    EXPECT_TRUE(program.permissions() & QFileDevice::ReadOther);
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/readme.txt")).isExecutable());
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/helper.sh")).isExecutable());

    const QString ini = target + QStringLiteral("/NIRT.ini");
    EXPECT_EQ(iniValue(ini, QStringLiteral("User")), QStringLiteral("SITE"));
    // The password is stored in its encoded form rather than as the typed "abc". A fresh install
    // writes no DataBasePath key.
    EXPECT_EQ(iniValue(ini, QStringLiteral("Password")), QStringLiteral("59574A6A"));
    EXPECT_FALSE(readFile(ini).contains("DataBasePath"));

    const QString entry = QString::fromUtf8(readFile(desktop + QStringLiteral("/НИРТ.desktop")));
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // Exec wraps the program path in double quotes, and Path holds the folder as written.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"") + target + QStringLiteral("/NIRT\"\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nPath=") + target + QStringLiteral("\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nComment=НИРТ\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nName=НИРТ\n")));

    // A successful install ends with exactly one information message.
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("НИРТ"));
    EXPECT_EQ(ui.shown[0].text, QStringLiteral("Установка успешно завершена."));
    EXPECT_EQ(ui.shown[0].icon, nirt::MsgIcon::Information);
}

// The first install is followed by writing DataBasePath into the installed NIRT.ini and changing
// the source program to v2. Cancel at the warning returns false and leaves the program and user as
// they were. OK replaces the program, user and password, while the extra key written between the
// installs survives.
TEST_F(InstallTest, ReinstallAsksAndKeepsOtherConfigurationKeys)
{
    ASSERT_TRUE(InstallProgram(request()));
    WriteRegIni({}, QStringLiteral("DataBasePath"), QStringLiteral("server:/data/nirt.fdb"),
                target + QStringLiteral("/NIRT.ini"));
    writeFile(source + QStringLiteral("/setup"), "program v2", true);
    ui.shown.clear();

    ui.answers = {nirt::Answer::Cancel};
    EXPECT_FALSE(InstallProgram(request(QStringLiteral("OTHER"), QStringLiteral("x"))));
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Подтверждение"));
    EXPECT_EQ(ui.shown[0].icon, nirt::MsgIcon::Warning);
    EXPECT_EQ(ui.shown[0].buttons, nirt::Buttons::OkCancel);
    // The folder is quoted with a trailing "/", and the question follows on a new line after a CR
    // LF.
    EXPECT_EQ(ui.shown[0].text, QStringLiteral("Программа уже установлена в папке \"") + target +
                                    QStringLiteral("/\"!\r\nУстановить ее заново?"));
    EXPECT_EQ(readFile(target + QStringLiteral("/NIRT")), QByteArray("program v1"));
    EXPECT_EQ(iniValue(target + QStringLiteral("/NIRT.ini"), QStringLiteral("User")), QStringLiteral("SITE"));

    ui.answers = {nirt::Answer::Ok};
    EXPECT_TRUE(InstallProgram(request(QStringLiteral("OTHER"), QStringLiteral("x"))));
    const QString ini = target + QStringLiteral("/NIRT.ini");
    EXPECT_EQ(readFile(target + QStringLiteral("/NIRT")), QByteArray("program v2"));
    EXPECT_EQ(iniValue(ini, QStringLiteral("User")), QStringLiteral("OTHER"));
    EXPECT_EQ(iniValue(ini, QStringLiteral("Password")), nirt::encodePassword(QStringLiteral("x")));
    EXPECT_EQ(iniValue(ini, QStringLiteral("DataBasePath")), QStringLiteral("server:/data/nirt.fdb"));
}

// Here the running program is the installed NIRT and the target is its own folder. The copy over
// itself must keep the content "program v1" and the execute bit, and files it does not bring, such
// as notes.txt, stay.
TEST_F(InstallTest, InstallingAgainFromTheInstalledFolderKeepsTheProgram)
{
    ASSERT_TRUE(InstallProgram(request()));
    writeFile(target + QStringLiteral("/notes.txt"), "kept");
    ui.answers = {nirt::Answer::Ok};
    // "NIRT SETUP" started from the installation itself, into the same folder.
    EXPECT_TRUE(InstallProgram({target, QStringLiteral("SITE"), QStringLiteral("abc"),
                                target + QStringLiteral("/NIRT"), desktop}));
    EXPECT_EQ(readFile(target + QStringLiteral("/NIRT")), QByteArray("program v1"));
    EXPECT_EQ(readFile(target + QStringLiteral("/notes.txt")), QByteArray("kept"));
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/NIRT")).isExecutable());
}

// A directory occupying readme.txt's path makes that copy fail. InstallProgram then throws
// nirt::Error with a non-empty message, and no message box is shown through ui. NIRT was already
// copied and stays, while the desktop entry is never written.
TEST_F(InstallTest, AFailingCopyRaisesTheSystemMessageAndLeavesWhatWasCopied)
{
    // A folder where a file must go cannot be replaced by the copy.
    QDir().mkpath(target + QStringLiteral("/readme.txt/x"));
    try {
        InstallProgram(request());
        FAIL() << "the copy did not fail";
    } catch (const nirt::Error& e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
    EXPECT_EQ(readFile(target + QStringLiteral("/NIRT")), QByteArray("program v1"));
    EXPECT_FALSE(QFileInfo::exists(desktop + QStringLiteral("/НИРТ.desktop")));
    EXPECT_TRUE(ui.messages().isEmpty());

    // A folder that cannot be created fails the same way.
    writeFile(tmp.path() + QStringLiteral("/plainfile"), "x");
    InstallRequest r = request();
    r.folder = tmp.path() + QStringLiteral("/plainfile/NIRT");
    // plainfile is a regular file, so a folder beneath it cannot be created, and InstallProgram
    // throws before copying anything there.
    EXPECT_THROW(InstallProgram(r), nirt::Error);
}

// In Exec, each backslash, double quote and "$" in the program path is escaped with a doubled
// backslash, and "%" is doubled. So "\" becomes four backslashes and "$c" becomes "\\$c". Path
// only doubles backslashes: "/opt/x\y" becomes "/opt/x\\y".
TEST(DesktopEntry, ExecQuotesTheProgramSoAnyFolderNameSurvives)
{
    const QString text = DesktopEntryText(QStringLiteral("/opt/a \"b\" $c 100%\\d/NIRT"), QStringLiteral("/opt/x\\y"));
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/a \\\\\"b\\\\\" \\\\$c 100%%\\\\\\\\d/NIRT\"\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nPath=/opt/x\\\\y\n")));
}

// The dialog starts with a read-only folder under the home directory and a masked password field,
// and the user field keeps the value passed in. With a blank folder, OK shows one message and the
// dialog stays open. The folder button opens a chooser at the parent folder with a trailing "/".
// The chosen "/srv/apps/NIRT/" is returned without its trailing slash. OK writes the user and
// password back through the reference arguments.
TEST(InstallDialog, StartsInHomePelmarMasksThePasswordAndNeedsAFolder)
{
    nirt::ScriptedUi ui;
    HandlerRecorder handler;
    ui.files = {QStringLiteral("/srv/apps/NIRT/")};
    QString user = QStringLiteral("ignored");
    QString passw;
    bool stayedOpen = false;
    auto script = std::make_unique<DialogScript>();
    script->on<TfmInstall>([&](TfmInstall* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("НИРТ"));
        EXPECT_EQ(w->DirectoryEdit1->text(), QDir::homePath() + QStringLiteral("/PELMAR/NIRT"));
        EXPECT_TRUE(w->DirectoryEdit1->isReadOnly());
        EXPECT_EQ(w->edPassw->echoMode(), QLineEdit::Password);
        EXPECT_EQ(w->edUser->text(), QStringLiteral("ignored"));
        w->DirectoryEdit1->setText(QStringLiteral("  "));
        w->btnOK->click();
        stayedOpen = w->isVisible();
        w->btnDirectory->click();
        w->edUser->setText(QStringLiteral("SITE"));
        w->edPassw->setText(QStringLiteral("secret"));
        w->btnOK->click();
    });
    EXPECT_EQ(ShowInstall(user, passw), QStringLiteral("/srv/apps/NIRT"));
    // Resetting the first script removes its handler before the second dialog opens, so only the
    // cancel handler acts on it.
    script.reset();
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(handler.messages, QStringList{QStringLiteral("Укажите папку для установки программы !")});
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Выберите папку для установки программы"));
    EXPECT_EQ(ui.shown[0].text, QDir::homePath() + QStringLiteral("/PELMAR/"));
    EXPECT_EQ(user, QStringLiteral("SITE"));
    EXPECT_EQ(passw, QStringLiteral("secret"));

    DialogScript cancel;
    cancel.on<TfmInstall>([](TfmInstall* w) { w->btnCancel->click(); });
    // Cancel returns an empty folder.
    EXPECT_EQ(ShowInstall(user, passw), QString());
}
