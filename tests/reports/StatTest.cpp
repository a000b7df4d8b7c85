#include "ReportsFixture.h"
#include "ReportsSupport.h"
#include "app/DM.h"
#include "platform/Grid.h"
#include "platform/NullableDateEdit.h"
#include "platform/ScriptedUi.h"
#include "reports/StatModel.h"
#include "reports/TfmStat.h"

#include <QComboBox>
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
        EmdRow e0 = doc("e0", "u0", d1, at(2, 29, 23, 59), M);
        EmdRow e1 = doc("e1", "u1", d1, at(3, 5), M);
        e1.signedBy = {d1};
        e1.sent = at(3, 6);
        e1.emdrid = "R1";
        e1.answered = e1.registeredOn = true;
        EmdRow e2 = doc("e2", "u1", d1, at(3, 5), {}); // the same document again; no SIGNS rows; unmarked
        EmdRow e3 = doc("e3", "u3", d1, at(3, 5), QStringLiteral("+"));
        e3.sent = at(3, 6);
        e3.emdrid = "R3";
        EmdRow e4 = doc("e4", "u4", d1, at(3, 5), {});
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
        EmdRow e10 = doc("e10", "u10", QStringLiteral("D4"), at(3, 5), M);
        e10.sent = at(3, 6);
        e10.emdrid = "R10";
        for (const EmdRow& r : {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10})
            add(r);
    }

    static StatFilter march(const QString& kind = QStringLiteral("1"))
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
    out.sort();
    return out;
}

} // namespace

TEST_F(Stat, CountersMatchTheHandCountedDocuments)
{
    EXPECT_EQ(lines(nirt::reports::countStat(db.dm().Transaction, QStringLiteral("ORG1"), march())),
              (QStringList{QStringLiteral("D1|IVANOV|Иванов Иван Петрович|3 2 3 1 1"),
                           QStringLiteral("D3|SIDOROVA|Сидорова Иван Петрович|1 1 0 0 0"),
                           QStringLiteral("D3|SIDOROV|Сидоров Иван Петрович|1 1 0 0 0"),
                           QStringLiteral("D4|||1 1 1 1 0")}));

    // No dates, all kinds: every document of the organisation but the test one ("+").
    const auto all = lines(nirt::reports::countStat(db.dm().Transaction, QStringLiteral("ORG1"), StatFilter{}));
    EXPECT_EQ(all.value(0), QStringLiteral("D1|IVANOV|Иванов Иван Петрович|6 5 3 1 1"));

    // Only the first date: the evening of the last day and the next day count as well.
    EXPECT_EQ(lines(nirt::reports::countStat(db.dm().Transaction, QStringLiteral("ORG1"),
                                             StatFilter{QDate(2024, 3, 10), std::nullopt, QStringLiteral("0")})),
              QStringList{QStringLiteral("D1|IVANOV|Иванов Иван Петрович|2 2 1 0 0")});
    EXPECT_TRUE(nirt::reports::countStat(db.dm().Transaction, QStringLiteral("ORG1"),
                                         StatFilter{QDate(2025, 1, 1), std::nullopt, QStringLiteral("0")})
                    .empty());
}

TEST_F(Stat, WindowCountsShowsTotalsAndPrints)
{
    ExportFolder folder;
    nirt::ScriptedUi ui;
    TfmStat w;
    w.FormShow();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Статистика"));
    EXPECT_EQ(w.DBDateTimeEditEh1->value(), QDate::currentDate().addDays(-7));
    EXPECT_FALSE(w.DBDateTimeEditEh2->value());
    ASSERT_EQ(w.cbKind->count(), 3);
    EXPECT_EQ(w.cbKind->itemText(0), QStringLiteral("<Все виды документов>"));
    EXPECT_EQ(w.cbKind->itemText(1), QStringLiteral("Протокол")); // by name
    EXPECT_EQ(w.qStat->rowCount(), 0);

    w.DBDateTimeEditEh1->setValue(QDate(2024, 3, 1));
    w.DBDateTimeEditEh2->setValue(QDate(2024, 3, 10));
    w.cbKind->setCurrentIndex(w.cbKind->findData(QStringLiteral("1")));
    QStringList captions;
    QObject::connect(&w, &QWidget::windowTitleChanged, [&](const QString& t) { captions << t; });
    QTest::mouseClick(w.btnFilter, Qt::LeftButton);
    ASSERT_TRUE(w.waitForCount());

    EXPECT_EQ(captions.value(0), QStringLiteral("Начало обработки..."));
    EXPECT_TRUE(captions.contains(QStringLiteral("3 из 4"))) << captions.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Статистика"));
    EXPECT_EQ(w.lblCount->text(), QStringLiteral("Всего врачей: 4"));
    EXPECT_EQ(w.gStat->footer(), (QStringList{QString(), QStringLiteral("ВСЕГО:"), QString(), QString(), QStringLiteral("6"),
                                             QStringLiteral("5"), QStringLiteral("4"), QStringLiteral("2"),
                                             QStringLiteral("1")}));

    if (const QString shots = qEnvironmentVariable("NIRT_SCREENSHOTS"); !shots.isEmpty()) {
        // For a look at the window on a real display (xvfb-run): the screen as it stands.
        w.show();
        QTest::qWait(800);
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shots + QStringLiteral("/stat.png")});
        w.hide();
    }
    QTest::mouseClick(w.btnPrint, Qt::LeftButton);
    EXPECT_EQ(ui.launched, QStringList{folder.nirt() + QStringLiteral("Статистика.xls")});
    if (const QString shots = qEnvironmentVariable("NIRT_SCREENSHOTS"); !shots.isEmpty())
        QFile::copy(ui.launched.value(0), shots + QStringLiteral("/stat.xls"));

    // Another kind, no first date: one signer.
    w.cbKind->setCurrentIndex(w.cbKind->findData(QStringLiteral("K2")));
    w.DBDateTimeEditEh1->clear();
    QTest::mouseClick(w.btnFilter, Qt::LeftButton);
    ASSERT_TRUE(w.waitForCount());
    EXPECT_EQ(w.lblCount->text(), QStringLiteral("Всего врачей: 1"));
}
