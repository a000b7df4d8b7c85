/*
 * Exercises GridToFileXLS, which fills an .xlsx template from a table view and hands the result to
 * the UI to open. Each test first builds a template with openpyxl through python(). It has
 * placeholders in row 1, a bold pattern row 2, a label in A4, a merged A5:B5 and a second sheet.
 * The model holds three rows with quotes, markup characters and one empty cell. The written book
 * is read back with kRead into a Book, whose cells hold value, bold flag and four border styles.
 */
#include "MessageOf.h"
#include "ReportsSupport.h"
#include "platform/ScriptedUi.h"
#include "reports/GridToFileXLS.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardItemModel>
#include <QTableView>

using namespace nirt::test;

namespace {

const QString kMakeTemplate = QStringLiteral(R"(
import sys
from openpyxl import Workbook
from openpyxl.styles import Font
wb = Workbook()
ws = wb.active
ws.title = "Лист1"
ws["A1"] = "Период: [Условия]"
ws["B1"] = "[Длинное]"
ws["C1"] = "[Ровно]"
for col in "ABC":
    ws[col + "2"] = "шаблон"
    ws[col + "2"].font = Font(bold=True)
ws["A4"] = "Метка"
ws["A5"] = "слияние"
ws.merge_cells("A5:B5")
other = wb.create_sheet("Второй")
other["A1"] = "[Условия]"
wb.save(sys.argv[1])
)");

// Values, bold flags and borders of the first sheet's cells A1:D9, the merged areas and the second sheet's A1.
const QString kRead = QStringLiteral(R"(
import json, sys
from openpyxl import load_workbook
wb = load_workbook(sys.argv[1])
ws = wb.worksheets[0]
cells = {}
for row in ws.iter_rows(min_row=1, max_row=9, max_col=4):
    for c in row:
        b = c.border
        cells[c.coordinate] = [c.value, bool(c.font.b), [b.left.style, b.right.style, b.top.style, b.bottom.style]]
print(json.dumps({"cells": cells, "merged": sorted(str(m) for m in ws.merged_cells.ranges),
                  "other": wb.worksheets[1]["A1"].value, "sheet": ws.title}))
)");

// SHA-256 of the file's bytes, or an empty array when it cannot be opened; used to show the
// template is left unchanged.
QByteArray digest(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

struct Book {
    QJsonObject cells;
    QJsonArray merged;
    QString other;
    // Each cell is [value, bold, [left, right, top, bottom]], as kRead prints it; a reference
    // kRead did not print gives an undefined value.
    QJsonValue value(const QString& ref) const { return cells.value(ref).toArray().at(0); }
    bool bold(const QString& ref) const { return cells.value(ref).toArray().at(1).toBool(); }
    QJsonArray borders(const QString& ref) const { return cells.value(ref).toArray().at(2).toArray(); }
};

Book readBook(const QString& path)
{
    const QJsonObject o = python(kRead, {path}).object();
    return {o.value(QStringLiteral("cells")).toObject(), o.value(QStringLiteral("merged")).toArray(),
            o.value(QStringLiteral("other")).toString()};
}

class TemplateReport : public ::testing::Test {
protected:
    ExportFolder folder;
    nirt::ScriptedUi ui;
    // The template sits in the temporary folder, apart from the NIRT subfolder the export writes
    // to, so both files can have the same name.
    QString templatePath = folder.temp() + QStringLiteral("/Шаблон отчета.xlsx");
    QStandardItemModel model{3, 3};
    QTableView grid;
    // Lines of [name]=value joined by CRLF. [Длинное] is 201 characters, one more than the export
    // keeps; [Ровно] is exactly 200; [Нет такого] appears nowhere in the template.
    QString params = QStringLiteral("[Условия]=с 01.01.2024 по 31.03.2024\r\n[Длинное]=") + QString(201, QLatin1Char('x'))
                     + QStringLiteral("\r\n[Ровно]=") + QString(200, QLatin1Char('y'))
                     + QStringLiteral("\r\n[Нет такого]=z");

    TemplateReport()
    {
        // The appended print gives python() a JSON object to parse, as the template script itself
        // prints nothing.
        python(kMakeTemplate + QStringLiteral("\nprint('{}')"), {templatePath});
        model.setHorizontalHeaderLabels({QStringLiteral("Код"), QStringLiteral("Организация"), QStringLiteral("Всего")});
        const QStringList values{QStringLiteral("001"), QStringLiteral("Больница №1"), QStringLiteral("12"),
                                 QStringLiteral("002"), QStringLiteral("Поликлиника \"Здоровье\" & <филиал>"), QStringLiteral("0"),
                                 QStringLiteral("003"), QString(), QStringLiteral("7")};
        // Row i / 3, column i % 3: item 4 lands at row 1, column 1, the clinic name with quotes
        // and markup characters.
        for (int i = 0; i < values.size(); ++i)
            model.setItem(i / 3, i % 3, new QStandardItem(values[i]));
        grid.setModel(&model);
    }
};

// Border styles of a cell framed on all four sides, in kRead's left, right, top, bottom order.
const QJsonArray kThin{QStringLiteral("thin"), QStringLiteral("thin"), QStringLiteral("thin"), QStringLiteral("thin")};

} // namespace

TEST_F(TemplateReport, PatternRowRepeatedPlaceholdersReplacedBlockBordered)
{
    const QByteArray before = digest(templatePath);
    // Starts at column A, row 2, with rows inserted: titles take row 2 and the three data rows
    // take rows 3 to 5.
    const QString path = GridToFileXLS(&grid, templatePath, 1, 2, params, true, false);
    EXPECT_EQ(path, folder.nirt() + QStringLiteral("Шаблон отчета.xlsx"));
    EXPECT_EQ(ui.launched, QStringList{path});
    // The template is only read: its digest is the same after the export.
    EXPECT_EQ(digest(templatePath), before);

    const Book b = readBook(path);
    EXPECT_EQ(b.value(QStringLiteral("A1")).toString(), QStringLiteral("Период: с 01.01.2024 по 31.03.2024"));
    // 201 x's are cut to 200 and followed by "...", while the 200 y's in C1 fit exactly and stay
    // whole.
    EXPECT_EQ(b.value(QStringLiteral("B1")).toString(), QString(200, QLatin1Char('x')) + QStringLiteral("..."));
    EXPECT_EQ(b.value(QStringLiteral("C1")).toString(), QString(200, QLatin1Char('y')));
    EXPECT_EQ(b.other, QStringLiteral("[Условия]")); // only the first sheet

    // Titles and three rows from row 2: rows 3 to 5 are copies of the pattern row, the rest moved down.
    EXPECT_EQ(b.value(QStringLiteral("A2")).toString(), QStringLiteral("Код"));
    EXPECT_EQ(b.value(QStringLiteral("B4")).toString(), QStringLiteral("Поликлиника \"Здоровье\" & <филиал>"));
    EXPECT_EQ(b.value(QStringLiteral("A3")).toString(), QStringLiteral("001"));
    EXPECT_EQ(b.value(QStringLiteral("C3")).toDouble(), 12);
    // The empty model cell stays an empty cell, not an empty string.
    EXPECT_TRUE(b.value(QStringLiteral("B5")).isNull());
    // Titles and data alike take the pattern row's bold font and thin borders on every side.
    for (const QString& ref : {QStringLiteral("A2"), QStringLiteral("C3"), QStringLiteral("B5"), QStringLiteral("C5")}) {
        EXPECT_EQ(b.borders(ref), kThin) << ref.toStdString();
        EXPECT_TRUE(b.bold(ref)) << ref.toStdString();
    }
    // D3 lies right of the three-column block and gets no border.
    EXPECT_EQ(b.borders(QStringLiteral("D3")).at(0).toString(), QString());
    // Inserting three rows moves the label from A4 to A7 and the merge from A5:B5 to A8:B8.
    EXPECT_EQ(b.value(QStringLiteral("A7")).toString(), QStringLiteral("Метка"));
    EXPECT_EQ(b.merged, (QJsonArray{QStringLiteral("A8:B8")}));
}

TEST_F(TemplateReport, NotInsertingLinesWritesOverTheRowsInPlace)
{
    // Starts at column B, row 3, with no rows inserted. The data overwrites B3:D5 with no title
    // row above it, so A2 keeps "шаблон" and A4 keeps its label.
    GridToFileXLS(&grid, templatePath, 2, 3, params, false, true);
    const Book b = readBook(ui.launched.value(0));
    EXPECT_EQ(b.value(QStringLiteral("A4")).toString(), QStringLiteral("Метка"));
    EXPECT_EQ(b.value(QStringLiteral("A2")).toString(), QStringLiteral("шаблон"));
    EXPECT_EQ(b.value(QStringLiteral("B3")).toString(), QStringLiteral("001"));
    EXPECT_EQ(b.value(QStringLiteral("D5")).toDouble(), 7);
    EXPECT_EQ(b.borders(QStringLiteral("D5")), kThin);
    EXPECT_EQ(b.borders(QStringLiteral("A4")).at(0).toString(), QString());
    // The merge stays in place, as no row moved.
    EXPECT_EQ(b.merged, (QJsonArray{QStringLiteral("A5:B5")}));
    EXPECT_TRUE(b.value(QStringLiteral("A6")).isNull());
}

TEST_F(TemplateReport, OnlyTheTemplateWithoutGrid)
{
    // Without a view only the placeholders are filled; row 2 and the label keep their places.
    GridToFileXLS(nullptr, templatePath, 1, 2, params, false, false);
    const Book b = readBook(ui.launched.value(0));
    EXPECT_EQ(b.value(QStringLiteral("A1")).toString(), QStringLiteral("Период: с 01.01.2024 по 31.03.2024"));
    EXPECT_EQ(b.value(QStringLiteral("A2")).toString(), QStringLiteral("шаблон"));
    EXPECT_EQ(b.value(QStringLiteral("A4")).toString(), QStringLiteral("Метка"));
}

TEST_F(TemplateReport, BadTemplatesAreRefusedWithTheirMessages)
{
    const QString missing = folder.temp() + QStringLiteral("/нет.xlsx");
    const QString text = folder.temp() + QStringLiteral("/текст.xlsx");
    const QString noBook = folder.temp() + QStringLiteral("/архив.xlsx");
    const QString noSheet = folder.temp() + QStringLiteral("/без листа.xlsx");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("это не книга");
    }
    // Builds a zip with no workbook in it, and a workbook whose list of sheets is empty.
    python(QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("readme.txt", "нет книги")
with zipfile.ZipFile(sys.argv[2], "w") as z:
    z.writestr("xl/workbook.xml", '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>')
print("{}")
)"), {noBook, noSheet});

    // Each bad file maps to its message. A plain text file and a zip without a workbook both get
    // the "not an Excel book" reason; an empty workbook gets "no first sheet".
    const std::vector<std::pair<QString, std::string>> cases = {
        {missing, "Не найден файл шаблона \"" + missing.toStdString() + "\"!"},
        {text, "Не удалось открыть файл \"" + text.toStdString() + "\"!\r\nФайл не является книгой Excel (.xlsx)."},
        {noBook, "Не удалось открыть файл \"" + noBook.toStdString() + "\"!\r\nФайл не является книгой Excel (.xlsx)."},
        {noSheet, "Не удалось открыть файл \"" + noSheet.toStdString() + "\"!\r\nВ книге нет первого листа."},
    };
    for (const auto& [path, message] : cases)
        EXPECT_EQ(messageOf([&] { GridToFileXLS(&grid, path, 1, 2, params, false, true); }), message);
    // A refused template launches nothing.
    EXPECT_TRUE(ui.launched.isEmpty());
}
