// The count of documents waiting for the user in the notification area, and what it tells.
#include "DeskFixture.h"
#include "app/Config.h"
#include "desk/DocumentList.h"
#include "desk/TfmMain.h"
#include "desk/WaitingDocuments.h"
#include "platform/ScriptedNotifier.h"
#include "platform/ScriptedUi.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace nirt;
using namespace nirt::test;

namespace {

// Fixture for the waiting-count tests. arrives writes a request through another connection, and
// read refreshes a watch and then waits until its reading is done.
class WaitingTest : public DeskFixture {
protected:
    // Holds the icon state that the assertions read: count, toolTip, notifications and iconShown.
    // Tests set hasArea to decide whether a notification area exists at all.
    ScriptedNotifier area;

    // The outside component storing a request for these signers, on its own attachment.
    void arrives(Other& other, const QString& id, const QStringList& signers, int minutesAgo = 0)
    {
        // The timestamp is moved back by minutesAgo minutes. For example, 600 puts it ten hours in
        // the past. This shows that an old request is still told when it first starts waiting for
        // the user.
        const QDateTime ts = QDateTime::currentDateTime().addSecs(-60 * minutesAgo);
        store::Query q(other.tr);
        // ID, LOCALUID and DOCUMENTNUMBER all take id, and TS and CREATIONDATE both take ts.
        q.setSql(QStringLiteral("insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, "
                                "DESCRIPTION, SIGNER_ID, XML, TEXT) values (?, ?, ?, '1', 'ORG1', ?, ?, 'Эпикриз', 'X', "
                                "?, ?)"));
        q.execute({id, ts, id, id, ts, QByteArray("<xml/>"), QByteArray("text")});
        // One SIGNS row is written per signer, all with the same TS. An empty list leaves the
        // document with no signers.
        q.setSql(QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID, TS) values (?, ?, ?)"));
        for (const QString& s : signers)
            q.execute({id, s, ts});
        // Committing makes the rows visible to the watch's own connection on its next reading.
        other.tr.commit();
    }
    void read(desk::WaitingWatch& watch, bool own = false)
    {
        // Tests pass true when the change came from the user's own action. Such a change may move
        // the count but must not be told.
        watch.refresh(own);
        // A failed ASSERT here only returns from read. The calling test carries on and reports
        // further failures.
        ASSERT_TRUE(watch.waitForReadings());
    }
};

} // namespace

TEST_F(WaitingTest, TheIconCountsTheFolderAndOneNotificationTellsOfNewArrivals)
{
    const QString U = QStringLiteral("U'1");
    // Only MINE_1 and MINE_2 wait for U: OTHERS lists only X, and SIGNED has U in its fourth
    // argument. That gives 2 on the first reading.
    add(Doc("MINE_1", U, {U}));
    add(Doc("MINE_2", "X", {U, "X"}));
    add(Doc("OTHERS", "X", {"X"}));
    add(Doc("SIGNED", "X", {}, {U}));
    Other other(db);
    bool active = false;
    // The callback answers whether the window is in front. The steps below flip active to choose
    // that answer.
    desk::WaitingWatch watch(db.dm().Database, [&active] { return active; });

    read(watch);
    EXPECT_EQ(area.count, 2) << "the first reading is where counting starts, and is not told";
    EXPECT_EQ(area.toolTip, QStringLiteral("НИРТ — документов на подпись: 2"));
    EXPECT_TRUE(area.notifications.isEmpty());

    // Three of the four arrivals list U, so the count goes from 2 to 5. One notification tells of
    // all 3.
    arrives(other, "NEW_1", {U});
    arrives(other, "NEW_2", {U, "X"});
    arrives(other, "NEW_3", {U});
    arrives(other, "NOT_MINE", {"X"});
    read(watch);
    EXPECT_EQ(area.count, 5);
    EXPECT_EQ(area.notifications, QStringList({"НИРТ: Новых документов на подпись: 3"}));
    read(watch);
    EXPECT_EQ(area.notifications.size(), 1) << "nothing new, nothing told";

    struct Step {
        const char* what;
        bool windowActive;
        bool ownAction;
        int minutesAgo;
        QString told; // empty: nothing told
    };
    // Each step adds one document for U, so after step n the count is 5 + n. Only the two
    // background arrivals that were not the user's own action are told, and one of them is 600
    // minutes old.
    const std::vector<Step> steps = {
        {"while the window is in front", true, false, 0, {}},
        {"after the user's own action", false, true, 0, {}},
        {"received earlier, waiting for him only now", false, false, 600, "НИРТ: Новых документов на подпись: 1"},
        {"in the background", false, false, 0, "НИРТ: Новых документов на подпись: 1"},
    };
    int n = 0;
    for (const Step& s : steps) {
        const qsizetype before = area.notifications.size();
        // ++n runs before arg, so the ids are STEP_1 to STEP_4.
        arrives(other, QStringLiteral("STEP_%1").arg(++n), {U}, s.minutesAgo);
        active = s.windowActive;
        read(watch, s.ownAction);
        EXPECT_EQ(area.count, 5 + n) << s.what;
        if (s.told.isEmpty()) {
            EXPECT_EQ(area.notifications.size(), before) << s.what;
        } else {
            // value(before) returns an empty string when nothing was appended. A missing
            // notification then fails the comparison instead of reading past the end.
            EXPECT_EQ(area.notifications.value(before), s.told) << s.what;
        }
    }

    // His own signing takes documents out: the number falls, nothing is told.
    const qsizetype told = area.notifications.size();
    // NEW_1 and NEW_3 become signed by U, so after the four steps the count goes 9 - 2 = 7.
    db.exec(QStringLiteral("update SIGNS set TS_SIGN=current_timestamp where EMDID in ('NEW_1', 'NEW_3') and SIGNER_ID=?"), {U});
    read(watch, true);
    EXPECT_EQ(area.count, 7);
    EXPECT_EQ(area.notifications.size(), told);

    // The icon's number is the folder's, whoever looks.
    for (const QString& user : {QStringLiteral("IVANOV"), QStringLiteral("ADMIN"), QStringLiteral("PETROV")}) {
        // Each session gets a fresh watch, and its count must match that user's ToSign folder.
        setSession(user);
        desk::WaitingWatch fresh(db.dm().Database, [] { return false; });
        read(fresh);
        EXPECT_EQ(area.count, listed(desk::Folder::ToSign).size()) << user.toStdString();
    }
}

TEST_F(WaitingTest, TheWindowGetsTheIconOnlyWhereThereIsAnAreaAndTheSettingAllowsIt)
{
    add(Doc("MINE", "U'1", {"U'1"}));
    add(Doc("DONE", "U'1", {}, {"U'1"}));
    ScriptedUi ui;
    QTemporaryDir dir;
    // Config is read beside a program path inside the temporary directory. The destructor of reset
    // restores the default when the test leaves, even after a failed ASSERT.
    setExecutablePathForConfig(dir.filePath(QStringLiteral("NIRT")));
    struct Reset {
        ~Reset() { setExecutablePathForConfig({}); }
    } reset;

    {
        // With no area, watchWaitingDocuments returns null and no icon is ever shown.
        area.hasArea = false;
        TfmMain w;
        EXPECT_EQ(desk::watchWaitingDocuments(w), nullptr);
        w.show();
        ASSERT_TRUE(w.waitForStatements());
        EXPECT_FALSE(area.iconShown);
    }
    area.hasArea = true;
    {
        // The setting "-" refuses the icon. It is set back to "+" so the window below gets one.
        WriteRegIni({}, QStringLiteral("TrayIcon"), QStringLiteral("-"));
        TfmMain w;
        EXPECT_EQ(desk::watchWaitingDocuments(w), nullptr);
        WriteRegIni({}, QStringLiteral("TrayIcon"), QStringLiteral("+"));
    }

    TfmMain w;
    desk::WaitingWatch* watch = desk::watchWaitingDocuments(w);
    ASSERT_NE(watch, nullptr);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.waitForStatements());
    ASSERT_TRUE(watch->waitForReadings());
    EXPECT_TRUE(area.iconShown);
    EXPECT_EQ(area.count, 1);

    // A click brings the window up on "На подпись", the search cleared.
    w.cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Signed));
    w.cbFolderClick();
    w.edSearch->setText(QStringLiteral("нет такого"));
    ASSERT_TRUE(w.waitForStatements());
    w.showMinimized();
    area.click();
    ASSERT_TRUE(w.waitForStatements());
    EXPECT_EQ(w.folder(), desk::Folder::ToSign);
    EXPECT_TRUE(w.edSearch->text().isEmpty());
    EXPECT_FALSE(w.isMinimized());
    // Only MINE waits, because DONE is already signed.
    EXPECT_EQ(w.documents->query().recordCount(), 1);
}
