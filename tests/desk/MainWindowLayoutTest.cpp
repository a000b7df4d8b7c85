#include "DeskFixture.h"
#include "desk/GridView.h"
#include "desk/NullableDateEdit.h"
#include "desk/QueryTableModel.h"
#include "desk/TfmMain.h"
#include "platform/ScriptedUi.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

using namespace nirt;
using namespace nirt::test;
using nirt::desk::NullableDateEdit;

namespace {

// The main window as a keyboard user and a screen reader meet it.
class MainWindowLayoutTest : public DeskFixture {
protected:
    ScriptedUi ui;
    std::unique_ptr<TfmMain> w;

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
        EXPECT_TRUE(w->waitForStatements());
        QStringList out;
        for (int r = 0; r < w->qEmd->recordCount(); ++r)
            out << w->qEmd->field(r, w->qEmd->fieldIndex(QStringLiteral("ID"))).asString();
        return out;
    }
    static void tab() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }
};

TEST_F(MainWindowLayoutTest, TabWalksEveryControlOnceAndFiltersAreTypedFromTheKeyboard)
{
    addAt("NEW", 0);
    addAt("OLD", 10);
    open();
    ASSERT_EQ(ids(), QStringList{"NEW"});

    auto* from = named<QLineEdit>(QStringLiteral("Дата запроса: с"));
    auto* to = named<QLineEdit>(QStringLiteral("по"));
    auto* clearFrom = named<QToolButton>(QStringLiteral("Очистить дату (Дата запроса: с)"));
    auto* clearTo = named<QToolButton>(QStringLiteral("Очистить дату (по)"));
    ASSERT_TRUE(from && to && clearFrom && clearTo);
    EXPECT_EQ(named<QComboBox>(QStringLiteral("Вид документа")), w->cbKIND);
    for (QLabel* label : w->findChildren<QLabel*>())
        if (label->buddy())
            EXPECT_EQ(label->buddy()->accessibleName(), label->text());

    // IVANOV is no administrator: "Отправить все", "Ошибка последней отправки" and "Сброс попыток" are off.
    const QList<QWidget*> expected = {w->cbFolder, from, clearFrom, to, clearTo, w->cbKIND, w->btnSign,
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
    ASSERT_EQ(QApplication::focusWidget(), clearFrom);
    QTest::keyClick(clearFrom, Qt::Key_Space);
    ASSERT_EQ(ids(), (QStringList{"OLD", "NEW"}));
    tab();
    ASSERT_EQ(QApplication::focusWidget(), to);
    QSignalSpy reloads(w->dsEmd, &QAbstractItemModel::modelReset);
    QTest::keyClicks(to, QDate::currentDate().addDays(-5).toString(QStringLiteral("dd.MM.yyyy")));
    EXPECT_EQ(reloads.count(), 0);
    tab();
    ASSERT_TRUE(w->waitForStatements());
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(QApplication::focusWidget(), clearTo);
    EXPECT_EQ(ids(), QStringList{"OLD"});
    EXPECT_EQ(w->DBDateTimeEditEh2->value(), QDate::currentDate().addDays(-5));

    // Arrows in the grid move between rows; Tab leaves it at once.
    w->gMain->setFocus();
    tab();
    EXPECT_EQ(QApplication::focusWidget(), w->gSigns);
}

TEST_F(MainWindowLayoutTest, NothingIsCutAtTheSmallestSizeAndTheSignersPanelShowsEveryColumn)
{
    add(Doc("A", "U'1", {"U'1"}, {"X"}));
    open();
    QTRY_COMPARE(w->dsSigns->rowCount(), 2);

    const auto checkNothingCut = [&](const char* size) {
        SCOPED_TRACE(size);
        QApplication::processEvents();
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->isVisible())
                EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        for (QComboBox* c : {w->cbFolder, w->cbKIND})
            EXPECT_GE(c->width(), c->minimumSizeHint().width()) << c->accessibleName().toStdString();
        for (NullableDateEdit* d : {w->DBDateTimeEditEh1, w->DBDateTimeEditEh2}) {
            EXPECT_GE(d->editor()->width(), d->editor()->sizeHint().width());
            const auto inPanel = [&](QWidget* c) { return QRect(c->mapTo(w.get(), QPoint()), c->size()); };
            EXPECT_FALSE(inPanel(d->clearButton()).intersects(inPanel(d->calendarButton())));
            EXPECT_FALSE(inPanel(d->calendarButton()).intersects(inPanel(d->editor())));
        }
        for (QLabel* label : w->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
        // Every signers column lies inside the panel.
        const QHeaderView* h = w->gSigns->horizontalHeader();
        for (int c = 0; c < h->count(); ++c) {
            EXPECT_GE(h->sectionViewportPosition(c), 0);
            EXPECT_LE(h->sectionViewportPosition(c) + h->sectionSize(c), w->gSigns->viewport()->width()) << c;
        }
    };
    checkNothingCut("default size");
    EXPECT_NEAR(w->gSigns->width(), 307, 8);

    w->resize(200, 150);
    EXPECT_EQ(w->size(), w->minimumSize());
    EXPECT_GE(w->gMain->height(), w->gMain->verticalHeader()->defaultSectionSize() * 3) << "a few rows at least";
    checkNothingCut("smallest size");

    // The columns keep their proportions as the panel narrows, the names of the signers the widest.
    w->splitter->setSizes({w->width() - 200, 200});
    checkNothingCut("narrow signers panel");
    EXPECT_GT(w->gSigns->columnWidth(1), w->gSigns->columnWidth(0));
}

TEST_F(MainWindowLayoutTest, TheStatusBarCountsTheDocumentsWhenNoReportRuns)
{
    addAt("A", 0);
    addAt("B", 1);
    add(Doc("SENT", "U'1", {}, {"U'1"}).sent());
    open();
    EXPECT_TRUE(w->lblCount->isVisible());
    EXPECT_EQ(w->lblCount->text(), QStringLiteral("Документов: 2"));

    w->cbFolder->setCurrentIndex(4);
    emit w->cbFolder->activated(4);
    ASSERT_TRUE(w->waitForStatements());
    EXPECT_EQ(w->lblCount->text(), QStringLiteral("Документов: 1"));
    w->cbFolder->setCurrentIndex(5);
    emit w->cbFolder->activated(5);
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
