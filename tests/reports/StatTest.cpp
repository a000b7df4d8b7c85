/*
 * Checks the signer statistics two ways: countStat run straight on the test database, and the
 * TfmStat window that shows, totals and prints the same counts. The Stat fixture seeds four users,
 * two organisations, two kinds and eleven documents. Each document is placed just inside or
 * outside the 1–10 March filter for kind "1" by its time, organisation, kind or SEMD_BETA mark.
 * lines() flattens the returned rows into sorted strings, so the expectations do not depend on row
 * order. The window tests press the filter button and wait with waitForCount() before reading the
 * grid, its footer and the count label.
 */
#include "ReportsFixture.h"
#include "ReportsSupport.h"
#include "app/DM.h"
#include "platform/ColumnWidths.h"
#include "platform/Grid.h"
#include "platform/NullableDateEdit.h"
#include "platform/ScriptedUi.h"
#include "reports/StatModel.h"
#include "reports/TfmStat.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace nirt::test;
using nirt::reports::StatFilter;
using nirt::reports::StatRow;

namespace {

// SEMD_BETA mark of the documents that count; the expectations below leave out documents marked
// "+" and unmarked (null) ones.
const QString M = QStringLiteral("-");

// Signers: D1 (IVANOV), D3 (two users share it), D4 (no user), D2 (PETROV, no documents).
class Stat : public ReportsFixture {
protected:
    Stat()
    {
        db.exec(QStringLiteral("insert into S_ORGANIZATION (ID, NAME, FULLNAME) values ('ORG2', 'Другая', 'Другая')"));
        db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Эпикриз', 1)"));
        db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('K2', 'Протокол', 1)"));
        user(QStringLiteral("IVANOV"), QStringLiteral("D1"), QStringLiteral("Иванов"), QStringLiteral("Врач"));
        user(QStringLiteral("PETROV"), QStringLiteral("D2"), QStringLiteral("Петров"), QStringLiteral("Врач"));
        user(QStringLiteral("SIDOROV"), QStringLiteral("D3"), QStringLiteral("Сидоров"), QStringLiteral("Хирург"));
        // A second user on D3, so each D3 document shows up once under SIDOROV and once under
        // SIDOROVA.
        user(QStringLiteral("SIDOROVA"), QStringLiteral("D3"), QStringLiteral("Сидорова"), QStringLiteral("Хирург"));

        auto doc = [](const QString& id, const QString& uid, const QString& signer, const QDateTime& ts, QVariant semd) {
            EmdRow r;
            r.id = id;
            r.localUid = uid;
            r.signer = signer;
            r.ts = ts;
            r.semdBeta = semd;
            return r;
        };
        const QString d1 = QStringLiteral("D1");
        // e0 falls one minute before 1 March and e6 at midnight on 11 March, just outside both
        // edges of march(). e5 at 23:59 on 10 March is inside, so the whole last day counts.
        EmdRow e0 = doc("e0", "u0", d1, at(2, 29, 23, 59), M);
        EmdRow e1 = doc("e1", "u1", d1, at(3, 5), M);
        e1.signedBy = {d1};
        e1.sent = at(3, 6);
        e1.emdrid = "R1";
        e1.answered = e1.registeredOn = true;
        EmdRow e2 = doc("e2", "u1", d1, at(3, 5), {}); // the same document again; no SIGNS rows; unmarked: left out
        EmdRow e3 = doc("e3", "u3", d1, at(3, 5), QStringLiteral("+"));
        e3.sent = at(3, 6);
        e3.emdrid = "R3";
        EmdRow e4 = doc("e4", "u4", d1, at(3, 5), {}); // unmarked: left out, with its send and answer
        e4.unsignedBy = {QStringLiteral("D2")};
        e4.signedBy = {d1};
        e4.sent = at(3, 6);
        e4.answered = true;
        EmdRow e5 = doc("e5", "u5", d1, at(3, 10, 23, 59), M); // the last day, late in the evening
        e5.signedBy = {d1};
        e5.sent = at(3, 11);
        EmdRow e6 = doc("e6", "u6", d1, at(3, 11, 0, 0), M);
        EmdRow e7 = doc("e7", "u7", d1, at(3, 5), M);
        e7.organization = QStringLiteral("ORG2");
        EmdRow e8 = doc("e8", "u8", d1, at(3, 5), M);
        e8.kind = QStringLiteral("K2");
        EmdRow e9 = doc("e9", "u9", QStringLiteral("D3"), at(3, 5), M);
        // D4 has no S_USER row, so its line has empty NAME and FIO; with only TS_SEND and EMDRID
        // set, it is still expected to count as a success.
        EmdRow e10 = doc("e10", "u10", QStringLiteral("D4"), at(3, 5), M);
        e10.sent = at(3, 6);
        e10.emdrid = "R10";
        for (const EmdRow& r : {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10})
            add(r);
    }

    // The period is 1 to 10 March inclusive; passing std::nullopt as kind means every kind.
    static StatFilter march(const std::optional<QString>& kind = QStringLiteral("1"))
    {
        return {QDate(2024, 3, 1), QDate(2024, 3, 10), kind};
    }
};

// LOCALID, NAME, FIO and the five counters of each row, sorted.
QStringList lines(std::vector<StatRow> rows)
{
    QStringList out;
    for (const StatRow& r : rows)
        out << QStringLiteral("%1|%2|%3|%4 %5 %6 %7 %8")
                   .arg(r.LOCALID, r.NAME, r.FIO)
                   .arg(r.CNT_ALL)
                   .arg(r.CNT_SIGNED)
                   .arg(r.CNT_SENDED)
                   .arg(r.CNT_SUCCESS)
                   .arg(r.CNT_ERROR);
    // Sorting makes the comparison independent of countStat's order. "D3|SIDOROVA" sorts before
    // "D3|SIDOROV" because 'A' comes before '|'.
    out.sort();
    return out;
}

} // namespace

// For march(), D1 keeps e1 and e5, both signed and sent; only e1 has an EMDRID, giving 2 2 2 1 0.
// The others drop out: e0 and e6 by date, e7 by organisation, e8 by kind, e2 and e4 unmarked, e3
// marked "+". PETROV (D2) has no documents and gets no line.
TEST_F(Stat, CountersMatchTheHandCountedDocuments)
{
    EXPECT_EQ(lines(nirt::reports::countStat(db.dm().Transaction, QStringLiteral("ORG1"), march())),
              (QStringList{QStringLiteral("D1|IVANOV|Иванов Иван Петрович|2 2 2 1 0"),
                           QStringLiteral("D3|SIDOROVA|Сидорова Иван Петрович|1 1 0 0 0"),
                           QStringLiteral("D3|SIDOROV|Сидоров Иван Петрович|1 1 0 0 0"),
                           QStringLiteral("D4|||1 1 1 1 0")}));

    // No dates, all kinds: every document of the organisation but the test one ("+") and the unmarked ones.
    const auto all = lines(nirt::reports::countStat(db.dm().Transaction, QStringLiteral("ORG1"), StatFilter{}));
    // Without filters, D1 has e0, e1, e5, e6 and e8: five documents, of which only e1 and e5 were
    // sent.
    EXPECT_EQ(all.value(0), QStringLiteral("D1|IVANOV|Иванов Иван Петрович|5 5 2 1 0"));

    // Only the first date: the evening of the last day and the next day count as well.
    EXPECT_EQ(lines(nirt::reports::countStat(db.dm().Transaction, QStringLiteral("ORG1"),
                                             StatFilter{QDate(2024, 3, 10), std::nullopt, std::nullopt})),
              QStringList{QStringLiteral("D1|IVANOV|Иванов Иван Петрович|2 2 1 0 0")});
    // A first date after every document gives no rows at all, not rows of zeros.
    EXPECT_TRUE(nirt::reports::countStat(db.dm().Transaction, QStringLiteral("ORG1"),
                                         StatFilter{QDate(2025, 1, 1), std::nullopt, std::nullopt})
                    .empty());
}

TEST_F(Stat, WindowCountsShowsTotalsAndPrints)
{
    ExportFolder folder;
    nirt::ScriptedUi ui;
    TfmStat w;
    w.FormShow();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Статистика"));
    // FormShow starts the period a week before today with no end date. It lists the kinds by name
    // after the all-kinds entry, so Протокол comes before Эпикриз.
    EXPECT_EQ(w.DBDateTimeEditEh1->value(), QDate::currentDate().addDays(-7));
    EXPECT_FALSE(w.DBDateTimeEditEh2->value());
    ASSERT_EQ(w.cbKind->count(), 3);
    EXPECT_EQ(w.cbKind->itemText(0), QStringLiteral("<Все виды документов>"));
    EXPECT_EQ(w.cbKind->itemText(1), QStringLiteral("Протокол")); // by name
    // Nothing is counted until the filter button is pressed.
    EXPECT_EQ(w.qStat->rowCount(), 0);

    w.DBDateTimeEditEh1->setValue(QDate(2024, 3, 1));
    w.DBDateTimeEditEh2->setValue(QDate(2024, 3, 10));
    w.cbKind->setCurrentIndex(w.cbKind->findData(QStringLiteral("1")));
    QStringList captions;
    // Records every title the window takes while counting; it ends back on its own title.
    QObject::connect(&w, &QWidget::windowTitleChanged, [&](const QString& t) { captions << t; });
    QTest::mouseClick(w.btnFilter, Qt::LeftButton);
    ASSERT_TRUE(w.waitForCount());

    EXPECT_EQ(captions.value(0), QStringLiteral("Начало обработки..."));
    // The count yields four signer lines, so a progress caption "3 из 4" is expected along the
    // way.
    EXPECT_TRUE(captions.contains(QStringLiteral("3 из 4"))) << captions.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Статистика"));
    EXPECT_EQ(w.lblCount->text(), QStringLiteral("Всего врачей: 4"));
    // Footer sums over the four lines: documents and signed 2+1+1+1=5, sent 2+0+0+1=3, successes
    // 1+0+0+1=2, errors 0.
    EXPECT_EQ(w.gStat->footer(), (QStringList{QString(), QStringLiteral("ВСЕГО:"), QString(), QString(), QStringLiteral("5"),
                                             QStringLiteral("5"), QStringLiteral("3"), QStringLiteral("2"),
                                             QStringLiteral("0")}));

    // Only runs when NIRT_SCREENSHOTS names a folder; it shows the window, waits for it to paint
    // and grabs the root window.
    if (const QString shots = qEnvironmentVariable("NIRT_SCREENSHOTS"); !shots.isEmpty()) {
        // For a look at the window on a real display (xvfb-run): the screen as it stands.
        w.show();
        QTest::qWait(800);
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shots + QStringLiteral("/stat.png")});
        w.hide();
    }
    QTest::mouseClick(w.btnPrint, Qt::LeftButton);
    // Printing writes Статистика.xls into the NIRT subfolder of the folder ExportFolder points at,
    // and ScriptedUi records it as launched.
    EXPECT_EQ(ui.launched, QStringList{folder.nirt() + QStringLiteral("Статистика.xls")});
    if (const QString shots = qEnvironmentVariable("NIRT_SCREENSHOTS"); !shots.isEmpty())
        QFile::copy(ui.launched.value(0), shots + QStringLiteral("/stat.xls"));

    // Another kind, no first date: one signer.
    w.cbKind->setCurrentIndex(w.cbKind->findData(QStringLiteral("K2")));
    // With the first date cleared and the end still 10 March, only e8 is of kind K2, so one
    // signer.
    w.DBDateTimeEditEh1->clear();
    QTest::mouseClick(w.btnFilter, Qt::LeftButton);
    ASSERT_TRUE(w.waitForCount());
    EXPECT_EQ(w.lblCount->text(), QStringLiteral("Всего врачей: 1"));
}

// "<Все виды документов>" is the first entry, whatever key a real kind has: "0" and the empty
// text select their own documents only.
TEST_F(Stat, KindsKeyedZeroOrEmptySelectOnlyTheirOwnDocuments)
{
    // Kinds keyed "0" and the empty text, each given one March document: z0 by D3 and z1 by D4.
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('0', 'Справка', 1)"));
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('', 'Без кода', 1)"));
    EmdRow zero;
    zero.id = zero.localUid = QStringLiteral("z0");
    zero.signer = QStringLiteral("D3");
    zero.ts = at(3, 5);
    zero.semdBeta = M;
    zero.kind = QStringLiteral("0");
    add(zero);
    EmdRow empty = zero;
    empty.id = empty.localUid = QStringLiteral("z1");
    empty.signer = QStringLiteral("D4");
    empty.kind = QStringLiteral("");
    add(empty);

    const auto count = [&](const std::optional<QString>& kind) {
        return lines(nirt::reports::countStat(db.dm().Transaction, QStringLiteral("ORG1"), march(kind)));
    };
    EXPECT_EQ(count(QStringLiteral("0")), (QStringList{QStringLiteral("D3|SIDOROVA|Сидорова Иван Петрович|1 1 0 0 0"),
                                                       QStringLiteral("D3|SIDOROV|Сидоров Иван Петрович|1 1 0 0 0")}));
    // The empty key acts as a real kind here, not as "any kind": only z1 matches.
    EXPECT_EQ(count(QStringLiteral("")), QStringList{QStringLiteral("D4|||1 1 0 0 0")});
    // No kind selected gives four lines: D1, the two D3 users and D4. z0 and z1 add documents but
    // no new lines.
    EXPECT_EQ(count(std::nullopt).size(), 4);

    // The same through the window: the entry keyed "0" is not the first one.
    nirt::ScriptedUi ui;
    TfmStat w;
    w.FormShow();
    w.DBDateTimeEditEh1->setValue(QDate(2024, 3, 1));
    w.DBDateTimeEditEh2->setValue(QDate(2024, 3, 10));
    const int zeroEntry = w.cbKind->findText(QStringLiteral("Справка"));
    ASSERT_GT(zeroEntry, 0);
    // The all-kinds entry and Справка carry equal data, so the window must tell them apart by
    // position. The counts below, 2 and then 4 doctors, check that it does.
    EXPECT_EQ(w.cbKind->itemData(0), w.cbKind->itemData(zeroEntry)); // both keyed "0"
    w.cbKind->setCurrentIndex(zeroEntry);
    QTest::mouseClick(w.btnFilter, Qt::LeftButton);
    ASSERT_TRUE(w.waitForCount());
    EXPECT_EQ(w.lblCount->text(), QStringLiteral("Всего врачей: 2"));
    w.cbKind->setCurrentIndex(0);
    QTest::mouseClick(w.btnFilter, Qt::LeftButton);
    ASSERT_TRUE(w.waitForCount());
    EXPECT_EQ(w.lblCount->text(), QStringLiteral("Всего врачей: 4"));
}

TEST_F(Stat, TheWindowNamesItsFiltersAndShowsEveryColumnWhole)
{
    // Long surname, name, patronymic and position give the widest values in the grid, to check
    // that columns grow to fit them.
    db.exec(QStringLiteral("update S_USER set FAM='Константинопольская', IM='Александра', OT='Владимировна', "
                           "DOL='Заведующая отделением функциональной диагностики' where NAME='SIDOROVA'"));
    TfmStat w;
    w.FormShow();
    EXPECT_EQ(w.DBDateTimeEditEh1->editor()->accessibleName(), QStringLiteral("Дата запроса: с"));
    EXPECT_EQ(w.DBDateTimeEditEh2->editor()->accessibleName(), QStringLiteral("по"));
    EXPECT_EQ(w.cbKind->accessibleName(), QStringLiteral("Вид документа"));
    // Every label with a buddy must pass its text to the buddy as its accessible name.
    for (QLabel* label : w.findChildren<QLabel*>()) {
        if (label->buddy()) {
            EXPECT_EQ(label->buddy()->accessibleName(), label->text());
        }
    }

    // No first date and no end date, so every document is counted and SIDOROVA, with her long
    // values, has a line.
    w.DBDateTimeEditEh1->clear();
    w.show();
    // Cut text and widths can only be judged once the window is shown and exposed; processEvents
    // below lets pending layout finish.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(w.btnFilter, Qt::LeftButton);
    ASSERT_TRUE(w.waitForCount());
    ASSERT_GT(w.qStat->rowCount(), 0);
    QApplication::processEvents();

    // Every title, value and sum whole, and on a screen with room every column in the window.
    const nirt::Grid& g = *w.gStat;
    for (int c = 0; c < g.model()->columnCount(); ++c) {
        EXPECT_FALSE(g.titleIsCut(c)) << c;
        EXPECT_FALSE(g.footerIsCut(c)) << c;
        for (int r = 0; r < g.model()->rowCount(); ++r)
            EXPECT_FALSE(g.cellIsCut(g.model()->index(r, c))) << g.model()->index(r, c).data().toString().toStdString();
    }
    const QHeaderView* h = g.horizontalHeader();
    const int last = h->count() - 1;
    // The whole-width check applies only when the columns plus a 40-pixel margin fit the available
    // screen width.
    if (nirt::columnsWidth(g) + 40 <= w.screen()->availableGeometry().width()) {
        EXPECT_LE(h->sectionViewportPosition(last) + h->sectionSize(last), g.viewport()->width());
    }
    EXPECT_LE(w.frameGeometry().right(), w.screen()->availableGeometry().right()) << "the screen's edge cuts nothing";
}
