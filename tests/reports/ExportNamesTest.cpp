/*
 * Checks how export file names and the export folder are chosen. MakeValidFileName drops forbidden
 * characters, and GetNIRTTempFileName numbers repeated names and falls back to R-names. The folder
 * lies either under the session runtime folder or, when XDG_RUNTIME_DIR is empty, in a per-user
 * NIRT-<user> folder of the temporary folder. It must be a real directory of mode 0700. A name
 * another user took is replaced by a numbered one and announced once. ExportFolder gives each case
 * a fresh environment, and messageOf turns a thrown error into its text.
 */
#include "MessageOf.h"
#include "ReportsSupport.h"
#include "platform/ExportNames.h"
#include "platform/ScriptedUi.h"

#include <QFile>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace nirt::test;

TEST(ExportNames, ValidFileNameLeavesOutTheNineForbiddenCharacters)
{
    // The characters are removed, not replaced: "Отчет: 1/2?" loses ':', '/' and '?' but keeps the
    // space, giving "Отчет 12". Dots and brackets are allowed, and a text made only of forbidden
    // characters ends up empty.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("Отчет: 1/2?"), QStringLiteral("Отчет 12")},
        {QStringLiteral("a\"b*c/d:e<f>g?h\\i|j"), QStringLiteral("abcdefghij")},
        {QStringLiteral("Список документов. [v2]"), QStringLiteral("Список документов. [v2]")},
        {QStringLiteral("\"*/:<>?\\|"), QString()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MakeValidFileName(in), out) << in.toStdString();
}

TEST(ExportNames, SequenceFallbackAndForbiddenOnly)
{
    ExportFolder folder;
    auto touch = [](const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    struct Case {
        QString text;
        QString expected; // name in the export folder after the files made so far
    };
    // Each name is created before the next call, so a repeat gets -0, then -1. Text with brackets
    // is given R0, then R1. Text with only forbidden characters leaves an empty base: "<>:?" gives
    // ".xls", and "|", also empty, then finds ".xls" taken and gets "-0.xls".
    const std::vector<Case> cases = {
        {QStringLiteral("Статистика"), QStringLiteral("Статистика.xls")},
        {QStringLiteral("Статистика"), QStringLiteral("Статистика-0.xls")},
        {QStringLiteral("Статистика"), QStringLiteral("Статистика-1.xls")},
        {QStringLiteral("Отчет [1]"), QStringLiteral("R0.xls")},
        {QStringLiteral("Отчет [1]"), QStringLiteral("R1.xls")},
        {QStringLiteral("<>:?"), QStringLiteral(".xls")},
        {QStringLiteral("|"), QStringLiteral("-0.xls")},
    };
    for (const Case& c : cases) {
        const QString path = GetNIRTTempFileName(c.text, QStringLiteral("xls"));
        // folder.nirt() ends with the separator, so the expected name is appended directly.
        EXPECT_EQ(path, folder.nirt() + c.expected) << c.text.toStdString();
        touch(path);
    }
}

TEST(ExportNames, FolderThatCannotBeCreatedIsAnInputOutputError)
{
    ExportFolder folder;
    QFile blocker(folder.temp() + QStringLiteral("/NIRT"));
    // A plain file holds the folder's path, so the folder cannot be made and the name request
    // fails with the input-output error text.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    const std::string message = messageOf([] { GetNIRTTempFileName(QStringLiteral("Статистика"), QStringLiteral("xls")); });
    EXPECT_NE(message.find("Ошибка ввода-вывода"), std::string::npos) << message;
}

// The folder holds patients' data: it must be this user's alone, whatever was there before.
TEST(ExportNames, TheExportFolderIsTheUsersOwnOrRefused)
{
    using Setup = std::function<void(const QString& folder, const QString& temp)>;
    struct Case {
        const char* name;
        Setup setup;
        const char* refusedBecause; // nullptr: the folder is used
        bool needsRoot = false;
    };
    const auto mode = [](const QString& f, mode_t m) { ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), m), 0); };
    // Links are refused even when they point to a folder of this user with mode 0700, and so are
    // dangling ones; any group or other permission bit is refused as well.
    const Case cases[] = {
        {"absent: created", [](const QString&, const QString&) {}, nullptr},
        {"ours with mode 0700: used", [&](const QString& f, const QString&) { QDir().mkpath(f); mode(f, 0700); }, nullptr},
        {"a link to a folder of ours",
         [&](const QString& f, const QString& t) {
             QDir().mkpath(t + QStringLiteral("/elsewhere"));
             mode(t + QStringLiteral("/elsewhere"), 0700);
             ASSERT_TRUE(QFile::link(t + QStringLiteral("/elsewhere"), f));
         },
         "является символической ссылкой"},
        {"a dangling link", [](const QString& f, const QString& t) { QFile::link(t + QStringLiteral("/nowhere"), f); },
         "является символической ссылкой"},
        {"mode 0777", [&](const QString& f, const QString&) { QDir().mkpath(f); mode(f, 0777); }, "открыта другим пользователям"},
        {"readable by the group", [&](const QString& f, const QString&) { QDir().mkpath(f); mode(f, 0750); },
         "открыта другим пользователям"},
    };
    // true uses the session runtime folder; false empties XDG_RUNTIME_DIR so the per-user
    // NIRT-<user> folder in the temporary folder is used instead.
    for (const bool runtime : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (runtime ? ", session runtime folder" : ", temporary folder"));
            if (c.needsRoot && ::geteuid() != 0)
                continue; // only root can give a folder to someone else
            ExportFolder env;
            const QString folder = runtime ? env.nirt() : env.temp() + QStringLiteral("/NIRT-")
                                                       + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name)
                                                       + QLatin1Char('/');
            if (!runtime)
                qputenv("XDG_RUNTIME_DIR", QByteArray());
            // The trailing separator is dropped so setup makes or links the folder itself rather
            // than a path ending in '/'.
            c.setup(folder.chopped(1), env.temp());
            const std::string message =
                messageOf([] { GetNIRTTempFileName(QStringLiteral("Список документов"), QStringLiteral("xls")); });
            if (!c.refusedBecause) {
                // messageOf gives "<no error>" when the call throws nothing.
                EXPECT_EQ(message, "<no error>");
                EXPECT_EQ(NirtExportFolder(), folder);
                struct stat st {};
                // lstat, not stat, so a link in the folder's place would be seen as a link and not
                // followed.
                ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                // Masking with 07777 keeps the setuid, setgid and sticky bits, so exactly 0700
                // with none of them set passes.
                EXPECT_EQ(st.st_mode & 07777, 0700u);
            } else {
                // Only the head, with the folder path and the reason, and the fixed tail are
                // compared; the text between them is not checked.
                const std::string head = "Папка для файлов выгрузки \"" + folder.chopped(1).toStdString() + "\" "
                                         + c.refusedBecause;
                const std::string tail = ": файлы с данными пациентов в нее не записываются!";
                EXPECT_EQ(message.substr(0, head.size()), head) << message;
                // The size test comes first so substr is never asked for a start beyond the
                // message.
                EXPECT_TRUE(message.size() > tail.size() && message.substr(message.size() - tail.size()) == tail)
                    << message;
            }
        }
    }
}

// In the shared temporary folder anyone may take the name first: a folder, a link or a file of
// another user there must not stop this user's exports. A name of his own is made, said once.
TEST(ExportNames, ANameAnotherUserTookGivesWayToAPrivateFolderOfANewNameToldOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to someone else";
    // lchown changes the owner of a link itself rather than of its target, so a link too ends up
    // belonging to the other user.
    const auto give = [](const QString& f) { ASSERT_EQ(::lchown(QFile::encodeName(f).constData(), 65534, 65534), 0); };
    using Take = std::function<void(const QString& name, const QString& temp)>;
    const std::pair<const char*, Take> takers[] = {
        {"a folder", [&](const QString& f, const QString&) { QDir().mkpath(f); give(f); }},
        {"a link to a folder of his",
         [&](const QString& f, const QString& t) {
             QDir().mkpath(t + QStringLiteral("/his"));
             give(t + QStringLiteral("/his"));
             ASSERT_TRUE(QFile::link(t + QStringLiteral("/his"), f));
             give(f);
         }},
        {"a file",
         [&](const QString& f, const QString&) {
             QFile file(f);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.close();
             give(f);
         }},
    };
    for (const auto& [what, take] : takers) {
        SCOPED_TRACE(what);
        ExportFolder env;
        qputenv("XDG_RUNTIME_DIR", QByteArray());
        nirt::ScriptedUi ui;
        const QString taken =
            env.temp() + QStringLiteral("/NIRT-") + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
        take(taken, env.temp());
        // Both the base name and its -1 variant are taken, so the first free name is the -2 one.
        take(taken + QStringLiteral("-1"), env.temp());

        const QString first = GetNIRTTempFileName(QStringLiteral("Статистика"), QStringLiteral("xls"));
        EXPECT_EQ(first, taken + QStringLiteral("-2/Статистика.xls"));
        ASSERT_EQ(ui.shown.size(), 1);
        EXPECT_EQ(ui.shown[0].text, QStringLiteral("Папка для файлов выгрузки \"") + taken
                                        + QStringLiteral("\" занята другим пользователем. Файлы выгрузки "
                                                         "записываются в папку \"")
                                        + taken + QStringLiteral("-2\"."));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(taken + QStringLiteral("-2")).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());

        // Creating the first file makes the next request number its name, and it must not announce
        // the folder again.
        QFile(first).open(QIODevice::WriteOnly);
        EXPECT_EQ(GetNIRTTempFileName(QStringLiteral("Статистика"), QStringLiteral("xls")),
                  taken + QStringLiteral("-2/Статистика-0.xls"));
        EXPECT_EQ(ui.shown.size(), 1) << "told once";
    }
}
