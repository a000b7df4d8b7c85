/*
 * Exports a table view through a workbook template. The visible columns, in display order, and all
 * rows are collected as text, with an optional title row and the indices of bold rows. The
 * template is opened and each name=value line of Params becomes a text replacement. The row at
 * BeginRow is copied so the table gets one sheet row per line, then the block is written and bold
 * rows are marked. The result is saved under a temporary name and opened.
 */
#include "reports/GridToFileXLS.h"

#include "platform/Error.h"
#include "platform/ExportNames.h"
#include "platform/Ui.h"
#include "platform/XlsxTemplate.h"

#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTableView>
#include <optional>

namespace {

// Longer parameter values are cut to 200 characters plus "...", so a 250-character value becomes
// 203 characters.
constexpr int kMaxParam = 200;

QString quoted(const QString& path) { return QStringLiteral("\"") + path + QStringLiteral("\""); }

// A row that the grid shows in bold type (its first cell) stands out in the workbook too.
bool rowIsBold(const QAbstractItemModel& model, int row)
{
    const QVariant font = model.data(model.index(row, 0), Qt::FontRole);
    return font.isValid() && font.value<QFont>().bold();
}

// Columns follow the header's visual order through logicalIndex, skipping hidden ones. boldRows
// receives indices into the returned table, so with a title row, model row 0 becomes index 1.
std::vector<QStringList> gridTable(const QTableView& grid, bool titles, std::vector<int>& boldRows)
{
    const QAbstractItemModel* model = grid.model();
    std::vector<int> columns;
    for (int v = 0; model && v < model->columnCount(); ++v) {
        const int logical = grid.horizontalHeader()->logicalIndex(v);
        if (logical >= 0 && !grid.isColumnHidden(logical))
            columns.push_back(logical);
    }
    std::vector<QStringList> table;
    const int rows = model ? model->rowCount() : 0;
    table.reserve(static_cast<size_t>(rows) + 1);
    if (titles) {
        QStringList t;
        for (int c : columns)
            t.append(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        table.push_back(t);
    }
    for (int r = 0; r < rows; ++r) {
        if (rowIsBold(*model, r))
            boldRows.push_back(static_cast<int>(table.size()));
        QStringList line;
        line.reserve(static_cast<qsizetype>(columns.size()));
        for (int c : columns)
            line.append(model->data(model->index(r, c), Qt::DisplayRole).toString());
        table.push_back(line);
    }
    return table;
}

} // namespace

QString GridToFileXLS(const QTableView* Grid, const QString& TemplateName, int BeginCol, int BeginRow,
                      const QString& Params, bool IncludingTitles, bool bNotInsertLines)
{
    if (!QFileInfo(TemplateName).isFile())
        throw nirt::Error(QStringLiteral("Не найден файл шаблона ") + quoted(TemplateName) + QStringLiteral("!"));

    std::vector<QStringList> table;
    std::vector<int> boldRows; // 0-based rows of the table
    if (Grid)
        table = gridTable(*Grid, IncludingTitles, boldRows);

    // Held in an optional because the default constructor is private. Opening inside try lets the
    // error name the template.
    std::optional<nirt::XlsxTemplate> book;
    try {
        book.emplace(TemplateName);
    } catch (const nirt::Error& e) {
        throw nirt::Error(QStringLiteral("Не удалось открыть файл ") + quoted(TemplateName) + QStringLiteral("!\r\n")
                          + e.message());
    }

    if (!Params.isEmpty()) {
        for (const QString& line : Params.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
            // Each line is split at its first '=', so the value may itself contain '='; lines
            // without one are skipped. Replacements run in line order, and later ones see the
            // results of earlier ones.
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            QString value = line.mid(eq + 1);
            if (value.size() > kMaxParam)
                value = value.left(kMaxParam) + QStringLiteral("...");
            book->replace(line.left(eq), value);
        }
    }

    if (Grid && !table.empty()) {
        if (!bNotInsertLines)
            book->insertRowCopies(BeginRow, static_cast<int>(table.size()) - 1);
        book->writeBlock(BeginRow, BeginCol, table);
        // Bold covers only as many cells as that row has values.
        for (int r : boldRows)
            book->setBold(BeginRow + r, BeginCol, static_cast<int>(table[static_cast<size_t>(r)].size()));
    }

    const QString path = GetNIRTTempFileName(QFileInfo(TemplateName).completeBaseName(), QStringLiteral("xlsx"));
    book->save(path);
    nirt::openWrittenFile(path);
    return path;
}
