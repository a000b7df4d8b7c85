/*
 * Exports a grid to an .xls file and reads it back with xlrd, run through python() on a dumped
 * script, so the checks see the file as an outside reader sees it. kDump prints each sheet as rows
 * of [type, value] pairs, and cell() picks one pair out. The first test drives GridListExport on a
 * StatModel shown in a Grid whose columns are reordered and partly hidden. The second test drives
 * XlsWriter directly with text/number/endRow calls and then save, and checks that rows too many
 * for one sheet carry on into a second sheet that starts with the title row again.
 */
#include "ReportsSupport.h"
#include "platform/Grid.h"
#include "platform/ScriptedUi.h"
#include "platform/XlsWriter.h"
#include "reports/ListExport.h"
#include "reports/StatModel.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>

using namespace nirt::test;
using nirt::reports::StatModel;
using nirt::reports::StatRow;

namespace {

// Every sheet as a list of rows of [type, value] (xlrd types: 0 empty, 1 text, 2 number, 6 blank).
const QString kDump = QStringLiteral(R"(
import json, sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
out = []
for sh in book.sheets():
    out.append([[[c.ctype, c.value] for c in sh.row(r)] for r in range(sh.nrows)])
print(json.dumps(out))
)");

// Returns the [type, value] pair at row and column of one dumped sheet; an index past the end
// yields an empty array, so a failed comparison shows an empty pair rather than crashing.
QJsonArray cell(const QJsonArray& sheet, int row, int col) { return sheet.at(row).toArray().at(col).toArray(); }

} // namespace

TEST(XlsExport, GridRowsTitlesFootersAndCellKindsReadBackByXlrd)
{
    ExportFolder folder;
    nirt::ScriptedUi ui;
    StatModel model;
    std::vector<StatRow> rows(3);
    rows[0] = {QStringLiteral("L1"), QStringLiteral("ORG1"), QStringLiteral("IVANOV"), QStringLiteral("Иванов Иван Иванович"),
               QStringLiteral("Врач"), 5, 4, 3, 2, 1};
    // Its 300-character FIO checks the cut to 255 characters, and its empty NAME checks blank
    // cells.
    rows[1] = {QStringLiteral("L2"), QStringLiteral("ORG1"), QString(), QString(QStringLiteral("Ж")).repeated(300),
               QStringLiteral("Медсестра"), 10, 0, 0, 0, 0};
    // The code "007" has leading zeros, so it shows whether an identifier is written as text
    // instead of being turned into the number 7.
    rows[2] = {QStringLiteral("007"), QStringLiteral("ORG1"), QStringLiteral("PETROV"), QStringLiteral("Петров"),
               QString(), 1, 1, 1, 1, 0};
    model.setRows(rows);
    nirt::Grid grid;
    grid.setModel(&model);
    grid.setFooter(model.footer());
    // Hiding one of the model's columns leaves eight exported columns, matching the eight titles
    // checked below.
    grid.setColumnHidden(3, true);             // DOL
    grid.horizontalHeader()->moveSection(2, 0); // FIO shown first
    // The current row is set so the test can check, after the export, that exporting leaves the
    // selection where it was.
    grid.setCurrentIndex(model.index(1, 0));

    const QString path = GridListExport(grid, QStringLiteral("Статистика"));
    EXPECT_EQ(path, folder.nirt() + QStringLiteral("Статистика.xls"));
    // The exported file is opened through the scripted UI, which records the path instead of
    // launching a program.
    EXPECT_EQ(ui.launched, QStringList{path});
    // Read-only, and readable by its owner alone: it holds patients' data.
    EXPECT_EQ(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), QFile::ReadOwner);
    EXPECT_EQ(grid.currentIndex().row(), 1);

    const QJsonArray sheets = python(kDump, {path}).array();
    ASSERT_EQ(sheets.size(), 1);
    const QJsonArray sheet = sheets.at(0).toArray();
    // The title row, three data rows and the footer row.
    ASSERT_EQ(sheet.size(), 5); // title, three rows, footer
    const QStringList titles{QStringLiteral("ФИО"), QStringLiteral("Код пользователя"), QStringLiteral("Пользователь"),
                             QStringLiteral("Всего ЭМД"), QStringLiteral("Подписано"), QStringLiteral("Отправлено в НИРТ"),
                             QStringLiteral("Отправленные в НИРТ успешно"), QStringLiteral("Отправленные в НИРТ с ошибкой")};
    ASSERT_EQ(sheet.at(0).toArray().size(), titles.size());
    for (int c = 0; c < titles.size(); ++c)
        EXPECT_EQ(cell(sheet, 0, c).at(1).toString(), titles[c]);

    // Column 0 holds FIO, because the exported columns follow the header's visual order after the
    // move and not the model's order.
    EXPECT_EQ(cell(sheet, 1, 0), (QJsonArray{1, QStringLiteral("Иванов Иван Иванович")}));
    EXPECT_EQ(cell(sheet, 1, 3), (QJsonArray{2, 5.0}));
    EXPECT_EQ(cell(sheet, 1, 7), (QJsonArray{2, 1.0}));
    // The 300-character value comes back cut to its first 255 characters.
    EXPECT_EQ(cell(sheet, 2, 0).at(1).toString(), QString(QStringLiteral("Ж")).repeated(255));
    EXPECT_EQ(cell(sheet, 2, 2).at(0).toInt(), 6); // empty NAME: a blank cell
    EXPECT_EQ(cell(sheet, 3, 1), (QJsonArray{1, QStringLiteral("007")})); // an identifier stays text
    EXPECT_EQ(cell(sheet, 4, 2), (QJsonArray{1, QStringLiteral("ВСЕГО:")}));
    // The footer sums "Всего ЭМД" over all rows: 5 + 10 + 1 = 16.
    EXPECT_EQ(cell(sheet, 4, 3), (QJsonArray{2, 16.0}));
    // Column 6 ("успешно") sums to 2 + 0 + 1 = 3.
    EXPECT_EQ(cell(sheet, 4, 6), (QJsonArray{2, 3.0}));

    // A second export of the same list is a new file beside the first.
    EXPECT_EQ(GridListExport(grid, QStringLiteral("Статистика")), folder.nirt() + QStringLiteral("Статистика-0.xls"));
}

TEST(XlsExport, RowsPastOneSheetContinueOnTheNextWithTheTitleRow)
{
    ExportFolder folder;
    // The row count is chosen to run past one sheet's kMaxRows limit.
    const int rows = nirt::XlsWriter::kMaxRows + 4464; // 70 000 data rows
    nirt::XlsWriter xls;
    xls.text(QStringLiteral("№"));
    xls.text(QStringLiteral("Текст"));
    // The first row, ended with endRow(true, true), is the one expected again as row 0 of the
    // second sheet.
    xls.endRow(true, true);
    for (int r = 1; r <= rows; ++r) {
        xls.number(r);
        xls.text(QStringLiteral("строка %1").arg(r % 1000));
        for (int c = 0; c < 8; ++c) // a file past 7 MB: its allocation table is listed in extra sectors
            xls.number(r + c);
        xls.endRow();
    }
    const QString path = folder.temp() + QStringLiteral("/big.xls");
    xls.save(path);

    const QJsonArray sheets = python(QStringLiteral(R"(
import json, sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
print(json.dumps([[sh.name, sh.nrows, sh.row_values(0)[:2], sh.row_values(1), sh.row_values(sh.nrows - 1)] for sh in book.sheets()]))
)"), {path}).array();
    ASSERT_EQ(sheets.size(), 2);
    const QJsonArray first = sheets.at(0).toArray();
    const QJsonArray second = sheets.at(1).toArray();
    EXPECT_EQ(first.at(1).toInt(), nirt::XlsWriter::kMaxRows);
    // The first sheet's last row holds data row kMaxRows - 1, because its row 0 is the title, so
    // it has room for kMaxRows - 1 data rows.
    EXPECT_EQ(first.at(4).toArray().at(0).toDouble(), nirt::XlsWriter::kMaxRows - 1);
    EXPECT_EQ(second.at(2).toArray(), (QJsonArray{QStringLiteral("№"), QStringLiteral("Текст")}));
    // Data carries on at the next number on the second sheet's row 1, right under the repeated
    // title.
    EXPECT_EQ(second.at(3).toArray().at(0).toDouble(), nirt::XlsWriter::kMaxRows);
    EXPECT_EQ(second.at(4).toArray().at(0).toDouble(), rows);
    // The last row number is a multiple of 1000, so its text is "строка 0", which checks that the
    // last row is complete.
    EXPECT_EQ(second.at(4).toArray().at(1).toString(), QStringLiteral("строка 0"));
    // Column 9 holds the last of the eight numbers r + c, with c = 7.
    EXPECT_EQ(second.at(4).toArray().at(9).toDouble(), rows + 7);
    EXPECT_GT(QFileInfo(path).size(), 109ll * 128 * 512);
    // Counts each sheet's rows minus its title row; the total must be exactly the number of data
    // rows, none lost and none doubled.
    EXPECT_EQ(first.at(1).toInt() - 1 + second.at(1).toInt() - 1, rows);
}
