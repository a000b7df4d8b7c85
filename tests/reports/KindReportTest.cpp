/*
 * Tests the report of documents by organisation and document kind. KindReport counts documents and
 * patients per organisation and kind within a date period; RepKindLPU drives the whole path from
 * the period dialog through the workbook template to the launched file. The fixture adds an
 * organisation, two kinds and ten documents, each chosen to meet one rule, such as unmarked,
 * unsent, test, outside the period or of an unlisted organisation. The kinds may be read in either
 * order, so counts() rearranges a row to put kind "1" first, and column expectations follow
 * kindOrder. Modal dialogs are answered by timers that find the active modal widget.
 */
#include "MessageOf.h"
#include "ReportsFixture.h"
#include "ReportsSupport.h"
#include "app/DM.h"
#include "platform/NullableDateEdit.h"
#include "platform/ScriptedUi.h"
#include "reports/KindReport.h"
#include "reports/RepKindLPU.h"
#include "reports/TfmInputPeriod.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

using namespace nirt::test;
using nirt::reports::KindReport;

namespace {

class KindReportFixture : public ReportsFixture {
protected:
    KindReportFixture()
    {
        db.exec(QStringLiteral("insert into S_ORGANIZATION (ID, NAME, FULLNAME) values ('ORG2', 'Альфа', 'Альфа клиника')"));
        db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Эпикриз', 1)"));
        db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('K2', 'Протокол', 1)"));
        struct D {
            const char* id;
            const char* org;
            const char* kind;
            QDateTime ts, sent;
            const char* snils;
            const char* emdrid;
            QVariant semd;
        };
        const QVariant minus = QStringLiteral("-");
        // k8 is sent exactly at 2020-01-01 00:00:00 and k9 one second later. Of the two, only one
        // is counted as sent, giving ORG2's kind K2 the counts 1, 1, 0, 0, as neither has an
        // EMDRID.
        const std::vector<D> docs = {
            {"k1", "ORG1", "1", at(3, 5), at(3, 6), "S1", "R1", minus},
            {"k2", "ORG1", "1", at(3, 5), at(3, 6), "S1", "", QVariant()},            // unmarked: left out
            {"k3", "ORG1", "1", at(3, 10, 23, 59), at(3, 11), "S2", "R3", minus},     // the last day, in the evening
            {"k4", "ORG1", "1", at(3, 11, 0, 0), at(3, 12), "S3", "R4", minus},       // after the period
            {"k5", "ORG1", "1", at(3, 5), QDateTime(), "S3", "", minus},               // not sent
            {"k6", "ORG1", "1", at(3, 5), at(3, 6), "S3", "R6", QStringLiteral("+")}, // test document
            {"k7", "ORG2", "1", at(3, 5), at(3, 6), "S1", "R7", minus},
            {"k8", "ORG2", "K2", at(3, 5), QDateTime(QDate(2020, 1, 1), QTime(0, 0)), "S4", "", minus},
            {"k9", "ORG2", "K2", at(3, 5), QDateTime(QDate(2020, 1, 1), QTime(0, 0, 1)), "S4", "", minus},
            {"k10", "ORG9", "1", at(3, 5), at(3, 6), "S5", "R10", minus}, // organisation not in the list
        };
        for (const D& d : docs) {
            EmdRow r;
            r.id = QString::fromUtf8(d.id);
            r.localUid = r.id;
            r.signer = QStringLiteral("D1");
            r.ts = d.ts;
            r.sent = d.sent;
            r.organization = QString::fromUtf8(d.org);
            r.kind = QString::fromUtf8(d.kind);
            r.snils = QString::fromUtf8(d.snils);
            r.emdrid = QString::fromUtf8(d.emdrid);
            r.semdBeta = d.semd;
            add(r);
        }
        // A SELECT without ORDER BY has no fixed row order, so the first ID read decides which
        // kind's columns come first.
        kindOrder = db.scalar(QStringLiteral("SELECT ID FROM S_KIND")) == QLatin1String("1");
    }
    bool kindOrder = true; // kind "1" is read first
    // Runs after the base fixture is built but before this constructor's inserts; ORG1 is not
    // inserted here.
    QString hospital = db.scalar(QStringLiteral("select FULLNAME from S_ORGANIZATION where ID='ORG1'"));

    // The four counts of kind "1" then of "K2", whatever order the kinds are read in.
    QStringList counts(const QStringList& row) const
    {
        // Columns 0 and 1 are ID and FULLNAME; the next four belong to the first kind read, the
        // four after to the second.
        const QStringList a = row.mid(2, 4), b = row.mid(6, 4);
        return kindOrder ? a + b : b + a;
    }
};

} // namespace

TEST_F(KindReportFixture, TableRowsCountsAndProgress)
{
    KindReport report(QDate(2024, 3, 1), QDate(2024, 3, 10));
    QStringList status;
    report.build(db.dm().qWork, db.dm().qRep, [&](const QString& s) { status << s; });

    const QString first = kindOrder ? QStringLiteral("1") : QStringLiteral("K2");
    const QString second = kindOrder ? QStringLiteral("K2") : QStringLiteral("1");
    QStringList columns{QStringLiteral("ID"), QStringLiteral("FULLNAME")};
    for (const QString& k : {first, second})
        columns << QStringLiteral("F1_") + k << QStringLiteral("F1P_") + k << QStringLiteral("F2_") + k << QStringLiteral("F3_") + k;
    EXPECT_EQ(report.columns(), columns);
    EXPECT_EQ(status, (QStringList{QStringLiteral("2 из 3"), QStringLiteral("3 из 3")}));

    const auto& rows = report.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].mid(0, 6), (QStringList{QString(), QStringLiteral("Медицинская организация"),
                                             kindOrder ? QStringLiteral("Эпикриз") : QStringLiteral("Протокол"),
                                             QStringLiteral("граждан, направленных в НИРТ"),
                                             QStringLiteral("зарегистрированных в НИРТ"), QStringLiteral("граждан")}));
    EXPECT_EQ(rows[1].mid(0, 2), (QStringList{QStringLiteral("ORG2"), QStringLiteral("Альфа клиника")}));
    EXPECT_EQ(counts(rows[1]), QStringList({"1", "1", "1", "1", "1", "1", "0", "0"}));
    EXPECT_EQ(rows[2].mid(0, 2), (QStringList{QStringLiteral("ORG1"), hospital}));
    EXPECT_EQ(counts(rows[2]), QStringList({"2", "2", "2", "2", "0", "0", "0", "0"}));
    // All organisations, also one missing from the list; a patient of two organisations counts once.
    EXPECT_EQ(rows[3].mid(0, 2), (QStringList{QString(), QStringLiteral("ИТОГО")}));
    // For kind "1" the total counts k1, k3, k7 and k10, organisation ORG9 included: 4 documents,
    // all with an EMDRID, for patients S1, S2, S1 and S5, so 3 patients.
    EXPECT_EQ(counts(rows[3]), QStringList({"4", "3", "4", "3", "1", "1", "0", "0"}));
    EXPECT_EQ(report.periodText(), QStringLiteral("с 01.03.2024 по 10.03.2024"));

    // An open side of the period has no bound.
    KindReport open(std::nullopt, QDate(2024, 3, 10));
    open.build(db.dm().qWork, db.dm().qRep);
    // With no lower bound the ORG1 count stays 2; k4, after the end date, is still left out.
    EXPECT_EQ(counts(open.rows()[2]).value(0), QStringLiteral("2"));
    EXPECT_EQ(open.periodText(), QStringLiteral("с ... по 10.03.2024"));
    KindReport later(QDate(2024, 3, 11), std::nullopt);
    later.build(db.dm().qWork, db.dm().qRep);
    // From 11 March only k4 qualifies, so ORG1 counts 1.
    EXPECT_EQ(counts(later.rows()[2]).value(0), QStringLiteral("1"));
}

// An organisation whose ID is the empty text is an organisation like any other: its own
// documents, not the total of all.
TEST_F(KindReportFixture, AnOrganisationWithAnEmptyIdGetsItsOwnCounts)
{
    db.exec(QStringLiteral("insert into S_ORGANIZATION (ID, NAME, FULLNAME) values ('', 'Без кода', 'Без кода')"));
    EmdRow r;
    r.id = r.localUid = QStringLiteral("kz");
    r.signer = QStringLiteral("D1");
    r.ts = at(3, 5);
    r.sent = at(3, 6);
    // An empty but non-null organisation ID, matching the organisation inserted above.
    r.organization = QStringLiteral("");
    r.snils = QStringLiteral("S9");
    r.semdBeta = QStringLiteral("-");
    add(r);
    KindReport report(QDate(2024, 3, 1), QDate(2024, 3, 10));
    report.build(db.dm().qWork, db.dm().qRep);
    const auto& rows = report.rows();
    ASSERT_EQ(rows.size(), 5u);
    const auto row = std::find_if(rows.begin(), rows.end(), [](const QStringList& r) { return r.value(1) == QStringLiteral("Без кода"); });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->value(0), QString());
    // kz has no EMDRID, so only its first two counts are 1. In the total, patient S9 is new, so
    // both documents and patients of kind "1" rise by one, to 5 and 4.
    EXPECT_EQ(counts(*row), QStringList({"1", "1", "0", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(counts(rows.back()), QStringList({"5", "4", "4", "3", "1", "1", "0", "0"}));
}

TEST_F(KindReportFixture, KindThatCannotNameAColumnIsRefused)
{
    // The doubled quote is SQL escaping; the stored kind ID is K'1.
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('K''1', 'Особый', 1)"));
    KindReport report(QDate(2024, 3, 1), QDate(2024, 3, 10));
    EXPECT_EQ(messageOf([&] { report.build(db.dm().qWork, db.dm().qRep); }),
              "Код вида документа \"K'1\" не может быть частью имени столбца отчета. Допустимы латинские буквы, "
              "цифры, \"_\" и \"$\".");
    for (const char* k : {"12", "A_$", "k9"})
        EXPECT_TRUE(KindReport::isColumnSafe(QString::fromLatin1(k))) << k;
    // Only Latin letters, digits, '_' and '$' pass, and the empty ID fails.
    for (const char* k : {"", "1 2", "a-b", "Ж"})
        EXPECT_FALSE(KindReport::isColumnSafe(QString::fromUtf8(k))) << k;
}

TEST_F(KindReportFixture, FromThePeriodDialogToTheFilledWorkbook)
{
    ExportFolder folder;
    nirt::ScriptedUi ui;
    QStringList status;
    int tries = 0;
    // The period dialog: first OK with both dates empty (refused), then the period.
    std::function<void()> answer = [&] {
        auto* w = qobject_cast<TfmInputPeriod*>(QApplication::activeModalWidget());
        if (!w) {
            if (++tries < 100)
                QTimer::singleShot(20, answer);
            return;
        }
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Укажите период"));
        // Screen readers say what each date is.
        EXPECT_EQ(w->edDate1->editor()->accessibleName(), QStringLiteral("Период: с"));
        EXPECT_EQ(w->edDate2->editor()->accessibleName(), QStringLiteral("по"));
        // The dialog opens with the first of January of the current year to today.
        EXPECT_EQ(w->edDate1->value(), QDate(QDate::currentDate().year(), 1, 1));
        EXPECT_EQ(w->edDate2->value(), QDate::currentDate());
        w->edDate1->clear();
        w->edDate2->clear();
        w->btnOK->click();
        // OK with both dates empty is refused: the dialog stays open and the message checked after
        // RepKindLPU returns is shown.
        EXPECT_TRUE(w->isVisible());
        w->edDate1->setValue(QDate(2024, 3, 1));
        w->edDate2->setValue(QDate(2024, 3, 10));
        w->btnOK->click();
    };
    QTimer::singleShot(0, answer);
    // RepKindLPU blocks in the period dialog until the timer has answered it, then builds and
    // launches the workbook and returns its path.
    const QString path = RepKindLPU([&](const QString& s) { status << s; },
                                    sourceFile(QStringLiteral("src/reports/Отчет по ЛПУ и видам документов.xlsx")));
    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("Укажите хотя бы первую или вторую дату!")});
    EXPECT_EQ(status.value(0), QStringLiteral("Начало обработки..."));
    // The last status is empty, so the status line is cleared when the work ends.
    EXPECT_EQ(status.value(status.size() - 1), QString());
    EXPECT_EQ(path, folder.nirt() + QStringLiteral("Отчет по ЛПУ и видам документов.xlsx"));
    EXPECT_EQ(ui.launched, QStringList{path});
    if (const QString shots = qEnvironmentVariable("NIRT_SCREENSHOTS"); !shots.isEmpty())
        QFile::copy(path, shots + QStringLiteral("/report.xlsx"));

    // Reads the saved workbook with openpyxl in a Python helper and returns the cells, borders,
    // paper size and bold flags as JSON. The bold list is A1 followed, for rows 2 to 5, by columns
    // B, C and J.
    const QJsonObject book = python(QStringLiteral(R"(
import json, sys
from openpyxl import load_workbook
ws = load_workbook(sys.argv[1]).worksheets[0]
print(json.dumps({c: ws[c].value for c in ("A1", "B2", "A3", "B3", "B4", "B5", "A6", "B6")} | {"total": ws["C5"].value, "border": ws["J5"].border.bottom.style}
                 | {"paper": ws.page_setup.paperSize, "bold": [bool(ws["A1"].font.b)] + [[bool(ws.cell(r, c).font.b) for c in (2, 3, 10)] for r in (2, 3, 4, 5)],
                    "totalBorder": ws["C5"].border.left.style}))
)"), {path}).object();
    EXPECT_EQ(book.value(QStringLiteral("A1")).toString(),
              QStringLiteral("Отчет по ЛПУ и видам документов за период с 01.03.2024 по 10.03.2024"));
    EXPECT_EQ(book.value(QStringLiteral("B2")).toString(), QStringLiteral("Медицинская организация"));
    EXPECT_EQ(book.value(QStringLiteral("A3")).toString(), QStringLiteral("ORG2"));
    EXPECT_EQ(book.value(QStringLiteral("B4")).toString(), hospital);
    EXPECT_EQ(book.value(QStringLiteral("B5")).toString(), QStringLiteral("ИТОГО"));
    // C5 is the first count of the first kind in the totals row: 4 when kind "1" comes first, 1
    // when K2 does.
    EXPECT_EQ(book.value(QStringLiteral("total")).toDouble(), kindOrder ? 4 : 1);
    EXPECT_EQ(book.value(QStringLiteral("border")).toString(), QStringLiteral("thin"));
    // Nothing is written below the totals row.
    EXPECT_TRUE(book.value(QStringLiteral("B6")).isNull());
    // Printed on A4; the title, the kinds' row and the totals in bold, the organisations not.
    EXPECT_EQ(book.value(QStringLiteral("paper")).toInt(), 9);
    EXPECT_EQ(book.value(QStringLiteral("bold")).toVariant(),
              QJsonDocument::fromJson("[true,[true,true,true],[false,false,false],[false,false,false],[true,true,true]]")
                  .toVariant());
    EXPECT_EQ(book.value(QStringLiteral("totalBorder")).toString(), QStringLiteral("thin"));
}

TEST_F(KindReportFixture, CancelledPeriodDoesNothing)
{
    nirt::ScriptedUi ui;
    QTimer::singleShot(50, [] {
        if (auto* w = qobject_cast<TfmInputPeriod*>(QApplication::activeModalWidget()))
            w->btnCancel->click();
    });
    // The template path does not exist, so returning an empty path without any error box shows
    // that Cancel stops the report before the template is read.
    EXPECT_EQ(RepKindLPU({}, QStringLiteral("/nonexistent.xlsx")), QString());
    EXPECT_TRUE(ui.shown.isEmpty());
}
