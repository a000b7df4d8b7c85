// The document list without a window: folders, order, the document kept across a reopen, actions
// waiting for the whole list, and a failed open that leaves everything as it was.
#include "DeskFixture.h"
#include "Relay.h"
#include "RelayedDatabase.h"
#include "desk/DocumentList.h"
#include "desk/QueryTableModel.h"
#include "platform/Application.h"
#include "store/Database.h"
#include "store/Query.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

using namespace nirt;
using namespace nirt::test;

namespace {

// The list's own attachments go through a relay: delayed, it keeps the rest of a long list coming
// for as long as a step needs, whatever the machine's load.
std::unique_ptr<store::Database> relayed(const TestDatabase& db, const Relay& relay)
{
    auto line = std::make_unique<store::Database>();
    line->setDatabaseName(relayedPath(db, relay.port()));
    line->setUserName(db.server().user);
    line->setPassword(db.server().password);
    return line;
}

class DocumentListTest : public DeskFixture {
protected:
    Relay relay{serverHost(db), serverPort(db)};
    std::unique_ptr<store::Database> line = relayed(db, relay);
    desk::DocumentList list{*line};
    // Until the rest of the list is fetched: the reopen's first rows come, the rest crawls.
    void slowRest() { relay.setDelay(std::chrono::milliseconds(100)); }
    void fastRest() { relay.setDelay(std::chrono::milliseconds(0)); }
    int failures = 0;

    DocumentListTest()
    {
        Application::setExceptionHandler([this](std::exception_ptr) { ++failures; });
    }
    ~DocumentListTest() override { Application::setExceptionHandler({}); }

    static Doc pending(const QString& id, int hoursAgo)
    {
        return Doc(id, "U'1", {"U'1"}).at(QDateTime::currentDateTime().addSecs(-3600 * hoursAgo));
    }
    // Lets the events run until the open and the rest of its rows are in.
    void settle()
    {
        QElapsedTimer t;
        t.start();
        while ((list.opening() || list.query().fetching()) && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::processEvents(); // what was queued after the last rows
        ASSERT_FALSE(list.opening());
    }
    void choose(desk::Folder folder, const desk::ListFilter& filter = {})
    {
        list.choose(folder, filter, desk::Viewer::fromSession());
        settle();
    }
};

} // namespace

TEST_F(DocumentListTest, AFolderIsListedInItsOrderAndATitleClickTogglesItKeepingTheDocument)
{
    add(pending("A", 3));
    add(pending("B", 2));
    add(pending("C", 1));
    add(Doc("S", "U'1", {}, {"U'1"}).sent());
    QSignalSpy shown(&list, &desk::DocumentList::listShown);
    choose(desk::Folder::ToSign);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(list.folder(), desk::Folder::ToSign);
    EXPECT_EQ(list.listedIds(), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(list.currentId(), QStringLiteral("A"));
    EXPECT_EQ(list.model().rowCount(), 3);

    list.setCurrentRow(1);
    ASSERT_TRUE(list.sortBy(QStringLiteral("TS")));
    settle();
    EXPECT_EQ(list.listedIds(), (QStringList{"C", "B", "A"}));
    EXPECT_EQ(list.currentId(), QStringLiteral("B"));
    EXPECT_EQ(list.statement().marker(1), desk::SortMarker::Descending);
    EXPECT_FALSE(list.sortBy(QStringLiteral("NO_SUCH_FIELD")));

    // Another folder starts in the first column's order again.
    choose(desk::Folder::Sent);
    EXPECT_EQ(list.folder(), desk::Folder::Sent);
    EXPECT_EQ(list.listedIds(), QStringList{"S"});
    EXPECT_EQ(list.statement().marker(1), desk::SortMarker::Ascending);
    EXPECT_EQ(failures, 0);
}

TEST_F(DocumentListTest, AReopenGoesBackToTheDocumentWhereverItIsNowAndToTheFirstWhenItIsGone)
{
    add(pending("A", 3));
    add(pending("B", 2));
    choose(desk::Folder::ToSign);
    list.setCurrentRow(1);
    ASSERT_EQ(list.currentId(), QStringLiteral("B"));

    add(pending("0", 4)); // sorts first
    list.reopenAt(list.currentId());
    settle();
    EXPECT_EQ(list.listedIds(), (QStringList{"0", "A", "B"}));
    EXPECT_EQ(list.currentId(), QStringLiteral("B"));

    db.exec(QStringLiteral("delete from EMD where ID='B'"));
    list.reopenAt(QStringLiteral("B"));
    settle();
    EXPECT_EQ(list.currentId(), QStringLiteral("0"));

    // In a long list the document is found once its row has come, unless the user moved meanwhile.
    addSent(20000);
    choose(desk::Folder::Sent);
    list.setCurrentRow(15000);
    ASSERT_EQ(list.currentId(), QStringLiteral("15000"));
    ASSERT_TRUE(list.sortBy(QStringLiteral("TS"))); // descending: the row comes late
    settle();
    EXPECT_EQ(list.currentId(), QStringLiteral("15000"));
    slowRest();
    list.reopenAt(QStringLiteral("15000"));
    while (list.opening())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    ASSERT_TRUE(list.query().fetching());
    EXPECT_FALSE(list.followGrid(0)); // the user stays on the first row: it is current already
    fastRest();
    settle();
    EXPECT_EQ(list.currentId(), QStringLiteral("19999"));
}

TEST_F(DocumentListTest, AnActionForTheWholeListWaitsForItsLastRowAndIsDroppedByAnotherChoiceOrACancel)
{
    addSent(20000);
    choose(desk::Folder::Sent);
    int seen = -1;
    auto count = [&] { seen = list.query().recordCount(); };

    // At once when nothing is left to come.
    list.whenWholeList(count);
    EXPECT_EQ(seen, 20000);

    seen = -1;
    list.reopen();
    list.whenWholeList(count);
    EXPECT_TRUE(list.busy());
    settle();
    EXPECT_EQ(seen, 20000);
    EXPECT_FALSE(list.busy());

    // Held while an action runs, then run.
    bool held = true;
    list.setHeld([&] { return held; });
    seen = -1;
    list.whenWholeList(count);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, -1);
    held = false;
    list.released();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, 20000);

    // Another folder drops it.
    seen = -1;
    list.reopen();
    list.whenWholeList(count);
    choose(desk::Folder::ToSign);
    EXPECT_EQ(seen, -1);
    // So does the busy sign's "Отмена" while the rest comes.
    choose(desk::Folder::Sent);
    slowRest();
    list.reopen();
    list.whenWholeList(count);
    while (list.opening())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    ASSERT_TRUE(list.query().fetching());
    EXPECT_TRUE(list.busy());
    fastRest();
    list.cancel();
    EXPECT_FALSE(list.busy());
    settle();
    EXPECT_EQ(seen, -1);
}

TEST_F(DocumentListTest, AFailedOpenKeepsTheListItsFolderAndFiltersAndAFirstOneKeepsTheChoice)
{
    add(pending("A", 1));
    const desk::ListFilter failing{{}, {}, QStringLiteral("TOO_LONG")}; // the server refuses the kind

    // Nothing shown yet: the choice stays, for a reopen to try again.
    QSignalSpy back(&list, &desk::DocumentList::filtersBack);
    choose(desk::Folder::Sent, failing);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(list.folder(), desk::Folder::Sent);
    EXPECT_EQ(list.filter().kind, failing.kind);
    EXPECT_TRUE(list.listedIds().isEmpty());

    const desk::ListFilter week{QDate::currentDate().addDays(-7), {}, {}};
    choose(desk::Folder::ToSign, week);
    const QString sql = list.statement().sql();
    ASSERT_EQ(list.listedIds(), QStringList{"A"});
    choose(desk::Folder::Sent, failing);
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(back.count(), 2);
    EXPECT_EQ(list.folder(), desk::Folder::ToSign);
    EXPECT_EQ(list.filter().from, week.from);
    EXPECT_EQ(list.filter().kind, std::nullopt);
    EXPECT_EQ(list.statement().sql(), sql);
    EXPECT_EQ(list.listedIds(), QStringList{"A"});
    list.reopen();
    settle();
    EXPECT_EQ(list.listedIds(), QStringList{"A"});
    EXPECT_EQ(failures, 2);
}
