/*
 * Tests the configuration file beside the executable and the per-user settings:
 * ReadRegIni/WriteRegIni on INI sections, how configFilePath locates the file, and window
 * placement stored through the same per-user settings that WriteReg writes. In SetUp, ConfigTest
 * points setExecutablePathForConfig at a scratch NIRT executable and NIRT_SETTINGS_DIR at a
 * scratch folder, and TearDown resets both, so each test touches only its own files. The IniCase
 * table writes a starting file, optionally writes one key and reads one key back. It then compares
 * the value read, or the message raised, and the whole file afterwards.
 */
#include "app/Config.h"
#include "platform/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

using namespace nirt;

namespace {

// Returns "<missing>" rather than empty bytes when the file cannot be opened, so a case expecting
// "<missing>" proves that no file was created.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// ASSERT inside a void helper ends only this helper, not the test that called it.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An executable "NIRT" in a scratch folder, with its own per-user settings folder.
class ConfigTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The executable need not exist; only its folder and base name matter, since the configuration
    // path is derived from them.
    QString exe() const { return dir.filePath(QStringLiteral("NIRT")); }
    QString path(const QString& name) const { return dir.filePath(name); }

    // Both locations are redirected before any read or write, because the configuration and
    // settings paths are taken from them.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setExecutablePathForConfig(exe());
        qputenv("NIRT_SETTINGS_DIR", dir.filePath(QStringLiteral("settings")).toUtf8());
    }
    void TearDown() override
    {
        setExecutablePathForConfig({});
        qunsetenv("NIRT_SETTINGS_DIR");
    }
};

struct IniCase {
    const char* name;
    QByteArray before;  // file before; "<none>" for no file
    QString writeIdent; // empty: no write
    QString writeValue;
    QString readIdent;
    QString readDefault;
    QString expected;   // value read, or the message raised
    QByteArray after;   // whole file afterwards; empty: not checked
};

TEST_F(ConfigTest, ConfigurationFileCases)
{
    // The explicit length of 20 keeps the embedded NUL and the bytes after it, which a plain C
    // string would cut off.
    const QByteArray binary = QByteArray("\x01\xFF\xFE\x00garbage\n\x80\x81=\x9A\r\n[[[", 20);
    // Only the key named exactly "Password" is stored as upper-case hex of base64 text and decoded
    // on read. Lower-case hex, an odd trailing digit and padded base64 still decode. Non-hex text,
    // hex of invalid base64, missing padding, padding in the middle or a line break inside raise
    // the decryption message. Non-Latin-1 password characters become "?", and an empty password is
    // written empty.
    const IniCase cases[] = {
        {"password written encoded and read back", "<none>", "Password", "abc", "Password", "", "abc",
         "[MAIN]\r\nPassword=59574A6A\r\n"},
        {"lower-case hex digits", "[MAIN]\r\nPassword=59574a6a\r\n", "", "", "Password", "", "abc", ""},
        {"odd length drops the last character", "[MAIN]\r\nPassword=59574A6A5\r\n", "", "", "Password", "", "abc",
         ""},
        {"not hexadecimal", "[MAIN]\r\nPassword=ZZ\r\n", "", "", "Password", "", "Не удается расшифровать пароль!",
         ""},
        {"hex of text that is not base64", "[MAIN]\r\nPassword=59214A6A\r\n", "", "", "Password", "",
         "Не удается расшифровать пароль!", ""},
        {"hex of one character, not base64", "[MAIN]\r\nPassword=41\r\n", "", "", "Password", "",
         "Не удается расшифровать пароль!", ""},
        {"base64 without its padding", "[MAIN]\r\nPassword=595741\r\n", "", "", "Password", "",
         "Не удается расшифровать пароль!", ""},
        {"padding in the middle", "[MAIN]\r\nPassword=593D3D415957413D\r\n", "", "", "Password", "",
         "Не удается расшифровать пароль!", ""},
        {"line break inside the base64", "[MAIN]\r\nPassword=59570A4A6A\r\n", "", "", "Password", "",
         "Не удается расшифровать пароль!", ""},
        {"a single digit holds no pair", "[MAIN]\r\nPassword=4\r\n", "", "", "Password", "",
         "Не удается расшифровать пароль!", ""},
        {"padded base64 of one character", "[MAIN]\r\nPassword=59513D3D\r\n", "", "", "Password", "", "a", ""},
        {"Cyrillic password kept as question marks", "<none>", "Password", "пар1", "Password", "", "???1",
         "[MAIN]\r\nPassword=5028CCF9FB489E84\r\n"},
        {"empty password stays empty", "[MAIN]\r\nPassword=59574A6A\r\n", "Password", "", "Password", "x", "",
         "[MAIN]\r\nPassword=\r\n"},
        {"key \"password\" neither encoded nor decoded", "<none>", "password", "abc", "password", "", "abc",
         "[MAIN]\r\npassword=abc\r\n"},
        {"absent key gives the default", "[MAIN]\r\nUser=NIRT\r\n", "", "", "DataBasePath", "/d/NIRT.FDB",
         "/d/NIRT.FDB", ""},
        {"present empty key gives empty", "[MAIN]\r\nDataBasePath=\r\n", "", "", "DataBasePath", "/d/NIRT.FDB", "",
         ""},
        {"no file gives the default", "<none>", "", "", "User", "def", "def", "<missing>"},
        {"non-ASCII path stored as UTF-8", "<none>", "DataBasePath", "srv:/data/Базы/nirt.fdb", "DataBasePath", "",
         "srv:/data/Базы/nirt.fdb", "[MAIN]\r\nDataBasePath=srv:/data/\xD0\x91\xD0\xB0\xD0\xB7\xD1\x8B/nirt.fdb\r\n"},
        {"Windows-1251 file from an old installation", "[MAIN]\r\nDataBasePath=C:\\\xC1\xE0\xE7\xFB\\N.FDB\r\n", "",
         "", "DataBasePath", "", "C:\\Базы\\N.FDB", ""},
        {"section and key names in any case", "[main]\nuser = NIRT_USER \n", "", "", "User", "", "NIRT_USER", ""},
        {"other sections, comments and unknown keys survive",
         "; made by hand\n[OTHER]\nUser=X\n\n[MAIN]\nUser=A\nPelmarVer=+\n\n[TAIL]\nK=V\n", "User", "B", "User", "",
         "B", "; made by hand\n[OTHER]\nUser=X\n\n[MAIN]\nUser=B\nPelmarVer=+\n\n[TAIL]\nK=V\n"},
        {"new key goes to the end of its section", "[MAIN]\r\nUser=A\r\n\r\n[TAIL]\r\nK=V\r\n", "DataBasePath", "p",
         "DataBasePath", "", "p", "[MAIN]\r\nUser=A\r\nDataBasePath=p\r\n\r\n[TAIL]\r\nK=V\r\n"},
        {"outer blanks and quotes survive a round trip", "<none>", "DataBasePath", " \"q\" ", "DataBasePath", "",
         " \"q\" ", "[MAIN]\r\nDataBasePath=\" \"q\" \"\r\n"},
        {"binary garbage reads as defaults", binary, "", "", "User", "def", "def", ""},
        {"binary garbage does not stop a write", binary, "User", "NIRT", "User", "", "NIRT", ""},
        {"an overlong line is one value", "[MAIN]\r\nUser=" + QByteArray(4 * 1024 * 1024, 'U') + "\r\n", "", "",
         "User", "", QString(4 * 1024 * 1024, QLatin1Char('U')), ""},
        {"an overlong garbage line before the key is skipped",
         "[MAIN]\r\n" + QByteArray(1024 * 1024, '\x9A') + "\r\nUser=NIRT\r\n", "", "", "User", "", "NIRT", ""},
        {"UTF-8 and Windows-1251 in one line read as Windows-1251",
         "[MAIN]\r\nDataBasePath=/\xD0\x91/\xC1\xE0\xE7\xFB\r\n", "", "", "DataBasePath", "",
         QStringLiteral("/Р‘/Базы"), ""},
        {"a NUL byte makes another key", QByteArray("[MAIN]\r\nUs\0er=X\r\nUser=Y\r\n", 25),
         "", "", "User", "", "Y", ""},
        {"the first of duplicated keys wins", "[MAIN]\nUser=FIRST\nuser=SECOND\n[MAIN]\nUser=THIRD\n", "", "",
         "User", "", "FIRST", ""},
        {"a key before any section is not in MAIN", "User=NIRT\n[OTHER]\nUser=X\n", "", "", "User", "def", "def",
         ""},
        {"a missing MAIN section is added on a write", "[OTHER]\r\nUser=X\r\n", "User", "N", "User", "", "N",
         "[OTHER]\r\nUser=X\r\n\r\n[MAIN]\r\nUser=N\r\n"},
        {"a section line with garbage after it", "[MAIN]junk\r\nUser=A\r\n", "", "", "User", "def", "A", ""},
        {"SQL in a value is only text", "[MAIN]\r\nUser=x' or '1'='1\r\n", "", "", "User", "",
         "x' or '1'='1", ""},
    };
    // Each case starts from its own NIRT.ini beside the scratch executable, so one case's file
    // never feeds the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("NIRT.ini"));
        QFile::remove(file);
        if (c.before != "<none>")
            writeAll(file, c.before);
        QString got;
        // The optional write runs before the read, and an Error from either is turned into its
        // message, so a decoding failure is compared like a value.
        try {
            if (!c.writeIdent.isEmpty())
                WriteRegIni({}, c.writeIdent, c.writeValue);
            // Reads and writes follow the rules the table fixes: section and key names match in
            // any case, and the first of duplicated keys wins. A line that is not valid UTF-8 is
            // read as Windows-1251, and keys before any section or in other sections are ignored.
            // Writes keep other sections, comments and line endings, and append a new key at the
            // end of its section.
            got = ReadRegIni({}, c.readIdent, c.readDefault);
        } catch (const Error& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.expected);
        // An empty after field skips the whole-file comparison.
        if (!c.after.isEmpty()) {
            EXPECT_EQ(readAll(file), c.after);
        }
    }
}

TEST_F(ConfigTest, FindsTheFileInAnyLetterCaseAndCreatesLowerCaseExtension)
{
    // With no file yet, the path names the .ini beside the executable.
    EXPECT_EQ(configFilePath(), path(QStringLiteral("NIRT.ini")));
    writeAll(path(QStringLiteral("NIRT.Ini")), "[MAIN]\r\nUser=MIXED\r\n");
    // An existing file whose extension differs only in letter case is found and used.
    EXPECT_EQ(configFilePath(), path(QStringLiteral("NIRT.Ini")));
    EXPECT_EQ(ReadRegIni({}, QStringLiteral("User"), {}), QStringLiteral("MIXED"));
    writeAll(path(QStringLiteral("NIRT.INI")), "[MAIN]\r\nUser=UPPER\r\n");
    EXPECT_EQ(ReadRegIni({}, QStringLiteral("User"), {}), QStringLiteral("UPPER"));

    // The extension is replaced, not appended; another executable name has its own file.
    setExecutablePathForConfig(path(QStringLiteral("Setup.exe")));
    EXPECT_EQ(configFilePath(), path(QStringLiteral("Setup.ini")));

    // An explicit file name is written as given, and a named section is used.
    const QString other = path(QStringLiteral("sub.ini"));
    WriteRegIni(QStringLiteral("EXTRA"), QStringLiteral("Password"), QStringLiteral("abc"), other);
    // Password is encoded in the EXTRA section too, so the encoding follows the key name, not the
    // section.
    EXPECT_EQ(readAll(other), QByteArray("[EXTRA]\r\nPassword=59574A6A\r\n"));
}

TEST_F(ConfigTest, LinkBesideTheProgramIsFollowedToTheFileAnAdministratorEdits)
{
    // As packaged: the file lives elsewhere and a link stands beside the program.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("etc")));
    const QString target = path(QStringLiteral("etc/NIRT.ini"));
    writeAll(target, "; site\r\n[MAIN]\r\nUser=SITE\r\n");
    ASSERT_TRUE(QFile::link(target, path(QStringLiteral("NIRT.ini"))));

    // configFilePath resolves the link to its target's path.
    EXPECT_EQ(configFilePath(), target);
    EXPECT_EQ(ReadRegIni({}, QStringLiteral("User"), {}), QStringLiteral("SITE"));
    WriteRegIni({}, QStringLiteral("DataBasePath"), QStringLiteral("srv:/db.fdb"));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("NIRT.ini"))).isSymLink()); // the link survives the write
    // The new key is appended after User inside the target, and the target's comment and CRLF
    // endings are kept.
    EXPECT_EQ(readAll(target), QByteArray("; site\r\n[MAIN]\r\nUser=SITE\r\nDataBasePath=srv:/db.fdb\r\n"));

    // A link whose target is gone still names it, and a write creates it there.
    ASSERT_TRUE(QFile::remove(target));
    EXPECT_EQ(configFilePath(), target);
    WriteRegIni({}, QStringLiteral("User"), QStringLiteral("NEW"));
    // The recreated file holds only the new section and key, with CRLF line endings.
    EXPECT_EQ(readAll(target), QByteArray("[MAIN]\r\nUser=NEW\r\n"));
}

TEST_F(ConfigTest, UnwritableConfigurationRaises)
{
    // A missing parent folder is not created, so the write raises Error.
    EXPECT_THROW(WriteRegIni({}, QStringLiteral("User"), QStringLiteral("B"), path(QStringLiteral("no/such/x.ini"))),
                 Error);
    // A folder in the file's place reads as no file and cannot be written over.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("NIRT.ini")));
    EXPECT_EQ(ReadRegIni({}, QStringLiteral("User"), QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_THROW(WriteRegIni({}, QStringLiteral("User"), QStringLiteral("B")), Error);
    // A value cannot break the line structure of the file.
    EXPECT_THROW(WriteRegIni({}, QStringLiteral("User"), QStringLiteral("A\nUser=B"), path(QStringLiteral("n.ini"))),
                 Error);
}

TEST_F(ConfigTest, PerUserSettingsKeepSubKeysApartFromTheKeyItself)
{
    EXPECT_EQ(ReadReg(QStringLiteral("Login Dialog"), QStringLiteral("Last Logged User"), QStringLiteral("d")),
              QStringLiteral("d"));
    WriteReg(QStringLiteral("Login Dialog"), QStringLiteral("Last Logged User"), QStringLiteral("ИВАНОВ"));
    // An empty group writes the key at the top level of the settings.
    WriteReg({}, QStringLiteral("DataBasePath"), QStringLiteral("srv:/db.fdb"));
    EXPECT_EQ(ReadReg(QStringLiteral("Login Dialog"), QStringLiteral("Last Logged User"), {}), QStringLiteral("ИВАНОВ"));
    EXPECT_EQ(ReadReg({}, QStringLiteral("DataBasePath"), {}), QStringLiteral("srv:/db.fdb"));
    // A top-level read of a key stored only under "Login Dialog" gives the default, so a group's
    // keys stay within that group.
    EXPECT_EQ(ReadReg({}, QStringLiteral("Last Logged User"), QStringLiteral("none")), QStringLiteral("none"));
    // The settings file is NIRT.conf inside the folder named by NIRT_SETTINGS_DIR.
    EXPECT_EQ(settingsFilePath(), dir.filePath(QStringLiteral("settings/NIRT.conf")));
    EXPECT_TRUE(QFile::exists(settingsFilePath()));
    EXPECT_FALSE(QFile::exists(configFilePath())); // the configuration file is a different thing
}

TEST_F(ConfigTest, WindowPlacementRoundTripWithExtrasAndSmallestSize)
{
    {
        // Saved in an inner scope, so the widget is gone before the restores below read the stored
        // values.
        QWidget w;
        w.move(30, 40);
        w.resize(640, 480);
        // Extra key/value pairs are stored with the placement and handed back by a restore under
        // the same class name.
        saveWindowPlacement(&w, QStringLiteral("TfmMain"), {{QStringLiteral("gSigns.Width"), QStringLiteral("250")}});
        // The same widget, resized and saved under another class name, shows that placements are
        // keyed by that name, not by the widget.
        w.resize(900, 700);
        saveWindowPlacement(&w, QStringLiteral("TfmDBPath"),
                            {{QStringLiteral("cbDBPath.Items"), QStringLiteral("a:/x.fdb\nb:/y.fdb")}});
    }
    QWidget main;
    const auto extra = restoreWindowPlacement(&main, QStringLiteral("TfmMain"));
    EXPECT_EQ(main.pos(), QPoint(30, 40));
    EXPECT_EQ(main.size(), QSize(640, 480));
    // Restore also sets the class's smallest size, 400x300 for TfmMain, as the WindowSizes table
    // fixes.
    EXPECT_EQ(main.minimumSize(), QSize(400, 300));
    EXPECT_EQ(extra, (QHash<QString, QString>{{QStringLiteral("gSigns.Width"), QStringLiteral("250")}}));

    QWidget path;
    EXPECT_EQ(restoreWindowPlacement(&path, QStringLiteral("TfmDBPath")).value(QStringLiteral("cbDBPath.Items")),
              QStringLiteral("a:/x.fdb\nb:/y.fdb"));
    EXPECT_EQ(path.size(), QSize(900, 700));

    // A stored size below the smallest is raised to it; a class never stored keeps its own size.
    WriteReg(QStringLiteral("TfmUsers"), QStringLiteral("Width"), QStringLiteral("50"));
    WriteReg(QStringLiteral("TfmUsers"), QStringLiteral("Height"), QStringLiteral("junk"));
    QWidget users;
    users.resize(500, 500);
    EXPECT_TRUE(restoreWindowPlacement(&users, QStringLiteral("TfmUsers")).isEmpty());
    // With a Width of 50 and a non-numeric Height stored, the widget keeps the 500x500 it had and
    // no extras come back.
    EXPECT_EQ(users.size(), QSize(500, 500));
    QWidget fresh;
    fresh.resize(90, 90);
    EXPECT_TRUE(restoreWindowPlacement(&fresh, QStringLiteral("TfmAutoSend")).isEmpty());
    EXPECT_EQ(fresh.size(), QSize(90, 90));
    // A class with nothing stored still gets its smallest size, 80x80 for TfmAutoSend, which does
    // not shrink or enlarge the 90x90 widget.
    EXPECT_EQ(fresh.minimumSize(), QSize(80, 80));
}

// Fixes the smallest size of each window class; a class not in the table gets an invalid QSize.
TEST(WindowSizes, SmallestSizePerClass)
{
    const QPair<const char*, QSize> table[] = {{"TfmMain", {400, 300}},   {"TfmDBPath", {400, 200}},
                                               {"TfmAutoSend", {80, 80}}, {"TfmRedUser", {400, 200}},
                                               {"TfmStat", {400, 200}},   {"TfmUsers", {400, 200}}};
    for (const auto& [name, size] : table)
        EXPECT_EQ(minimumWindowSize(QString::fromLatin1(name)), size) << name;
    EXPECT_FALSE(minimumWindowSize(QStringLiteral("TfmOther")).isValid());
}

} // namespace
