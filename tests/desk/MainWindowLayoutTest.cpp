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
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QToolButton>

using namespace nirt;
using namespace nirt::test;
using nirt::desk::GridView;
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
        add(Doc(QString::fromLatin1(d.id), "U'1", {"U'1", "X"}).ofKind(QString::fromLatin1(d.kind))
                .numbered(QStringLiteral("ЭП-20240305-0001")));
        db.exec(QStringLiteral("update EMD set CREATIONDATE='13.12.2026 10:15:37', P_NAME='Александра', "
                               "P_PATRNAME='Владимировна', P_BIRTHDATE='09.03.1995', P_GENDER='2', "
                               "P_SNILS='19516079466', P_ENP='7755330888000123', "
                               "DESCRIPTION='Выписной эпикриз терапевтического отделения', PROGRAMVERSION='8.0.1.245', "
                               "ERROR=? where ID=?"),
                {d.error ? QVariant(QString::fromUtf8(d.error)) : QVariant(), QString::fromLatin1(d.id)});
    }
    open();
    w->DBDateTimeEditEh1->clear();
    QTRY_COMPARE(w->dsSigns->rowCount(), 2);

    const auto checkNothingCut = [&](const char* size) {
        SCOPED_TRACE(size);
        QApplication::processEvents();
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            if (b->isVisible())
                EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        }
        EXPECT_GE(w->cbFolder->width(), w->cbFolder->minimumSizeHint().width());
        // The closed kind list shows the longest kind whole.
        QStyleOptionComboBox opt;
        opt.initFrom(w->cbKIND);
        opt.rect = w->cbKIND->rect();
        const QRect text = w->cbKIND->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField,
                                                             w->cbKIND);
        for (int i = 0; i < w->cbKIND->count(); ++i)
            EXPECT_GE(text.width(), w->cbKIND->fontMetrics().horizontalAdvance(w->cbKIND->itemText(i)))
                << w->cbKIND->itemText(i).toStdString();
        for (NullableDateEdit* d : {w->DBDateTimeEditEh1, w->DBDateTimeEditEh2}) {
            EXPECT_GE(d->editor()->width(), d->editor()->sizeHint().width());
            const auto inPanel = [&](QWidget* c) { return QRect(c->mapTo(w.get(), QPoint()), c->size()); };
            EXPECT_FALSE(inPanel(d->clearButton()).intersects(inPanel(d->calendarButton())));
            EXPECT_FALSE(inPanel(d->calendarButton()).intersects(inPanel(d->editor())));
            EXPECT_EQ(d->editor()->displayText(), QString()) << "an empty date field at rest is blank";
        }
        for (QLabel* label : w->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty())
                EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
        }
        // Every title and every value of both grids whole; every signers column inside the panel.
        for (const GridView* g : {w->gMain, w->gSigns}) {
            for (int c = 0; c < g->model()->columnCount(); ++c) {
                EXPECT_FALSE(g->titleIsCut(c)) << g->objectName().toStdString() << " " << c;
                for (int r = 0; r < g->model()->rowCount(); ++r)
                    EXPECT_FALSE(g->cellIsCut(g->model()->index(r, c)))
                        << g->model()->index(r, c).data().toString().toStdString();
            }
        }
        const QHeaderView* h = w->gSigns->horizontalHeader();
        for (int c = 0; c < h->count(); ++c) {
            EXPECT_GE(h->sectionViewportPosition(c), 0);
            EXPECT_LE(h->sectionViewportPosition(c) + h->sectionSize(c), w->gSigns->viewport()->width()) << c;
        }
        EXPECT_GE(w->gSigns->columnWidth(1), 161);
    };
    checkNothingCut("default size");
    EXPECT_GE(w->gSigns->width(), 307);

    w->resize(200, 150);
    EXPECT_EQ(w->size(), w->minimumSize());
    EXPECT_GE(w->gMain->height(), w->gMain->verticalHeader()->defaultSectionSize() * 3) << "a few rows at least";
    EXPECT_GE(w->gMain->width(), 200) << "room for the list beside the signers";
    checkNothingCut("smallest size");

    // The splitter cannot squeeze the signers below their columns.
    w->splitter->setSizes({w->width() - 200, 200});
    checkNothingCut("narrowed signers panel");

    // A column the user narrows stays as he made it (the tooltip tells the rest), and the panel may narrow with it.
    const int panel = w->gSigns->minimumWidth();
    w->gSigns->horizontalHeader()->resizeSection(1, 120);
    emit w->cbFolder->activated(0);
    QTRY_COMPARE(w->dsSigns->rowCount(), 2);
    EXPECT_EQ(w->gSigns->columnWidth(1), 120);
    EXPECT_LT(w->gSigns->minimumWidth(), panel);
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
