/*
 * Builds the main window: a menu, a filter panel over a splitter that holds the document grid and
 * the signers grid, and status-bar labels and busy bars. It wires DocumentList, SignersPanel and a
 * hidden report grid to the data module. FormShow runs once, on first show: it loads the kinds,
 * sets the start filters, connects the remaining filter signals and opens the list. Moving in the
 * list starts a 100 ms single-shot timer whose timeout shows that document's signers. EnDis
 * recomputes the buttons from the current row and the session flags. Actions run through
 * runChangingAction and runAction, which count running actions.
 */
#include "desk/TfmMain.h"

#include "app/ActionRunner.h"
#include "app/Config.h"
#include "app/DM.h"
#include "app/Session.h"
#include "app/Splash.h"
#include "desk/ColumnsToWidth.h"
#include "desk/DocumentActions.h"
#include "desk/DocumentList.h"
#include "desk/ElidedComboBox.h"
#include "desk/MainColumns.h"
#include "desk/NullableDateEdit.h"
#include "desk/QueryTableModel.h"
#include "desk/SignerCertLook.h"
#include "desk/SignersPanel.h"
#include "desk/VimisStatus.h"
#include "platform/ColumnWidths.h"
#include "platform/Grid.h"
#include "platform/Labelled.h"
#include "platform/Application.h"
#include "platform/BusyBar.h"
#include "platform/Ui.h"
#include "platform/WaitCursor.h"
#include "store/BackgroundReader.h"
#include "store/DbError.h"
#include "store/Query.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

using namespace nirt::desk;
using nirt::addLabelled;

// The destructor clears this pointer only while it still points at that window.
TfmMain* fmMain = nullptr;

namespace {

const QString kClassName = QStringLiteral("TfmMain");
const QString kSignsWidth = QStringLiteral("gSigns.Width");
constexpr int kClientWidth = 1092;
constexpr int kClientHeight = 560;
constexpr int kSignsWidthDefault = 307;
constexpr int kSignsWidthSmallest = 120;
// What a changing action started elsewhere is told while one of this window's runs.
const QString kWindowAtWork = QStringLiteral("Идет работа с документами. Дождитесь ее окончания.");

QPushButton* makeButton(QWidget* parent, const QString& caption, const QString& hint)
{
    auto* b = new QPushButton(caption, parent);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    // Auto-default is off, so Enter in a filter field presses no button.
    b->setAutoDefault(false);
    return b;
}

// Frees the start-up picture however FormShow ends.
struct SplashGuard {
    // The splash goes on every way out of FormShow, the early return and exceptions included.
    ~SplashGuard() { FreeSplash(); }
};

// The signers panel never takes more than half of the splitter, however it was dragged,
// remembered or widened by its names: the document list is what the window is for.
class HalfAtMost : public QObject {
public:
    // Resize events come only once the splitter has its real width (the window is shown).
    HalfAtMost(QSplitter* splitter, QWidget* panel) : QObject(splitter), splitter_(splitter), panel_(panel)
    {
        splitter->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Show is handled as well as Resize, so the cap is right from the first frame.
        if (watched == splitter_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            // The cap is recomputed from the current width each time.
            panel_->setMaximumWidth(half());
            // The splitter keeps a larger share it was given (a remembered width) as an empty gap
            // beside the capped panel; the list gets it back once the splitter has settled.
            QMetaObject::invokeMethod(this, &HalfAtMost::giveBackToList, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // With a splitter 1000 wide and a handle of 6, the cap is (1000-6)/2 = 497; it is never below
    // 1.
    int half() const { return std::max((splitter_->width() - splitter_->handleWidth()) / 2, 1); }
    void giveBackToList()
    {
        const QList<int> sizes = splitter_->sizes();
        // Only a two-pane splitter whose panel is wider than half is changed. With half 497 and
        // sizes {300, 697}, the sizes become {500, 497}.
        if (sizes.size() == 2 && sizes[1] > half())
            splitter_->setSizes({sizes[0] + sizes[1] - half(), half()});
    }

    QSplitter* splitter_;
    QWidget* panel_;
};

// The folder the box names.
Folder boxFolder(const QComboBox* box)
{
    // An empty box (index -1) maps to the first folder.
    return kFolders.at(std::max(box->currentIndex(), 0));
}

// The room a window may take on the screen it opens on (the frame needs a little).
QSize availableRoom()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().size() - QSize(16, 40) : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

} // namespace

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent)
{
    // The object name is also the key the placement is saved and restored under.
    setObjectName(kClassName);
    setWindowTitle(QStringLiteral("НИРТ"));
    buildMenu();

    auto* central = new QWidget(this);
    auto* lay = new QVBoxLayout(central);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(buildTopPanel());

    gMain = new nirt::Grid(central);
    gMain->setObjectName(QStringLiteral("gMain"));
    gSigns = new nirt::Grid(central);
    gSigns->setObjectName(QStringLiteral("gSigns"));
    splitter = new QSplitter(Qt::Horizontal, central);
    splitter->addWidget(gMain);
    splitter->addWidget(gSigns);
    // Extra width from resizing goes to the document list; the signers panel keeps its width.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setChildrenCollapsible(false);
    lay->addWidget(splitter, 1);
    // The panel can be narrowed to a few letters per column; its columns are cut to fit.
    gSigns->setMinimumWidth(kSignsWidthSmallest);
    (new nirt::desk::ColumnsToWidth(gSigns))->keepLastWhole(); // the signature's status

    gRepEmpty = new nirt::Grid(central);
    gRepEmpty->setObjectName(QStringLiteral("gRepEmpty"));
    // The report grid is never shown; it only holds a model over DM->qRep.
    gRepEmpty->hide();
    setCentralWidget(central);
    statusBar()->setSizeGripEnabled(true);
    // A normal widget of the status bar: a report's progress message hides it while it runs.
    lblCount = new QLabel(statusBar());
    lblCount->setObjectName(QStringLiteral("lblCount"));
    statusBar()->addWidget(lblCount);
    lblDone = new QLabel(statusBar());
    lblDone->setObjectName(QStringLiteral("lblDone"));
    lblDone->setContentsMargins(12, 0, 0, 0); // set apart from the count
    lblDone->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(lblDone);
    // One bar is for loading the list and one for clearing errors, each with its own cancel.
    busyList = new nirt::BusyBar(this);
    statusBar()->addWidget(busyList);
    busyAction = new nirt::BusyBar(this);
    statusBar()->addWidget(busyAction);
    // The tab order needs every control, so it is set after the top panel and the grids exist.
    chainFocus();

    TimerMain = new QTimer(this);
    // Single-shot and started only when idle, so during fast scrolling the signers are read at
    // most once per 100 ms, for the row that is current when the timer fires.
    TimerMain->setInterval(100);
    TimerMain->setSingleShot(true);
    connect(TimerMain, &QTimer::timeout, this, &TfmMain::TimerMainTimer);

    // Without a data module this does nothing, and FormShow tries again.
    attachData();

    // The minimum size is settled before the resizing below, which is clamped to it.
    keepEverythingShown();

    // Opens centred with the usual client area, as far as the screen has room; a remembered
    // placement wins over it, but not over the screen.
    const QSize room = availableRoom();
    // The default size is cut to the screen's room, then raised to the minimum. With a room 1008
    // wide and a smaller minimum, the width is 1008; the height adds the menu bar to the client
    // height.
    resize(std::max(std::min(kClientWidth, room.width()), minimumWidth()),
           std::max(std::min(kClientHeight + menuBar()->sizeHint().height(), room.height()), minimumHeight()));
    // The cap is installed after the first resize; its events only matter once the window is
    // shown.
    new HalfAtMost(splitter, gSigns);
    // The signers' columns whole when the window has room for them beside the list.
    const int signs = std::max(kSignsWidthDefault, gSigns->columnsWidth());
    splitter->setSizes({width() - signs, signs});
    // The window is centred before restoring, so a placement that was never saved leaves it
    // centred.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    const auto extra = nirt::restoreWindowPlacement(this, kClassName);
    // A restored size larger than the screen is cut back the same way as the default.
    if (width() > room.width() || height() > room.height())
        resize(std::max(std::min(width(), room.width()), minimumWidth()),
               std::max(std::min(height(), room.height()), minimumHeight()));
    bool ok = false;
    // A saved width that is not a number, or not positive, is ignored; the list keeps at least 100
    // pixels.
    const int signsWidth = extra.value(kSignsWidth).toInt(&ok);
    if (ok && signsWidth > 0)
        splitter->setSizes({std::max(width() - signsWidth, 100), signsWidth});

    EnDis();
}

TfmMain::~TfmMain()
{
    // Statements are cancelled before their owners are deleted below.
    cancelStatements(); // their workers are waited for as the window goes
    // The grids are torn down by the base class after the queries are gone; drop their models first.
    delete signers;
    signers = nullptr;
    delete documents;
    documents = nullptr;
    if (fmMain == this)
        fmMain = nullptr;
}

void TfmMain::keepEverythingShown()
{
    // Nothing of the panel may be cut: no smaller than its controls need, however it was left.
    ensurePolished();
    // The layouts would settle at the next event; their sizes are wanted now.
    for (QWidget* w : {findChild<QWidget*>(QStringLiteral("pnlTop")), centralWidget(), static_cast<QWidget*>(this)})
        if (w && w->layout())
            w->layout()->activate();
    // The window can't be made smaller than its layouts need.
    setMinimumSize(minimumSizeHint());
}

void TfmMain::chainFocus()
{
    // Tab follows the window from top to bottom: the filters, the buttons, then the grids.
    const QList<QWidget*> chain = {cbFolder,
                                   DBDateTimeEditEh1->editor(),
                                   DBDateTimeEditEh1->clearButton(),
                                   DBDateTimeEditEh2->editor(),
                                   DBDateTimeEditEh2->clearButton(),
                                   cbKIND,
                                   edSearch,
                                   btnSign,
                                   btnSignAll,
                                   btnSend,
                                   btnDel,
                                   btnClearErrors,
                                   btnRefresh,
                                   btnLastError,
                                   btnResetTry_Count,
                                   btnAutoSend,
                                   gMain,
                                   gSigns};
    // Each control gets the next one in the list as its tab successor.
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void TfmMain::showDocumentCount()
{
    // This counts the rows the model holds so far; it goes up as the list arrives.
    lblCount->setText(QStringLiteral("Документов: %1").arg(documents ? documents->model().rowCount() : 0));
}

void TfmMain::showConfirmation(const QString& text)
{
    lblDone->setText(text);
}

void TfmMain::buildMenu()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("Файл"));
    miUsers = file->addAction(QStringLiteral("Пользователи"));
    miStat = file->addAction(QStringLiteral("Статистика"));
    miPrint = file->addAction(QStringLiteral("Печать списка"));
    miPrint->setShortcut(Qt::Key_F6);
    miRepKindLPU = file->addAction(QStringLiteral("Отчет по ЛПУ и видам документов"));
    // The menu item is hidden until FormShow reads the setting that shows it.
    miRepKindLPU->setVisible(false);
    miRefresh = file->addAction(QStringLiteral("Обновить"));
    miRefresh->setShortcut(Qt::Key_F5);
    file->addSeparator();
    miExit = file->addAction(QStringLiteral("Выход"));

    connect(miUsers, &QAction::triggered, this, &TfmMain::aUsersExecute);
    connect(miStat, &QAction::triggered, this, [this] { runAction(actions.stat); });
    connect(miPrint, &QAction::triggered, this, [this] {
        // Printing waits for the whole list only when it has an action; otherwise runAction warns
        // at once.
        if (actions.printList)
            whenWholeList([this] { runAction(actions.printList); });
        else
            runAction(actions.printList);
    });
    connect(miRepKindLPU, &QAction::triggered, this, [this] { runAction(actions.repKindLPU); });
    connect(miRefresh, &QAction::triggered, this, &TfmMain::miRefreshClick);
    connect(miExit, &QAction::triggered, this, &TfmMain::miExitClick);
}

QWidget* TfmMain::buildTopPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("pnlTop"));
    panel->setMinimumHeight(65);

    cbFolder = new QComboBox(panel);
    cbFolder->setObjectName(QStringLiteral("cbFolder"));
    for (const Folder f : kFolders)
        cbFolder->addItem(folderName(f));
    // The folder box is as wide as its longest name.
    cbFolder->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cbFolder->setAccessibleName(QStringLiteral("Папка"));

    btnSign = makeButton(panel, QStringLiteral("Подписать"), QStringLiteral("Подпись документа подписью сотрудника"));
    btnSignAll = makeButton(panel, QStringLiteral("Подписать все"),
                            QStringLiteral("Подпись всех документов подписью сотрудника"));
    btnSend = makeButton(panel, QStringLiteral("Отправить все"),
                         QStringLiteral("Подпись документов подписью организации для отправки в НИРТ"));
    btnDel = makeButton(panel, QStringLiteral("Удалить"), QStringLiteral("Удаление неотправленного документа"));
    btnClearErrors = makeButton(panel, QStringLiteral("Очистить ошибки"),
                                QStringLiteral("Очистить ошибки \"Непредвиденная ошибка\" для возможности повторной "
                                               "отправки"));
    btnRefresh = makeButton(panel, QStringLiteral("Обновить"), {});
    btnLastError = makeButton(panel, QStringLiteral("Ошибка последней отправки"),
                              QStringLiteral("Отображение ошибки, возникшей при последней попытке отправки документа "
                                             "в федеральный НИРТ"));
    btnResetTry_Count = makeButton(panel, QStringLiteral("Сброс попыток"),
                                   QStringLiteral("Сброс неудачных попыток отправки документа"));
    btnAutoSend = makeButton(panel, QStringLiteral("Отправить автоматически"),
                             QStringLiteral("Автоматическая отправка всех неотправленных документов с повторением "
                                            "попыток в случае ошибки"));
    // The auto-send button is hidden but still wired to its action.
    btnAutoSend->hide();

    DBDateTimeEditEh1 = new NullableDateEdit(panel);
    DBDateTimeEditEh2 = new NullableDateEdit(panel);
    // A long kind is cut in the closed list (whole in the tooltip) rather than widening the window
    // past the screen; the list takes the room the filters leave.
    cbKIND = new ElidedComboBox(panel, 10);
    cbKIND->setObjectName(QStringLiteral("cbKIND"));

    // The folder and the filters above, the buttons below: one row would not hold them all.
    auto* row1 = new QHBoxLayout;
    row1->setSpacing(4);
    row1->addWidget(cbFolder);
    row1->addSpacing(12);
    addLabelled(row1, QStringLiteral("Дата запроса: с"), DBDateTimeEditEh1);
    addLabelled(row1, QStringLiteral("по"), DBDateTimeEditEh2);
    row1->addSpacing(12);
    addLabelled(row1, QStringLiteral("Вид документа"), cbKIND);
    // The kind box takes the width left over in the row.
    row1->setStretchFactor(cbKIND, 1);
    // The search has a row of its own: beside the filters its hint would push the window past a
    // 1024-pixel screen.
    auto* row3 = new QHBoxLayout;
    addSearchField(row3);
    row3->addStretch(2);

    auto* row2 = new QHBoxLayout;
    row2->setSpacing(4);
    for (QPushButton* b : {btnSign, btnSignAll, btnSend, btnDel, btnClearErrors, btnRefresh, btnLastError,
                           btnResetTry_Count, btnAutoSend})
        row2->addWidget(b);
    addViewButton(row2);
    row2->addStretch(1);

    auto* lay = new QVBoxLayout(panel);
    lay->setContentsMargins(4, 4, 4, 4);
    lay->setSpacing(4);
    lay->addLayout(row1);
    lay->addLayout(row3);
    lay->addLayout(row2);

    // Every choice reloads, the folder already shown included (it resets the sort, as a fresh open does).
    connect(cbFolder, &QComboBox::activated, this, &TfmMain::cbFolderClick);
    // The first date field and the kind list are attached by FormShow once they hold their start values.
    connect(DBDateTimeEditEh2, &NullableDateEdit::changed, this, &TfmMain::cbFolderClick);
    connect(btnSign, &QPushButton::clicked, this, [this] { runChangingAction(actions.sign); });
    // Signing all and sending work on the whole list, so they wait for every row to be fetched.
    connect(btnSignAll, &QPushButton::clicked, this, [this] { runChangingAction(actions.signAll, true); });
    connect(btnSend, &QPushButton::clicked, this, [this] { runChangingAction(actions.send, true); });
    connect(btnAutoSend, &QPushButton::clicked, this,
            [this] { runChangingAction(actions.autoSend, true, Holder::Action); });
    connect(btnLastError, &QPushButton::clicked, this, [this] { runAction(actions.lastError); });
    connect(btnDel, &QPushButton::clicked, this, &TfmMain::btnDelClick);
    connect(btnClearErrors, &QPushButton::clicked, this, &TfmMain::btnClearErrorsClick);
    connect(btnRefresh, &QPushButton::clicked, this, &TfmMain::miRefreshClick);
    connect(btnResetTry_Count, &QPushButton::clicked, this, &TfmMain::btnResetTry_CountClick);
    return panel;
}

void TfmMain::attachData()
{
    // This is idempotent, so both the constructor and FormShow can call it.
    if (documents || !DM)
        return;
    documents = new DocumentList(DM->Database, this);

    QueryTableModel* dsEmd = &documents->model();
    gMain->setModel(dsEmd);
    gMain->applyColumnWidths(documentColumns());
    gMain->horizontalHeader()->setSectionsClickable(true);
    gMain->horizontalHeader()->setSortIndicatorShown(true);
    // Sort indicator -1 shows no sort marker until the list reports one.
    gMain->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    connect(gMain->horizontalHeader(), &QHeaderView::sectionClicked, this, &TfmMain::GridTitleBtnClick);
    connect(gMain->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // The signers timer and the buttons are updated only when followGrid reports a
                // change.
                if (documents->followGrid(current.isValid() ? current.row() : -1))
                    qEmdAfterScroll();
            });
    documents->setScreenRows(
        [this] { return gMain->viewport()->height() / std::max(1, gMain->verticalHeader()->defaultSectionSize()); });
    // The list counts as held while any action runs; runAction releases it when the last one ends.
    documents->setHeld([this] { return actionsRunning_ > 0; });
    connect(documents, &DocumentList::busyChanged, this, [this](bool busy) {
        if (busy)
            busyList->start(QStringLiteral("Загрузка списка документов..."), [this] { documents->cancel(); });
        else
            busyList->stop();
    });
    connect(documents, &DocumentList::opened, this, [this] {
        showSortMarker();
        qEmdAfterOpen();
    });
    connect(documents, &DocumentList::currentChanged, this, [this](int row, bool moved) {
        gMain->setCurrentIndex(documents->model().index(row, 0));
        gMain->scrollTo(documents->model().index(row, 0));
        // Signers and buttons are refreshed only when the list reports that the current document
        // moved.
        if (moved)
            qEmdAfterScroll();
    });
    connect(documents, &DocumentList::filtersBack, this, &TfmMain::putFiltersBack);
    connect(documents, &DocumentList::confirmed, this, &TfmMain::showConfirmation);
    connect(documents, &DocumentList::listShown, this, &TfmMain::listShown);

    // The count follows resets and every batch of rows added or removed.
    connect(dsEmd, &QAbstractItemModel::modelReset, this, &TfmMain::showDocumentCount);
    connect(dsEmd, &QAbstractItemModel::rowsInserted, this, &TfmMain::showDocumentCount);
    connect(dsEmd, &QAbstractItemModel::rowsRemoved, this, &TfmMain::showDocumentCount);
    showDocumentCount();

    signers = new SignersPanel(DM->Database, this);
    gSigns->setModel(signers->dsSigns);
    gSigns->applyColumnWidths(signers->dsSigns->columns());
    // A new current signer changes no data, but EnDis runs again.
    connect(gSigns->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { EnDis(); });
    connect(signers, &SignersPanel::rowsShown, this, &TfmMain::signersShown);

    // An empty column list is given for the report model.
    auto* repModel = new QueryTableModel(DM->qRep, {}, this);
    gRepEmpty->setModel(repModel);
    attachViewer();
}

void TfmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // showEvent also comes after each restore from minimised, so shown_ keeps FormShow to the
    // first show only.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfmMain::closeEvent(QCloseEvent* event)
{
    const QList<int> sizes = splitter->sizes();
    try {
        // The second splitter pane's width is saved; value(1) gives 0 when it is missing, and 0 is
        // ignored on restore.
        nirt::saveWindowPlacement(this, kClassName, {{kSignsWidth, QString::number(sizes.value(1))}});
    } catch (const std::exception&) {
        // a placement that cannot be written must not keep the program from ending
    }
    QMainWindow::closeEvent(event);
}

void TfmMain::FormShow()
{
    SplashGuard splash;
    if (CreateError || !DM) {
        // Quitting is queued, so it happens once the event loop runs.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    }
    attachData();
    if (!pUser.isEmpty())
        setWindowTitle(QStringLiteral("[") + pUser + QStringLiteral("] ") + windowTitle());
    // The report item is shown only when the setting's value is exactly "+".
    miRepKindLPU->setVisible(ReadRegIni(QString(), QStringLiteral("PelmarVer"), QString()) == QLatin1String("+"));

    auto& q = DM->qWork;
    // qWork is shared, so it is closed before a new statement is set.
    q.close();
    q.setSql(QStringLiteral("SELECT FVALUE FROM SPARAMS WHERE FIDENT='PELMARAdress'"));
    q.open();
    // A missing parameter row leaves the address empty.
    pPELMARAdress = q.isEmpty() ? QString() : q.field(QStringLiteral("FVALUE")).asString();
    q.close();

    {
        // With signals blocked, setting the start folder does not reload the list; FormShow opens
        // it once, at the end.
        const QSignalBlocker block(cbFolder);
        cbFolder->setCurrentIndex(folderIndex(Folder::ToSign));
    }

    {
        const QSignalBlocker block(cbKIND);
        cbKIND->clear();
        // The first item stands for every kind and is keyed "0".
        cbKIND->addItem(QStringLiteral("<Все>"), QStringLiteral("0"));
        q.setSql(QStringLiteral("SELECT * FROM S_KIND"));
        q.open();
        for (q.first(); !q.eof(); q.next())
            cbKIND->addItem(q.field(QStringLiteral("NAME")).asString(), q.field(QStringLiteral("ID")).asString());
        q.close();
        cbKIND->setCurrentIndex(0);
    }
    keepEverythingShown(); // the kinds' names are in
    // UniqueConnection keeps a second FormShow from doubling the reload on each kind change.
    connect(cbKIND, &QComboBox::currentIndexChanged, this, &TfmMain::cbFolderClick, Qt::UniqueConnection);

    {
        const QSignalBlocker block(DBDateTimeEditEh1);
        // The start date is set to one week before today, with signals blocked, before its change
        // signal is connected.
        DBDateTimeEditEh1->setValue(QDate::currentDate().addDays(-7));
    }
    connect(DBDateTimeEditEh1, &NullableDateEdit::changed, this, &TfmMain::cbFolderClick, Qt::UniqueConnection);

    // The first open of the list, with every start filter in place.
    cbFolderClick();
    watchSignerCertificates(*this);
}

Folder TfmMain::folder() const
{
    // The list's own folder is the one it was last chosen with, which can differ from the box
    // while a choice is put back.
    if (documents)
        return documents->folder();
    return boxFolder(cbFolder);
}

const DocumentListQuery& TfmMain::listQuery() const
{
    // Without a list, a static empty statement stands in, so a reference can still be returned.
    static const DocumentListQuery none;
    return documents ? documents->statement() : none;
}

void TfmMain::cbFolderClick()
{
    if (!documents)
        return;
    // "<Все>" is told by its place: a real kind may be keyed "0" too.
    ListFilter filter{DBDateTimeEditEh1->value(), DBDateTimeEditEh2->value(),
                      cbKIND->currentIndex() > 0 ? std::optional(cbKIND->currentData().toString()) : std::nullopt,
                      edSearch->text()};
    // Any pending search delay is stopped, because this reload already carries the search text.
    searchDelay_->stop();
    documents->choose(boxFolder(cbFolder), filter, Viewer::fromSession());
}

void TfmMain::putFiltersBack()
{
    const ListFilter& f = documents->filter();
    // No blocker is needed: setCurrentIndex does not emit activated, the only folder signal
    // connected.
    cbFolder->setCurrentIndex(folderIndex(documents->folder()));
    {
        const QSignalBlocker block(DBDateTimeEditEh1);
        DBDateTimeEditEh1->setValue(f.from);
    }
    {
        const QSignalBlocker block(DBDateTimeEditEh2);
        DBDateTimeEditEh2->setValue(f.to);
    }
    {
        // "<Все>" is the first item whatever its key: a real kind is looked for after it.
        int kind = 0;
        // The search starts after the first item. With items "<Все>"/"0", A/"0", B/"5" and the
        // kind "0", it finds A at index 1, and index 0 is kept only when no kind matches.
        for (int i = 1; f.kind && i < cbKIND->count() && kind == 0; ++i)
            if (cbKIND->itemData(i).toString() == *f.kind)
                kind = i;
        const QSignalBlocker block(cbKIND);
        cbKIND->setCurrentIndex(kind);
    }
    // The text is set only when it differs; the delay is stopped right after either way.
    if (edSearch->text() != f.search)
        edSearch->setText(f.search);
    searchDelay_->stop(); // the text put back is no new search
    showSortMarker();
}

bool TfmMain::statementRunning() const
{
    // True while the list opens, errors are cleared, or the signers are read.
    return (documents && documents->opening()) || (changes_ && changes_->busy())
           || (signers && signers->reading());
}

bool TfmMain::waitForStatements(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // Events keep running while waiting, at most 20 ms per round, until the timeout. The result
    // tells whether everything stopped.
    while (statementRunning() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return !statementRunning();
}

void TfmMain::cancelStatements()
{
    if (documents)
        documents->cancelOpen();
    if (changes_)
        changes_->cancel();
    if (signers)
        signers->cancel();
}

void TfmMain::whenWholeList(std::function<void()> then)
{
    // Without a list, the action runs at once.
    if (documents)
        documents->whenWholeList(std::move(then));
    else
        then();
}

void TfmMain::qEmdAfterOpen()
{
    if (documents->query().active() && !documents->query().isEmpty()) {
        // The first row is selected with signals blocked, so followGrid is not called;
        // qEmdAfterScroll below does that work once.
        const QSignalBlocker block(gMain->selectionModel());
        gMain->setCurrentIndex(documents->model().index(0, 0));
    }
    qEmdAfterScroll();
}

void TfmMain::qEmdAfterScroll()
{
    // A running timer is not restarted, so it fires 100 ms after the first move, not the last.
    if (!TimerMain->isActive())
        TimerMain->start();
    EnDis();
}

void TfmMain::setCurrentRow(int row)
{
    if (documents)
        documents->setCurrentRow(row);
}

QString TfmMain::currentId() const
{
    return documents ? documents->currentId() : QString();
}

void TfmMain::showSortMarker()
{
    QHeaderView* header = gMain->horizontalHeader();
    const QueryTableModel& model = documents->model();
    for (int c = 0; c < model.columnCount(); ++c) {
        // The first column that carries a marker sets the indicator; with none, -1 clears it.
        const SortMarker m = documents->statement().marker(DocumentListQuery::fieldPosition(model.fieldOf(c)));
        if (m != SortMarker::None) {
            header->setSortIndicator(c, m == SortMarker::Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            return;
        }
    }
    header->setSortIndicator(-1, Qt::AscendingOrder);
}

void TfmMain::GridTitleBtnClick(int column)
{
    if (!documents)
        return;
    // Sorting passes the column's field, which may be empty for a computed column.
    documents->sortBy(documents->model().fieldOf(column));
    showSortMarker();
}

void TfmMain::reopenListAt(const QString& id)
{
    if (documents)
        documents->reopenAt(id);
}

void TfmMain::reopenList()
{
    // An empty ID reopens the list without naming a row to return to.
    reopenListAt({});
}

void TfmMain::miRefreshClick()
{
    // Refreshing reopens the list at the current document.
    reopenListAt(currentId());
}

void TfmMain::miExitClick()
{
    close();
}

void TfmMain::TimerMainTimer()
{
    TimerMain->stop();
    // The signers are named as the session's organisation's directory names them.
    if (signers)
        signers->show(currentId(), pORGANIZATION_ID);
}

void TfmMain::signersShown()
{
    // The first signer is selected with signals blocked; EnDis runs below instead.
    if (signers->dsSigns->rowCount() > 0) {
        const QSignalBlocker block(gSigns->selectionModel());
        gSigns->setCurrentIndex(signers->dsSigns->index(0, 0));
    }
    EnDis();
}

void TfmMain::EnDis()
{
    DeskState s;
    s.folder = folder();
    const nirt::store::Query* qEmd = documents ? &documents->query() : nullptr;
    s.hasRow = qEmd && qEmd->active() && !qEmd->isEmpty();
    // Fields are read only on a current record; at eof the sent and response flags keep their
    // defaults.
    if (s.hasRow && !qEmd->eof()) {
        s.currentSent = !qEmd->field(QStringLiteral("TS_SEND")).isNull();
        s.currentHasResponse = !qEmd->field(QStringLiteral("SYNC_RESPONSE")).isNull();
    }
    s.localAdmin = nirt::isFlag(pLocalAdmin);
    s.signOrganization = nirt::isFlag(pSIGN_ORGANIZATION);
    // All rules for the buttons are in the free EnDis function; this method only applies its
    // result.
    states_ = nirt::desk::EnDis(s);

    btnSign->setEnabled(states_.sign);
    // Signing all follows the same state as signing one.
    btnSignAll->setEnabled(states_.sign);
    btnSend->setEnabled(states_.send);
    btnAutoSend->setEnabled(states_.autoSend);
    btnDel->setEnabled(states_.del);
    btnLastError->setEnabled(states_.lastError);
    btnResetTry_Count->setEnabled(states_.resetTryCount);
    // Viewing needs only a current row.
    btnView->setEnabled(s.hasRow);
}

void TfmMain::btnDelClick()
{
    RunChangingAction(kWindowAtWork, [this] {
        const QString id = currentId();
        if (id.isEmpty())
            return;
        // The list is reopened only when the deletion reports success.
        if (DocumentActions::deleteDocument(id))
            reopenList();
    });
}

void TfmMain::btnResetTry_CountClick()
{
    RunChangingAction(kWindowAtWork, [this] {
        const QString id = currentId();
        if (id.isEmpty())
            return;
        DocumentActions::resetTryCount(id);
        // The list is reopened after every reset, and the current row is not kept.
        reopenList();
    });
}

void TfmMain::btnClearErrorsClick()
{
    // Nothing happens while another changing action runs, without a data module, or while a
    // clearing is already under way.
    if (refusedWhileBusy() || !DM || (changes_ && changes_->busy()))
        return;
    // The update walks the organisation's failed sends on an attachment of its own; the window
    // answers meanwhile and "Отмена" ends it on the server, changing nothing.
    if (!changes_)
        changes_ = std::make_unique<nirt::store::BackgroundReader>(DM->Database, this, nirt::store::Transaction::Access::Write);
    const Viewer viewer = Viewer::fromSession();
    // The worker writes the count and the completion reads it, so it is shared.
    auto changed = std::make_shared<int>(0);
    btnClearErrors->setEnabled(false);
    busyAction->start(QStringLiteral("Очистка ошибок..."), [this] { changes_->cancel(); });
    changes_->read([viewer, changed](nirt::store::BackgroundReader::Task& task) {
            *changed = DocumentActions::clearErrors(task.transaction(), viewer);
        },
        [this, changed](std::exception_ptr failure) {
            busyAction->stop();
            btnClearErrors->setEnabled(true);
            if (failure) {
                if (!nirt::store::DbError::isCancel(failure))
                    nirt::Application::handleException(failure);
                return;
            }
            // The list is reopened first, then the number of documents changed is told.
            reopenList();
            nirt::ui().info(QStringLiteral("Обработано ЭМД: %1.").arg(*changed));
        });
}

void TfmMain::aUsersExecute()
{
    // Access is checked before the users action runs.
    DocumentActions::checkUsersAccess(Viewer::fromSession());
    // The directory is changed on the data module's transaction.
    runAction(actions.users, Holder::Window);
}

bool TfmMain::refusedWhileBusy()
{
    return ChangingActionRefused();
}

void TfmMain::runChangingAction(const std::function<void()>& action, bool wholeList, Holder holder)
{
    if (refusedWhileBusy())
        return;
    // Runs over the list see every document, not only those fetched so far.
    if (action && wholeList)
        whenWholeList([this, action, holder] {
            // Refusal is checked again, because another action may have started while the list was
            // fetched.
            if (!refusedWhileBusy())
                runAction(action, holder);
        });
    else
        runAction(action, holder);
}

void TfmMain::runAction(const std::function<void()>& action, std::optional<Holder> holder)
{
    // With the window as holder, the action runs inside RunChangingAction, which calls back here
    // without a holder.
    if (holder == Holder::Window && action) {
        RunChangingAction(kWindowAtWork, [this, &action] { runAction(action); });
        return;
    }
    // Any earlier confirmation is cleared before an action.
    showConfirmation({});
    if (action) {
        // An action waiting for the whole list never starts inside this one (its prompts and
        // progress window let the window's events run).
        struct Running {
            TfmMain* w;
            // The count goes up for each action, nested ones included. The destructor releases the
            // list when the last one ends, even if the action throws.
            explicit Running(TfmMain* w) : w(w) { ++w->actionsRunning_; }
            ~Running()
            {
                if (--w->actionsRunning_ == 0 && w->documents)
                    w->documents->released();
            }
        } running(this);
        action();
    } else
        nirt::ui().warning(QStringLiteral("Эта функция недоступна в данной версии программы."));
}
