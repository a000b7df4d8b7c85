#include "DeskFixture.h"
#include "Eventually.h"
#include "TestCerts.h"
#include "desk/DocumentList.h"
#include "desk/SignersPanel.h"
#include "desk/NullableDateEdit.h"
#include "desk/QueryTableModel.h"
#include "desk/TfmMain.h"
#include "platform/Application.h"
#include "platform/BusyBar.h"
#include "platform/Error.h"
#include "platform/Grid.h"
#include "platform/ScriptedUi.h"
#include "store/Query.h"

#include <QAction>
#include <QBrush>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <sys/stat.h>

using namespace nirt;
using namespace nirt::test;

class MainWindowTest : public DeskFixture {
protected:
    ScriptedUi ui;
    std::unique_ptr<TfmMain> w;

    void open()
    {
        w = std::make_unique<TfmMain>();
        w->show(); // FormShow runs on the first show
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        settle();
    }
    // The list's statements run on a worker: lets the window take in what they gave.
    void settle() { ASSERT_TRUE(w->waitForStatements()); }
    int column(const QString& field)
    {
        for (int c = 0; c < w->documents->model().columnCount(); ++c)
            if (w->documents->model().fieldOf(c) == field)
                return c;
        return -1;
    }
    void clickTitle(const QString& field)
    {
        QHeaderView* h = w->gMain->horizontalHeader();
        const int c = column(field);
        w->gMain->scrollTo(w->documents->model().index(0, c));
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(c) + 10, h->height() / 2));
        settle();
    }
    QStringList ids()
    {
        settle();
        QStringList out;
        for (int r = 0; r < w->documents->query().recordCount(); ++r)
            out << w->documents->query().field(r, w->documents->query().fieldIndex(QStringLiteral("ID"))).asString();
        return out;
    }
    static Doc pending(const QString& id, int hoursAgo)
    {
        return Doc(id, "U'1", {"U'1"}).at(QDateTime::currentDateTime().addSecs(-3600 * hoursAgo));
    }
};

TEST_F(MainWindowTest, OpensOnTheFirstFolderWithTheLastWeekAndEveryKind)
{
    db.exec(QStringLiteral("insert into SPARAMS (FIDENT, FVALUE) values ('PELMARAdress', 'http://pelmar')"));
    add(pending("NEW", 1));
    add(pending("OLD", 24 * 10));
    open();

    EXPECT_EQ(w->windowTitle(), QStringLiteral("[IVANOV] НИРТ"));
    EXPECT_EQ(pPELMARAdress, QStringLiteral("http://pelmar"));
    EXPECT_FALSE(w->miRepKindLPU->isVisible());
    EXPECT_EQ(w->cbFolder->count(), 7);
    EXPECT_EQ(w->cbFolder->itemText(6), QStringLiteral("Отправленные в НИРТ с ошибкой"));
    ASSERT_EQ(w->cbKIND->count(), 3);
    EXPECT_EQ(w->cbKIND->itemText(0), QStringLiteral("<Все>"));
    EXPECT_EQ(w->cbKIND->currentData().toString(), QStringLiteral("0"));
    EXPECT_EQ(w->DBDateTimeEditEh1->value(), QDate::currentDate().addDays(-7));
    EXPECT_FALSE(w->DBDateTimeEditEh2->value().has_value());
    EXPECT_FALSE(w->btnAutoSend->isVisible());
    EXPECT_EQ(w->documents->model().columnCount(), 20);
    EXPECT_EQ(w->gMain->columnWidth(3), 263);
    EXPECT_EQ(w->documents->model().headerData(19, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Статус ВИМИС"));

    EXPECT_EQ(ids(), QStringList{"NEW"});
    EXPECT_EQ(w->gMain->horizontalHeader()->sortIndicatorSection(), 0);
    EXPECT_EQ(w->gMain->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);

    // Clearing the lower bound lists every date; the kind list narrows again.
    w->DBDateTimeEditEh1->clear();
    EXPECT_EQ(ids(), (QStringList{"OLD", "NEW"}));
    w->cbKIND->setCurrentIndex(w->cbKIND->findData(QStringLiteral("K'1")));
    EXPECT_TRUE(ids().isEmpty());
    EXPECT_FALSE(w->btnDel->isEnabled());
    EXPECT_FALSE(w->btnSign->isEnabled());
    w->cbKIND->setCurrentIndex(0);
    settle();
    EXPECT_TRUE(w->btnDel->isEnabled());
    EXPECT_TRUE(w->btnSign->isEnabled());
}

TEST_F(MainWindowTest, TitleClicksToggleTheSortKeepTheRowAndMarkOnlyTheSortedTitle)
{
    add(pending("A", 3));
    add(pending("B", 2));
    add(pending("C", 1));
    db.exec(QStringLiteral("update EMD set TS_SEND=null, P_SURNAME=case ID when 'A' then 'Яковлев' when 'B' then "
                           "'Абрамов' else 'Миронов' end"));
    open();
    ASSERT_EQ(ids(), (QStringList{"A", "B", "C"}));
    w->setCurrentRow(1);
    ASSERT_EQ(w->currentId(), QStringLiteral("B"));

    // Already ascending by the first column: a click turns it descending.
    clickTitle(QStringLiteral("TS"));
    EXPECT_EQ(ids(), (QStringList{"C", "B", "A"}));
    EXPECT_EQ(w->listQuery().lines().last(), QStringLiteral("order by 1 descending"));
    EXPECT_EQ(w->gMain->horizontalHeader()->sortIndicatorSection(), 0);
    EXPECT_EQ(w->gMain->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(w->currentId(), QStringLiteral("B"));
    EXPECT_EQ(w->gMain->currentIndex().row(), 1);

    w->setCurrentRow(2); // A
    clickTitle(QStringLiteral("P_SURNAME"));
    EXPECT_EQ(ids(), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(w->gMain->horizontalHeader()->sortIndicatorSection(), column(QStringLiteral("P_SURNAME")));
    EXPECT_EQ(w->gMain->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(w->currentId(), QStringLiteral("A"));
    EXPECT_EQ(w->gMain->currentIndex().row(), 2);

    clickTitle(QStringLiteral("P_SURNAME"));
    EXPECT_EQ(ids(), (QStringList{"A", "C", "B"}));
    EXPECT_EQ(w->gMain->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    // Sorted by TS_SEND: only its title is marked.
    clickTitle(QStringLiteral("TS_SEND"));
    EXPECT_EQ(w->listQuery().lines().last(),
              QStringLiteral("order by %1").arg(desk::DocumentListQuery::fieldPosition(QStringLiteral("TS_SEND"))));
    EXPECT_EQ(w->gMain->horizontalHeader()->sortIndicatorSection(), column(QStringLiteral("TS_SEND")));

    // A folder change goes back to ascending by the first column.
    w->cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Countersign));
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Countersign));
    settle();
    EXPECT_EQ(w->listQuery().lines().last(), QStringLiteral("order by 1"));
    EXPECT_EQ(w->gMain->horizontalHeader()->sortIndicatorSection(), 0);

    // Choosing the folder already shown reloads it too.
    clickTitle(QStringLiteral("TS_SEND"));
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Countersign));
    EXPECT_EQ(w->listQuery().lines().last(), QStringLiteral("order by 1"));
}

TEST_F(MainWindowTest, RefreshKeepsFolderSortAndTheCurrentDocument)
{
    add(pending("A", 3));
    add(pending("B", 2));
    add(pending("C", 1));
    open();
    w->GridTitleBtnClick(0); // descending: C B A
    settle();
    w->setCurrentRow(1);
    ASSERT_EQ(w->currentId(), QStringLiteral("B"));

    add(pending("D", 0)); // arrives meanwhile, sorts first
    w->miRefresh->trigger();
    EXPECT_EQ(ids(), (QStringList{"D", "C", "B", "A"}));
    EXPECT_EQ(w->currentId(), QStringLiteral("B"));
    EXPECT_EQ(w->gMain->currentIndex().row(), 2);

    // The current document gone: the list stands on its first row.
    db.exec(QStringLiteral("delete from EMD where ID='B'"));
    w->btnRefresh->click();
    EXPECT_EQ(ids(), (QStringList{"D", "C", "A"}));
    EXPECT_EQ(w->currentId(), QStringLiteral("D"));
    EXPECT_EQ(w->gMain->currentIndex().row(), 0);
}

// A change of folder or filter whose open is cancelled or fails leaves the list as it was, and
// the folder and filters go back with it: what is chosen is what is shown, and F5 reloads it.
TEST_F(MainWindowTest, ACancelledOrFailedChoicePutsTheFiltersBackWithTheList)
{
    add(pending("A", 2));
    add(pending("B", 1));
    add(Doc("S", "U'1", {}, {"U'1"}).sent());
    open();
    w->cbKIND->addItem(QStringLiteral("Вид, которого нет"), QStringLiteral("TOO_LONG")); // the server refuses it
    const QStringList shown = ids();
    ASSERT_EQ(shown, (QStringList{"A", "B"}));
    const QString sql = w->listQuery().sql();
    const QVariantList params = w->listQuery().params();
    auto cancelOpen = [&] {
        ASSERT_TRUE(w->busyList->busy());
        w->busyList->cancelButton()->click(); // "Отмена" (Esc)
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> end; // cancels, or nothing when the server fails the open
    };
    const std::vector<Case> cases = {
        {"folder", [&] {
             w->cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Sent));
             emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Sent));
         }, cancelOpen},
        {"date from", [&] { w->DBDateTimeEditEh1->setValue(QDate(2020, 1, 1)); }, cancelOpen},
        {"date to", [&] { w->DBDateTimeEditEh2->setValue(QDate(2020, 1, 1)); }, cancelOpen},
        {"kind", [&] { w->cbKIND->setCurrentIndex(1); }, cancelOpen},
        {"search", [&] {
             QTest::keyClicks(w->edSearch, QStringLiteral("x"));
             QTest::keyClick(w->edSearch, Qt::Key_Return); // asked at once, not after the pause
         }, cancelOpen},
        {"kind that fails", [&] { w->cbKIND->setCurrentIndex(w->cbKIND->count() - 1); }, [] {}},
    };
    int told = 0;
    Application::setExceptionHandler([&](std::exception_ptr) { ++told; });
    struct Reset {
        ~Reset() { Application::setExceptionHandler({}); }
    } reset;
    const QDate from = *w->DBDateTimeEditEh1->value();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int toldBefore = told;
        c.change();
        c.end();
        settle();
        EXPECT_EQ(ids(), shown);
        EXPECT_EQ(w->cbFolder->currentIndex(), desk::folderIndex(desk::Folder::ToSign));
        EXPECT_EQ(w->DBDateTimeEditEh1->value(), std::optional(from));
        EXPECT_EQ(w->DBDateTimeEditEh2->value(), std::nullopt);
        EXPECT_EQ(w->cbKIND->currentIndex(), 0);
        EXPECT_TRUE(w->edSearch->text().isEmpty());
        EXPECT_EQ(w->listQuery().sql(), sql);
        EXPECT_EQ(w->listQuery().params(), params);
        // Only the failure is told; the window is quiet after settling back (no delayed search).
        EXPECT_EQ(told, toldBefore + (std::string(c.name) == "kind that fails" ? 1 : 0));
        QTest::qWait(400);
        EXPECT_FALSE(w->busyList->busy());
        w->miRefresh->trigger();
        EXPECT_EQ(ids(), shown);
        EXPECT_EQ(w->listQuery().params(), params);
    }
}

TEST_F(MainWindowTest, ErrorRowsAreRedAndBoldAndStatusCodesReadAsText)
{
    const Doc failedDoc = Doc("FAILED", "U'1", {}, {"U'1"}).failed("Непредвиденная ошибка");
    add(failedDoc);
    add(Doc("OK", "U'1", {}, {"U'1"}).registered("R-1").at(failedDoc.ts.addSecs(10)));
    db.exec(QStringLiteral("update EMD set VIMIS_STATUS=case ID when 'OK' then 'processed' else 'Processed' end"));
    open();
    w->cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Sent));
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Sent));
    ASSERT_EQ(ids(), (QStringList{"FAILED", "OK"}));

    for (int c : {0, 5, 19}) {
        EXPECT_TRUE(w->documents->model().data(w->documents->model().index(0, c), Qt::FontRole).value<QFont>().bold()) << c;
        EXPECT_EQ(w->documents->model().data(w->documents->model().index(0, c), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
        EXPECT_FALSE(w->documents->model().data(w->documents->model().index(1, c), Qt::FontRole).isValid()) << c;
    }
    const int vimis = column(QStringLiteral("VIMIS_STATUS"));
    EXPECT_EQ(w->documents->model().cellText(0, vimis), QStringLiteral("Processed"));
    EXPECT_EQ(w->documents->model().cellText(1, vimis),
              QStringLiteral("Документ обработан и успешно принят в региональную ВИМИС"));
    w->setCurrentRow(1);
    EXPECT_EQ(w->documents->query().field(QStringLiteral("VIMIS_STATUS")).asString(), QStringLiteral("processed"));

    // The column widens for a long status; narrowed by the user it cuts it, and the tooltip tells it.
    EXPECT_FALSE(w->gMain->cellIsCut(w->documents->model().index(1, vimis)));
    w->gMain->horizontalHeader()->resizeSection(vimis, 100);
    EXPECT_TRUE(w->gMain->cellIsCut(w->documents->model().index(1, vimis)));
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Sent));
    EXPECT_EQ(w->gMain->columnWidth(vimis), 100) << "as the user left it";
    EXPECT_FALSE(w->gMain->cellIsCut(w->documents->model().index(1, column(QStringLiteral("EMDRID")))));
    w->gMain->setColumnWidth(0, 30);
    EXPECT_TRUE(w->gMain->titleIsCut(0));
}

TEST_F(MainWindowTest, SignersWhoseCertificatesRunOutAreTintedFromThePanelsOwnRows)
{
    const auto certUntil = [](const QString& notAfter) {
        nirt::test::CertSpec spec;
        spec.notAfter = notAfter;
        return nirt::test::makeCert(spec).der;
    };
    db.exec(QStringLiteral("update S_USER set SERT=? where LOCALID='X'"), {certUntil(QStringLiteral("20210101000000Z"))});
    db.exec(QStringLiteral("update S_USER set SERT=? where LOCALID='A'"),
            {certUntil(QDateTime::currentDateTimeUtc().addDays(10).toString(QStringLiteral("yyyyMMddHHmmss'Z'")))});
    add(Doc("D", "U'1", {"U'1", "X"}, {"A"}));
    open();
    ASSERT_EVENTUALLY_EQ(w->signers->dsSigns->rowCount(), 3);
    QMap<QString, QColor> tint;
    for (int r = 0; r < 3; ++r) {
        const QVariant b = w->signers->dsSigns->index(r, 0).data(Qt::BackgroundRole);
        tint[w->signers->qSigns.field(r, w->signers->qSigns.fieldIndex(QStringLiteral("NAME"))).asString()] =
            b.isValid() ? b.value<QBrush>().color() : QColor();
    }
    EXPECT_EQ(tint.value(QStringLiteral("PETROV")), QColor(255, 205, 205)); // expired
    EXPECT_EQ(tint.value(QStringLiteral("ADMIN")), QColor(255, 243, 176));  // expires in 10 days
    EXPECT_FALSE(tint.value(QStringLiteral("IVANOV")).isValid());         // no certificate known
}

TEST_F(MainWindowTest, SignersFollowTheRowCurrentWhenTheTimerFires)
{
    add(Doc("A", "U'1", {"U'1"}, {"X"}));
    add(Doc("B", "U'1", {"U'1", "O"}, {"A"}).at(QDateTime::currentDateTime().addSecs(-60)));
    add(Doc("C", "U'1", {"U'1"}).at(QDateTime::currentDateTime().addSecs(-30)));
    open();
    ASSERT_EVENTUALLY_EQ(w->signers->dsSigns->rowCount(), 2); // A: IVANOV and PETROV

    // Moving quickly through the list: one reload, for the row where the user stopped.
    QSignalSpy ticks(w->TimerMain, &QTimer::timeout);
    w->setCurrentRow(1);
    w->setCurrentRow(2);
    w->setCurrentRow(1);
    EXPECT_TRUE(w->TimerMain->isActive());
    ASSERT_EVENTUALLY_EQ(ticks.count(), 1);
    EXPECT_FALSE(w->TimerMain->isActive());
    ASSERT_EVENTUALLY_EQ(w->signers->dsSigns->rowCount(), 3); // read by a worker
    EXPECT_EQ(ticks.count(), 1);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(w->signers->qSigns.field(r, w->signers->qSigns.fieldIndex(QStringLiteral("EMDID"))).asString(), QStringLiteral("B"));
    EXPECT_EQ(w->signers->dsSigns->columnCount(), 5); // and the signature status
    EXPECT_GT(w->gSigns->columnWidth(1), w->gSigns->columnWidth(0)); // the names are the widest

    // An empty folder empties the panel.
    w->cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Registered));
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Registered));
    ASSERT_EVENTUALLY_EQ(w->signers->dsSigns->rowCount(), 0);
}

TEST_F(MainWindowTest, MaintenanceActionsReopenTheList)
{
    add(pending("A", 3));
    add(pending("B", 2));
    add(Doc("SENT", "U'1", {}, {"U'1"}).failed("Непредвиденная ошибка"));
    open();
    w->setCurrentRow(1);
    ui.answers = {Answer::Yes};
    w->btnDelClick();
    EXPECT_EQ(ids(), QStringList{"A"});
    EXPECT_EQ(w->currentId(), QStringLiteral("A"));

    w->cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::SentWithError));
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::SentWithError));
    ASSERT_EQ(ids(), QStringList{"SENT"});
    EXPECT_THROW(w->btnDelClick(), nirt::Error);
    EXPECT_THROW(w->btnResetTry_CountClick(), nirt::Error);
    EXPECT_EQ(ids(), QStringList{"SENT"});

    ui.shown.clear();
    w->btnClearErrorsClick();
    settle();
    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("Обработано ЭМД: 1.")});
    EXPECT_EQ(ui.shown.last().caption, QStringLiteral("Сообщение"));
    EXPECT_TRUE(ids().isEmpty()); // released again: no longer in the rejected folder
    w->btnClearErrorsClick();
    settle();
    EXPECT_EQ(ui.messages().last(), QStringLiteral("Обработано ЭМД: 0."));

    // Functions of other parts that are not there yet say so and change nothing.
    ui.shown.clear();
    w->actions.sign = nullptr;
    w->cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::ToSign));
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::ToSign));
    settle();
    w->btnSign->click();
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Ошибка"));
    EXPECT_THROW(w->aUsersExecute(), nirt::Error); // IVANOV is no administrator
}

TEST_F(MainWindowTest, ALongListShowsItsFirstScreenAtOnceAndTakesTheRestInWhileTheWindowWorks)
{
    constexpr int kDocs = 30000;
    addSent(kDocs);
    open();
    w->DBDateTimeEditEh1->clear();
    w->cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Sent));
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Sent));
    // The first screen arrives before the rest of the rows.
    // (That the rest is still coming then is shown over a slow line, SlowLineTest: here the
    // machine's load decides it.)
    ASSERT_EVENTUALLY(w->documents->model().rowCount() > 0);
    EXPECT_EQ(w->currentId(), QStringLiteral("00000"));
    ASSERT_EVENTUALLY_EQ(w->documents->model().rowCount(), kDocs);
    EXPECT_EQ(ids().mid(kDocs - 2), (QStringList{"29998", "29999"}));

    // Sorted the other way, the current document far down is found again once its row arrives.
    w->setCurrentRow(2500);
    ASSERT_EQ(w->currentId(), QStringLiteral("02500"));
    w->GridTitleBtnClick(0);
    settle();
    ASSERT_EVENTUALLY_EQ(w->currentId(), QStringLiteral("02500"));
    EXPECT_EQ(w->gMain->currentIndex().row(), kDocs - 1 - 2500);

    // An action that walks the list sees all of it, however soon after the open it starts; the
    // window answers while the rest comes (Esc dropping it: SlowLineTest).
    int seen = 0, runs = 0;
    w->actions.printList = [&] {
        seen = w->documents->query().recordCount();
        ++runs;
    };
    w->miRefresh->trigger();
    w->miPrint->trigger();
    EXPECT_EQ(runs, 0);
    bool answered = false;
    QTimer::singleShot(0, w.get(), [&] { answered = runs == 0; });
    ASSERT_EVENTUALLY_EQ(runs, 1);
    EXPECT_TRUE(answered);
    EXPECT_EQ(seen, kDocs);
    EXPECT_EQ(w->documents->model().rowCount(), kDocs);
}

// Values of the list are text: markup in any column, the document number included, is shown as
// it stands in the cell's tooltip and never loads what it names (a FIFO would block for good).
TEST_F(MainWindowTest, MarkupInEveryColumnIsShownAsTextInTheTooltips)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("p"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString img = QStringLiteral("<img src=\"%1\">").arg(fifo);
    add(Doc("MARKUP", "U'1", {}, {"U'1"}).failed(img).numbered(img.left(50)));
    // Each text column as long as it holds: the short ones get a bold tag, which is markup all the same.
    const std::pair<const char*, int> texts[] = {{"DESCRIPTION", 255}, {"P_SURNAME", 40}, {"P_NAME", 40},
                                                 {"P_PATRNAME", 40}, {"EMDRID", 30}, {"VIMIS_STATUS", 50},
                                                 {"PROGRAMVERSION", 50}, {"P_LOCALID", 36}, {"P_SNILS", 11},
                                                 {"P_ENP", 16}};
    for (const auto& [field, size] : texts)
        db.exec(QStringLiteral("update EMD set %1=? where ID='MARKUP'").arg(QLatin1String(field)),
                {img.size() <= size ? img : QStringLiteral("<b>x</b>")});
    open();
    w->cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Sent));
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Sent));
    ASSERT_EQ(ids(), QStringList{"MARKUP"});

    int checked = 0;
    for (int c = 0; c < w->documents->model().columnCount(); ++c) {
        const QModelIndex index = w->documents->model().index(0, c);
        const QString tip = index.data(Qt::ToolTipRole).toString();
        const QString expected = tip.isEmpty() ? index.data().toString() : tip;
        if (!expected.contains(QLatin1Char('<')))
            continue;
        SCOPED_TRACE(w->documents->model().fieldOf(c).toStdString());
        w->gMain->setColumnWidth(c, 20);
        w->gMain->scrollTo(index);
        QToolTip::hideText();
        const QPoint at = w->gMain->visualRect(index).center();
        QHelpEvent e(QEvent::ToolTip, at, w->gMain->viewport()->mapToGlobal(at));
        QApplication::sendEvent(w->gMain->viewport(), &e);
        ASSERT_TRUE(QToolTip::isVisible());
        QString seen = QToolTip::text();
        if (Qt::mightBeRichText(seen)) {
            QTextDocument doc;
            doc.setHtml(seen);
            seen = doc.toPlainText();
        }
        EXPECT_EQ(seen, expected);
        ++checked;
    }
    EXPECT_GE(checked, 3) << "the number, the description and the error at least";
}
