/*
 * Drives the real TfmMain window over the fixture's database: open creates and shows it, then
 * waits for its list statements before anything is checked. The tests cover Tab order and
 * accessible names, date filters typed from the keyboard, and that no text is cut at the default
 * size, the smallest size or with a narrow signers panel. They also check that the window fits
 * small screens and that the status bar counts documents. The small-screen check reruns this same
 * test binary in a child process on Qt's offscreen platform, set up with a given screen size.
 */
#include "DeskFixture.h"
#include "Eventually.h"
#include "app/Config.h"
#include "desk/DocumentList.h"
#include "desk/ColumnsToWidth.h"
#include "desk/ElidedComboBox.h"
#include "desk/SignersPanel.h"
#include "desk/NullableDateEdit.h"
#include "desk/QueryTableModel.h"
#include "desk/TfmMain.h"
#include "platform/Grid.h"
#include "platform/ScriptedUi.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <numeric>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QToolButton>

using namespace nirt;
using namespace nirt::test;
using nirt::desk::ColumnsToWidth;
using nirt::desk::ElidedComboBox;
using nirt::Grid;
using nirt::desk::NullableDateEdit;

namespace {

// The main window as a keyboard user and a screen reader meet it.
class MainWindowLayoutTest : public DeskFixture {
protected:
    ScriptedUi ui;
    // open replaces it; reset closes one window before another is opened.
    std::unique_ptr<TfmMain> w;

    // Waiting for activation gives the focus tests a focused window; waiting for statements fills
    // the grid.
    void open()
    {
        w = std::make_unique<TfmMain>();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        ASSERT_TRUE(w->waitForStatements());
    }
    void addAt(const QString& id, int daysAgo)
    {
        add(Doc(id, "U'1", {"U'1"}).at(QDateTime::currentDateTime().addDays(-daysAgo)));
    }
    // The control that screen readers know by this name.
    template <class T = QWidget> T* named(const QString& name)
    {
        // Fails when no control or more than one carries the name, then returns the last match or
        // null.
        T* found = nullptr;
        for (T* c : w->findChildren<T*>())
            if (c->accessibleName() == name) {
                EXPECT_EQ(found, nullptr) << "two controls named " << name.toStdString();
                found = c;
            }
        EXPECT_NE(found, nullptr) << "no control named " << name.toStdString();
        return found;
    }
    QStringList ids()
    {
        // The list is read only after its statements end, in grid order, from the ID column.
        EXPECT_TRUE(w->waitForStatements());
        QStringList out;
        for (int r = 0; r < w->documents->query().recordCount(); ++r)
            out << w->documents->query().field(r, w->documents->query().fieldIndex(QStringLiteral("ID"))).asString();
        return out;
    }
    // Tab goes to whichever widget has focus, as a user's key would.
    static void tab() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }
    // Every column of the signers panel starts and ends inside it.
    void expectSignersInsidePanel()
    {
        const QHeaderView* h = w->gSigns->horizontalHeader();
        for (int c = 0; c < h->count(); ++c) {
            // Hidden sections are skipped; positions are within the viewport, so 0 to its width is
            // inside the panel.
            if (h->isSectionHidden(c))
                continue;
            EXPECT_GE(h->sectionViewportPosition(c), 0) << c;
            EXPECT_LE(h->sectionViewportPosition(c) + h->sectionSize(c), w->gSigns->viewport()->width()) << c;
        }
    }
};

TEST_F(MainWindowLayoutTest, TabWalksEveryControlOnceAndFiltersAreTypedFromTheKeyboard)
{
    addAt("NEW", 0);
    addAt("OLD", 10);
    open();
    // OLD, 10 days back, is left out by the starting date filter; clearing the from-date below
    // brings it in.
    ASSERT_EQ(ids(), QStringList{"NEW"});

    auto* from = named<QLineEdit>(QStringLiteral("Дата запроса: с"));
    auto* to = named<QLineEdit>(QStringLiteral("по"));
    auto* clearFrom = named<QToolButton>(QStringLiteral("Очистить дату (Дата запроса: с)"));
    auto* clearTo = named<QToolButton>(QStringLiteral("Очистить дату (по)"));
    ASSERT_TRUE(from && to && clearFrom && clearTo);
    EXPECT_EQ(named<QComboBox>(QStringLiteral("Вид документа")), w->cbKIND);
    // A label's buddy must be announced with the label's own text.
    for (QLabel* label : w->findChildren<QLabel*>())
        if (label->buddy()) {
            EXPECT_EQ(label->buddy()->accessibleName(), label->text());
        }

    // IVANOV is no administrator: "Отправить все", "Ошибка последней отправки" and "Сброс попыток" are off.
    const QList<QWidget*> expected = {w->cbFolder, from, clearFrom, to, clearTo, w->cbKIND, w->edSearch, w->btnSign, w->btnView,
                                      w->btnSignAll, w->btnDel, w->btnClearErrors, w->btnRefresh,
                                      w->gMain, w->gSigns, w->cbFolder};
    w->cbFolder->setFocus();
    QList<QWidget*> visited = {QApplication::focusWidget()};
    for (int i = 1; i < expected.size(); ++i) {
        tab();
        visited << QApplication::focusWidget();
    }
    EXPECT_EQ(visited, expected);

    // Back from the folder list to "по", and a date typed there from the keyboard filters the list,
    // once, when the field is left; Tab does not stay in the field.
    QTest::keyClick(w->cbFolder, Qt::Key_Tab);
    tab();
    // Two Tabs from the folder list pass the from-date field to its clear button; Space clears the
    // date and OLD comes in before NEW.
    ASSERT_EQ(QApplication::focusWidget(), clearFrom);
    QTest::keyClick(clearFrom, Qt::Key_Space);
    ASSERT_EQ(ids(), (QStringList{"OLD", "NEW"}));
    tab();
    ASSERT_EQ(QApplication::focusWidget(), to);
    // Each reload of the list resets the model, so counting resets counts reloads.
    QSignalSpy reloads(&w->documents->model(), &QAbstractItemModel::modelReset);
    QTest::keyClicks(to, QDate::currentDate().addDays(-5).toString(QStringLiteral("dd.MM.yyyy")));
    // Typing alone does not filter; the reload comes only once the field is left.
    EXPECT_EQ(reloads.count(), 0);
    tab();
    ASSERT_TRUE(w->waitForStatements());
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(QApplication::focusWidget(), clearTo);
    EXPECT_EQ(ids(), QStringList{"OLD"});
    // The typed text reaches the to-date control's value.
    EXPECT_EQ(w->DBDateTimeEditEh2->value(), QDate::currentDate().addDays(-5));

    // Arrows in the grid move between rows; Tab leaves it at once.
    w->gMain->setFocus();
    tab();
    EXPECT_EQ(QApplication::focusWidget(), w->gSigns);
}

TEST_F(MainWindowLayoutTest, WhatUsersReadIsWholeAtTheDefaultAndTheSmallestSize)
{
    // Values as a hospital's list holds them: the longest kinds, names, dates with a time of day,
    // and a rejected document's error, drawn in bold.
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('4', 'Медицинское свидетельство о "
                           "рождении', 1)"));
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('5', 'Протокол инструментального "
                           "исследования', 0)"));
    db.exec(QStringLiteral("update S_USER set FAM='Константинопольская', IM='Александра', OT='Владимировна' "
                           "where NAME='PETROV'"));
    const struct {
        const char* id;
        const char* kind;
        const char* error;
    } docs[] = {{"A", "4", nullptr},
                {"B", "5", "Документ не прошел форматно-логический контроль: неверный СНИЛС пациента"}};
    for (const auto& d : docs) {
        // Each document gets two signers and a long number, so the signers panel and number column
        // hold long text.
        add(Doc(QString::fromLatin1(d.id), "U'1", {"U'1", "X"}).ofKind(QString::fromLatin1(d.kind))
                .numbered(QStringLiteral("ЭП-20240305-0001")));
        // Long values for the other shown columns; ERROR is bound as null for A, so only B is
        // drawn as rejected.
        db.exec(QStringLiteral("update EMD set CREATIONDATE='13.12.2026 10:15:37', P_NAME='Александра', "
                               "P_PATRNAME='Владимировна', P_BIRTHDATE='09.03.1995', P_GENDER='2', "
                               "P_SNILS='19516079466', P_ENP='7755330888000123', "
                               "DESCRIPTION='Выписной эпикриз терапевтического отделения', PROGRAMVERSION='8.0.1.245', "
                               "ERROR=? where ID=?"),
                {d.error ? QVariant(QString::fromUtf8(d.error)) : QVariant(), QString::fromLatin1(d.id)});
    }
    open();
    w->DBDateTimeEditEh1->clear();
    // The signers panel must show both signers of the current document before sizes are checked.
    ASSERT_EVENTUALLY_EQ(w->signers->dsSigns->rowCount(), 2);

    const auto checkNothingCut = [&](const char* size) {
        SCOPED_TRACE(size);
        QApplication::processEvents();
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            if (b->isVisible()) {
                // A visible button narrower than its size hint would cut its caption.
                EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
            }
        }
        EXPECT_GE(w->cbFolder->width(), w->cbFolder->minimumSizeHint().width());
        // Each kind whole in the open list's tooltips; the closed list shows the current one whole
        // or cut with "…", and whole in its tooltip.
        auto* kinds = qobject_cast<ElidedComboBox*>(w->cbKIND);
        ASSERT_NE(kinds, nullptr);
        for (int i = 0; i < kinds->count(); ++i) {
            EXPECT_EQ(kinds->itemData(i, Qt::ToolTipRole).toString(), kinds->itemText(i));
            kinds->setCurrentIndex(i);
            // U+2026 is the ellipsis an elided kind ends with.
            EXPECT_TRUE(kinds->shownText() == kinds->itemText(i) || kinds->shownText().endsWith(QChar(0x2026)))
                << kinds->shownText().toStdString();
            EXPECT_EQ(kinds->toolTip(), kinds->itemText(i));
        }
        // Each index change above starts a reload, so the list and signers are waited for again
        // before measuring.
        kinds->setCurrentIndex(0);
        ASSERT_TRUE(w->waitForStatements());
        ASSERT_EVENTUALLY_EQ(w->signers->dsSigns->rowCount(), 2);
        for (NullableDateEdit* d : {w->DBDateTimeEditEh1, w->DBDateTimeEditEh2}) {
            EXPECT_GE(d->editor()->width(), d->editor()->sizeHint().width());
            // Rectangles are mapped to window coordinates, so children of different parents can be
            // compared.
            const auto inPanel = [&](QWidget* c) { return QRect(c->mapTo(w.get(), QPoint()), c->size()); };
            EXPECT_FALSE(inPanel(d->clearButton()).intersects(inPanel(d->calendarButton())));
            EXPECT_FALSE(inPanel(d->calendarButton()).intersects(inPanel(d->editor())));
            EXPECT_EQ(d->editor()->displayText(), QString()) << "an empty date field at rest is blank";
        }
        for (QLabel* label : w->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty()) {
                EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
            }
        }
        // Every title and every value of the list whole; every signers column inside the panel
        // (cut to fit, their texts in tooltips).
        for (int c = 0; c < w->gMain->model()->columnCount(); ++c) {
            // Each title and each cell must fit its column whole.
            EXPECT_FALSE(w->gMain->titleIsCut(c)) << c;
            for (int r = 0; r < w->gMain->model()->rowCount(); ++r)
                EXPECT_FALSE(w->gMain->cellIsCut(w->gMain->model()->index(r, c)))
                    << w->gMain->model()->index(r, c).data().toString().toStdString();
        }
        expectSignersInsidePanel();
    };
    checkNothingCut("default size");
    EXPECT_GE(w->gSigns->width(), 307);

    // Asking for a size below the minimum leaves the window at its minimum size.
    w->resize(200, 150);
    EXPECT_EQ(w->size(), w->minimumSize());
    // At least three default-height rows of the list stay visible.
    EXPECT_GE(w->gMain->height(), w->gMain->verticalHeader()->defaultSectionSize() * 3) << "a few rows at least";
    EXPECT_GE(w->gMain->width(), 200) << "room for the list beside the signers";
    checkNothingCut("smallest size");

    // The splitter narrows the signers panel; its columns are cut to stay inside it.
    w->splitter->setSizes({w->width() - 150, 150});
    QApplication::processEvents();
    EXPECT_LE(w->gSigns->width(), 160);
    checkNothingCut("narrowed signers panel");

    // With room again, a column the user narrows stays as he made it (the tooltip tells the rest).
    const auto& wanted = w->gSigns->findChild<ColumnsToWidth*>()->wanted();
    const int room = std::accumulate(wanted.begin(), wanted.end(), 0) + 40;
    w->resize(2 * room + 100, 600);
    QApplication::processEvents();
    w->splitter->setSizes({w->splitter->width() - room, room});
    // Column 1 is narrowed by hand, then the folder is re-activated to reload; the width must stay
    // 120.
    w->gSigns->horizontalHeader()->resizeSection(1, 120);
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::ToSign));
    ASSERT_EVENTUALLY_EQ(w->signers->dsSigns->rowCount(), 2);
    QApplication::processEvents();
    EXPECT_EQ(w->gSigns->columnWidth(1), 120);
}

// Inside the child run of the test below: the screen is as the platform was configured.
TEST_F(MainWindowLayoutTest, OnThisScreenTheWindowFitsWithTheLongestNames)
{
    // Runs only in the child process started by FitsSmallScreensWithTheLongestNames, which sets
    // this variable.
    if (qEnvironmentVariableIsEmpty("NIRT_LAYOUT_SCREEN"))
        GTEST_SKIP() << "run by FitsSmallScreensWithTheLongestNames with a screen of its size";
    QTemporaryDir settings;
    // Settings for this run point at a fresh temporary directory.
    qputenv("NIRT_SETTINGS_DIR", settings.path().toUtf8());
    // The longest values the columns hold: a kind of 255 characters, one of 73 (as a registry's
    // list has them), and a signer whose names fill their 40 characters each.
    const QString longest = QString(QStringLiteral("Протокол консультации ")).repeated(12).left(255);
    const QString kind73 = QStringLiteral("Протокол лабораторного исследования (микробиологического) с антибиотикограммой")
                               .left(73);
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('7', ?, 1)"), {longest});
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('8', ?, 1)"), {kind73});
    // Forty-character surname, name and patronymic for PETROV, the longest signer the panel can
    // meet.
    db.exec(QStringLiteral("update S_USER set FAM=?, IM=?, OT=? where NAME='PETROV'"),
            {QStringLiteral("Щ").repeated(40), QStringLiteral("Ж").repeated(40), QStringLiteral("Ш").repeated(40)});
    add(Doc("A", "U'1", {"U'1", "X"}).ofKind(QStringLiteral("7")));
    open();
    ASSERT_EVENTUALLY_EQ(w->signers->dsSigns->rowCount(), 2);

    const QRect screen = w->screen()->availableGeometry();
    const auto listHalf = [&](const char* what) {
        SCOPED_TRACE(what);
        QApplication::processEvents();
        // The list must keep at least half the splitter's width, not counting the handle.
        EXPECT_GE(w->gMain->width() * 2, w->splitter->width() - w->splitter->handleWidth()) << w->gMain->width();
        expectSignersInsidePanel();
    };
    EXPECT_LE(w->minimumWidth(), screen.width());
    EXPECT_TRUE(screen.contains(w->frameGeometry())) << w->frameGeometry().width() << " on " << screen.width();
    // "Файл", the first menu, is whole and on the screen.
    const QRect file = w->menuBar()->actionGeometry(w->menuBar()->actions().first());
    EXPECT_EQ(w->menuBar()->actions().first()->text(), QStringLiteral("Файл"));
    EXPECT_GE(w->menuBar()->mapToGlobal(file.topLeft()).x(), screen.left());
    EXPECT_GE(file.width(), w->menuBar()->fontMetrics().horizontalAdvance(QStringLiteral("Файл")));

    auto* kinds = qobject_cast<ElidedComboBox*>(w->cbKIND);
    ASSERT_NE(kinds, nullptr);
    for (const QString& k : {longest, kind73}) {
        kinds->setCurrentIndex(kinds->findText(k));
        ASSERT_TRUE(w->waitForStatements());
        EXPECT_LE(w->minimumWidth(), screen.width());
        EXPECT_TRUE(screen.contains(w->frameGeometry()));
        // The kind box's right edge must stay inside the window even with the longest kind chosen.
        EXPECT_LE(kinds->mapTo(w.get(), QPoint(kinds->width(), 0)).x(), w->width());
        EXPECT_EQ(kinds->toolTip(), k);
        EXPECT_TRUE(kinds->shownText().endsWith(QChar(0x2026))) << kinds->shownText().toStdString();
    }
    kinds->setCurrentIndex(kinds->findText(longest));
    ASSERT_TRUE(w->waitForStatements());
    ASSERT_EVENTUALLY_EQ(w->signers->dsSigns->rowCount(), 2);
    listHalf("long signer");
    int petrov = -1;
    // PETROV's row is found by the first letter of the surname in column 1.
    for (int r = 0; r < w->signers->dsSigns->rowCount(); ++r)
        if (w->signers->dsSigns->index(r, 1).data().toString().startsWith(QStringLiteral("Щ")))
            petrov = r;
    ASSERT_GE(petrov, 0);
    EXPECT_TRUE(w->gSigns->cellIsCut(w->signers->dsSigns->index(petrov, 1))) << "cut, and told whole in the tooltip";

    // However far the panel is dragged, or a wider screen left it, the list keeps half.
    QSplitterHandle* handle = w->splitter->handle(1);
    // The handle is pressed at its centre and dragged left by the whole window's width, beyond any
    // limit.
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip - QPoint(w->width(), 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(w->width(), 0));
    listHalf("dragged");
    w->close();
    // A saved signers width of 5000 must not push the list below half when the window is opened
    // again.
    saveWindowPlacement(w.get(), QStringLiteral("TfmMain"), {{QStringLiteral("gSigns.Width"), QStringLiteral("5000")}});
    w.reset();
    open();
    EXPECT_TRUE(screen.contains(w->frameGeometry()));
    ASSERT_EVENTUALLY_EQ(w->signers->dsSigns->rowCount(), 2);
    listHalf("saved width");
}

TEST_F(MainWindowLayoutTest, FitsSmallScreensWithTheLongestNames)
{
    if (!qEnvironmentVariableIsEmpty("NIRT_LAYOUT_SCREEN"))
        GTEST_SKIP();
    // Each size gets its own child process and screen configuration.
    for (const QSize size : {QSize(1024, 768), QSize(1366, 768)}) {
        SCOPED_TRACE(size.width());
        QTemporaryDir dir;
        QFile config(dir.filePath(QStringLiteral("screen.json")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // Qt's offscreen platform configuration: one screen of the given size at 96 dpi and a
        // device pixel ratio of 1, with window frame margins.
        config.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "S", "x": 0, "y": 0,
            "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                         .arg(size.width())
                         .arg(size.height())
                         .toUtf8());
        config.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config.fileName());
        env.insert(QStringLiteral("NIRT_LAYOUT_SCREEN"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The same binary, filtered to the single inner test, which this variable lets run.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=MainWindowLayoutTest.OnThisScreenTheWindowFitsWithTheLongestNames")});
        // Up to five minutes for the child to finish.
        ASSERT_TRUE(child.waitForFinished(300000));
        const QString out = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // A skipped test also exits with 0, so the output must show one test passed.
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    }
}

TEST_F(MainWindowLayoutTest, TheStatusBarCountsTheDocumentsWhenNoReportRuns)
{
    addAt("A", 0);
    addAt("B", 1);
    add(Doc("SENT", "U'1", {}, {"U'1"}).sent());
    open();
    EXPECT_TRUE(w->lblCount->isVisible());
    // A and B are counted; SENT sits in another folder.
    EXPECT_EQ(w->lblCount->text(), QStringLiteral("Документов: 2"));

    // setCurrentIndex does not emit activated, so the signal is emitted by hand to make the window
    // switch folders.
    w->cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Sent));
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Sent));
    ASSERT_TRUE(w->waitForStatements());
    EXPECT_EQ(w->lblCount->text(), QStringLiteral("Документов: 1"));
    w->cbFolder->setCurrentIndex(desk::folderIndex(desk::Folder::Registered));
    emit w->cbFolder->activated(desk::folderIndex(desk::Folder::Registered));
    ASSERT_TRUE(w->waitForStatements());
    EXPECT_EQ(w->lblCount->text(), QStringLiteral("Документов: 0"));

    // A report's progress takes the line while it runs; the count comes back when it is emptied.
    w->statusBar()->showMessage(QStringLiteral("2 из 41"));
    EXPECT_FALSE(w->lblCount->isVisible());
    w->statusBar()->clearMessage();
    EXPECT_TRUE(w->lblCount->isVisible());
    EXPECT_EQ(w->lblCount->text(), QStringLiteral("Документов: 0"));
}

} // namespace
