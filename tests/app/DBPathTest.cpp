// The database path: which connection strings are accepted, the recent list, and the dialog
// that stores what it accepted.
#include "AppTestSupport.h"
#include "app/Config.h"
#include "app/DBPathRule.h"
#include "app/TfmDBPath.h"
#include "platform/ScriptedUi.h"

#include <QComboBox>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace nirt::test;

// Each row pairs a path with whether DataBasePathAccepted takes it, and a failing row prints its
// path. The accepted shapes are an optional server name, optionally followed by "/port", then one
// colon, then either a Latin drive letter with ":\" or an absolute path starting with "/". "C:\"
// alone passes but "/" alone is refused. A port written after a colon gives a second colon and is
// refused. Relative paths, shares, a digit or Cyrillic drive letter, and the empty string are all
// refused.
TEST(DBPathRule, AcceptsDrivePathsAndAbsolutePathsWithOptionalServer)
{
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {
        // the drive forms
        {"C:\\Data\\NIRT.FDB", true},
        {"c:\\db\\nirt.fdb", true},
        {"MyServer:C:\\Data\\NIRT.FDB", true},
        {"MyServer/3050:C:\\Data\\NIRT.FDB", true},
        {"C:\\", true},
        {"MyServer:3050:C:\\Data\\NIRT.FDB", false}, // three colons
        {"MyServer:/data/NIRT.FDB:", false},
        {"C:", false},
        {"C:x", false},
        {"1:\\Data\\NIRT.FDB", false},
        {"Ж:\\Data\\NIRT.FDB", false},
        {"\\\\server\\share\\NIRT.FDB", false},
        {"..\\x.fdb", false},
        // the local and server forms of this platform
        {"/data/nirt.fdb", true},
        {"server:/data/nirt.fdb", true},
        {"server/3050:/data/nirt.fdb", true},
        {"10.0.0.5:/var/db/nirt.fdb", true},
        {"../x.fdb", false},
        {"x.fdb", false},
        {"data/nirt.fdb", false},
        {"/", false},
        {":/data/nirt.fdb", false},
        {"server:data/nirt.fdb", false},
        {"/data/a:/b.fdb", false},
        {"server:3050:/data/nirt.fdb", false},
        {"a:b:c:/d", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DataBasePathAccepted(QString::fromUtf8(c.path)), c.accepted) << c.path;
}

// Eleven distinct paths are added one at a time, and each new one goes to the front. "/db/11.fdb"
// therefore leads, and the oldest, "/db/1.fdb", falls off so that ten remain.
TEST(DBPathRule, RecentListPutsNewPathsOnTopKeepsTenAndLeavesKnownOnesInPlace)
{
    QStringList recent;
    for (int i = 1; i <= 11; ++i)
        recent = AddRecentDataBasePath(recent, QStringLiteral("/db/%1.fdb").arg(i));
    ASSERT_EQ(recent.size(), 10);
    EXPECT_EQ(recent.first(), QStringLiteral("/db/11.fdb"));
    EXPECT_EQ(recent.last(), QStringLiteral("/db/2.fdb"));

    const QStringList before = recent;
    // A path already in the list comes back in its old position: the result equals the list before
    // the call, so "/db/5.fdb" is not moved to the top.
    EXPECT_EQ(AddRecentDataBasePath(recent, QStringLiteral("/db/5.fdb")), before);

    // A longer stored list is cut to ten as well.
    QStringList stored;
    for (int i = 0; i < 12; ++i)
        stored.append(QString::number(i));
    // Twelve stored items plus one new one would make thirteen, yet the result still holds ten.
    EXPECT_EQ(AddRecentDataBasePath(stored, QStringLiteral("new")).size(), 10);
}

namespace {

// ui.files supplies what the file chooser returns and ui.shown records each chooser or message box
// opened through it. handler.messages collects the texts shown when the dialog refuses input.
class DBPathDialogTest : public ::testing::Test {
protected:
    ScratchProgram prog;
    nirt::ScriptedUi ui;
    HandlerRecorder handler;
};

} // namespace

// Each bad text is put into the editable combo before OK is pressed, and the text is recorded only
// if the dialog is still visible afterwards. Four entries in openAfter therefore mean that none of
// the refused texts closed it. A blank text gets the "specify a file" message, while the three
// malformed paths get the "wrong path" message. The last text has surrounding spaces, yet it is
// stored under DataBasePath without them.
TEST_F(DBPathDialogTest, RefusesBadTextsStaysOpenAndStoresTheTrimmedPath)
{
    QStringList openAfter;
    DialogScript script;
    script.on<TfmDBPath>([&](TfmDBPath* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Выбор пути к базе данных"));
        EXPECT_TRUE(w->cbDBPath->isEditable());
        for (const char* text : {"   ", "../x.fdb", "C:", "MyServer:3050:C:\\x.fdb"}) {
            w->cbDBPath->setEditText(QString::fromLatin1(text));
            w->btnOK->click();
            if (w->isVisible())
                openAfter.append(QString::fromLatin1(text));
        }
        w->cbDBPath->setEditText(QStringLiteral("  c:\\db\\nirt.fdb  "));
        w->btnOK->click();
    });
    // SetDataBasePath opens the scripted dialog with "/old.fdb" and returns true only after OK has
    // accepted a text.
    EXPECT_TRUE(SetDataBasePath(QStringLiteral("/old.fdb")));
    EXPECT_EQ(openAfter.size(), 4);
    EXPECT_EQ(handler.messages, (QStringList{QStringLiteral("Укажите файл базы данных !"),
                                             QStringLiteral("Неправильный путь к базе данных !"),
                                             QStringLiteral("Неправильный путь к базе данных !"),
                                             QStringLiteral("Неправильный путь к базе данных !")}));
    EXPECT_EQ(ReadRegIni({}, QStringLiteral("DataBasePath"), {}), QStringLiteral("c:\\db\\nirt.fdb"));
}

// Cancel returns false even though another path was typed, and the stored key keeps the value
// written before the dialog.
TEST_F(DBPathDialogTest, CancelWritesNothing)
{
    prog.writeConfig({QStringLiteral("DataBasePath=/kept.fdb")});
    DialogScript script;
    script.on<TfmDBPath>([](TfmDBPath* w) {
        w->cbDBPath->setEditText(QStringLiteral("/other.fdb"));
        w->btnCancel->click();
    });
    EXPECT_FALSE(SetDataBasePath(QStringLiteral("/kept.fdb")));
    EXPECT_EQ(ReadRegIni({}, QStringLiteral("DataBasePath"), {}), QStringLiteral("/kept.fdb"));
}

// btnOpen opens one "open" chooser whose starting text is the dialog's current path. The file
// ui.files returns then becomes the dialog's text, and OK returns it from ShowDBPath.
TEST_F(DBPathDialogTest, FileChooserStartsAtTheTextAndRecentPathsAreRemembered)
{
    ui.files = {QStringLiteral("/chosen/NIRT.FDB")};
    {
        DialogScript script;
        script.on<TfmDBPath>([](TfmDBPath* w) {
            w->btnOpen->click();
            w->btnOK->click();
        });
        EXPECT_EQ(ShowDBPath(QStringLiteral("/start/here.fdb")), QStringLiteral("/chosen/NIRT.FDB"));
    }
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].kind, QStringLiteral("open"));
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Укажите файл базы данных"));
    EXPECT_EQ(ui.shown[0].text, QStringLiteral("/start/here.fdb"));

    QStringList items;
    QString text;
    {
        DialogScript script;
        script.on<TfmDBPath>([&](TfmDBPath* w) {
            // The second dialog opens with the path passed to ShowDBPath as its text, not with the
            // recent entry.
            text = w->cbDBPath->currentText();
            w->cbDBPath->setEditText(QStringLiteral("server:/second.fdb"));
            w->btnOK->click();
            // The list is read after OK, while the dialog object still exists. The newly accepted
            // path sits above the one chosen in the first dialog.
            items = w->recentPaths();
        });
        EXPECT_EQ(ShowDBPath(QStringLiteral("/given.fdb")), QStringLiteral("server:/second.fdb"));
    }
    EXPECT_EQ(text, QStringLiteral("/given.fdb"));
    EXPECT_EQ(items, (QStringList{QStringLiteral("server:/second.fdb"), QStringLiteral("/chosen/NIRT.FDB")}));

    // A third dialog opens with both, newest first, even after a cancel.
    DialogScript script;
    script.on<TfmDBPath>([&](TfmDBPath* w) {
        items = w->recentPaths();
        w->btnCancel->click();
    });
    // An empty starting path with Cancel gives an empty result. The list read on opening still
    // holds both earlier paths, newest first.
    EXPECT_EQ(ShowDBPath(QString()), QString());
    EXPECT_EQ(items, (QStringList{QStringLiteral("server:/second.fdb"), QStringLiteral("/chosen/NIRT.FDB")}));
}
