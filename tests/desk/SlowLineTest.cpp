// The window on a slow line that then stops: the rest of the list comes from its worker, so the
// window's event loop keeps turning until the loss is told, on every road that meets the line.
#include "Eventually.h"
#include "DeskFixture.h"
#include "Relay.h"
#include "RelayedDatabase.h"
#include "desk/DocumentList.h"
#include "desk/NullableDateEdit.h"
#include "desk/QueryTableModel.h"
#include "desk/TfmMain.h"
#include "pipeline/ConnectionLoss.h"
#include "pipeline/ErrorReport.h"
#include "platform/Application.h"
#include "platform/BusyBar.h"
#include "platform/ScriptedUi.h"
#include "store/Query.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace nirt;
using namespace nirt::test;

namespace {

const QString kLostWarning = QStringLiteral(
    "Отсутствует соединение с сервером! Все несохраненные данные будут потеряны.\r\n\r\nИсходное сообщение об ошибке: ");

class SlowLineTest : public DeskFixture {
protected:
    ScriptedUi ui;
    QList<int> exits;
    Relay relay{serverHost(db), serverPort(db)};
    TDM remote;
    TDM* own = DM;
    std::unique_ptr<TfmMain> w;

    SlowLineTest()
    {
        setProcessExit([this](int code) { exits.append(code); });
        Application::setExceptionHandler(&ApplicationEvents1Exception); // as the program's entry does
        remote.Database.setDatabaseName(relayedPath(db, relay.port()));
        remote.Database.setUserName(db.server().user);
        remote.Database.setPassword(db.server().password);
        remote.Database.setAnswerTimeout(1); // the watch asks after a second's quiet, as after five
    }
    ~SlowLineTest() override
    {
        w.reset();
        DM = own;
        Application::setExceptionHandler({});
        setProcessExit({});
    }

    // The window on the relayed data module, showing every sent document.
    void openWindow()
    {
        remote.Transaction.start();
        DM = &remote;
        w = std::make_unique<TfmMain>();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        ASSERT_TRUE(w->waitForStatements(60000));
        w->DBDateTimeEditEh1->clear();
        w->cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Sent));
    }

    struct Told {
        qint64 ms = 0;
        int turns = 0; // of a 10 ms timer while the loss was awaited
    };
    // Runs the event loop until the program ends, counting the timer's turns: a window that waits
    // on the network turns a handful of times at most, whatever the machine's load.
    Told untilTheEnd()
    {
        Told t;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++t.turns; });
        tick.start(10);
        QElapsedTimer clock;
        clock.start();
        while (exits.isEmpty() && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        t.ms = clock.elapsed();
        return t;
    }

    // The process would end at the first exit; a stand-in exit lets the loss met on the line's
    // other roads (the list's worker, the watch) be told after it, which a real run never reaches.
    void expectTheLossTold()
    {
        ASSERT_FALSE(exits.isEmpty());
        EXPECT_EQ(exits.front(), 0);
        ASSERT_FALSE(ui.messages().isEmpty());
        EXPECT_TRUE(ui.messages()[0].startsWith(kLostWarning)) << ui.messages()[0].toStdString();
    }
};

} // namespace

TEST_F(SlowLineTest, TheLineStopsWhileTheRestOfTheListComesAndTheWindowTurnsUntilTheLossIsTold)
{
    constexpr int kDocs = 20000;
    addSent(kDocs);
    ASSERT_NE(relay.port(), 0);
    ASSERT_NO_FATAL_FAILURE(openWindow());
    relay.setDelay(std::chrono::milliseconds(100));
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Sent));
    // The first screen is there while the slow line still brings the rest.
    ASSERT_EVENTUALLY(w->documents->model().rowCount() > 0);
    ASSERT_TRUE(w->documents->query().fetching());
    EXPECT_LT(w->documents->model().rowCount(), kDocs);
    const QString first = w->currentId();
    EXPECT_EQ(first, QStringLiteral("00000"));

    relay.freeze(std::chrono::seconds(60));
    const Told told = untilTheEnd();
    expectTheLossTold();
    EXPECT_GT(told.turns, 100) << "the window waited on the network";
    EXPECT_LT(told.ms, 25000);
    EXPECT_EQ(w->currentId(), first); // the rows that came stay readable
}

// An action that walks the whole list waits while a slow line still brings the rest, the window
// answering; the busy sign's "Отмена" (Esc) drops it and the rows that came stay.
TEST_F(SlowLineTest, AnActionWaitingForTheRestIsDroppedByTheBusySignsCancel)
{
    addSent(20000);
    ASSERT_NE(relay.port(), 0);
    ASSERT_NO_FATAL_FAILURE(openWindow());
    int runs = 0;
    w->actions.printList = [&] { ++runs; };
    relay.setDelay(std::chrono::milliseconds(100));
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Sent));
    ASSERT_EVENTUALLY(w->documents->model().rowCount() > 0);
    ASSERT_TRUE(w->documents->query().fetching());
    w->miPrint->trigger();
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(w->busyList->busy());
    w->busyList->cancelButton()->click(); // "Отмена" (Esc)
    relay.setDelay(std::chrono::milliseconds(0));
    ASSERT_EVENTUALLY(!w->documents->query().fetching());
    QTest::qWait(50);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(w->busyList->busy());
    EXPECT_GT(w->documents->model().rowCount(), 0);
    EXPECT_TRUE(exits.isEmpty());
}

TEST_F(SlowLineTest, RefreshAfterTheLineStoppedTellsTheLossInAboutFifteenSeconds)
{
    addSent(10);
    ASSERT_NE(relay.port(), 0);
    ASSERT_NO_FATAL_FAILURE(openWindow());
    // The list's second attachment is made only now: the new attachment waits its connect time,
    // not for good, and what it meets is the lost line.
    relay.freeze(std::chrono::seconds(60));
    w->miRefresh->trigger();
    const Told told = untilTheEnd();
    expectTheLossTold();
    EXPECT_GT(told.turns, 100);
    EXPECT_LT(told.ms, 25000); // formerly the connect time and a ping on top: over 30 s
}
