#include "reports/GridToFileXLS.h"

#include "platform/Error.h"
#include "platform/ExportNames.h"
#include "platform/Ui.h"
#include "platform/XlsxTemplate.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTableView>
#include <optional>

namespace {

constexpr int kMaxParam = 200;

QString quoted(const QString& path) { return QStringLiteral("\"") + path + QStringLiteral("\""); }

std::vector<QStringList> gridTable(const QTableView& grid, bool titles)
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
    if (Grid)
        table = gridTable(*Grid, IncludingTitles);

    std::optional<nirt::XlsxTemplate> book;
    try {
        book.emplace(TemplateName);
    } catch (const nirt::Error& e) {
        throw nirt::Error(QStringLiteral("Не удалось открыть файл ") + quoted(TemplateName) + QStringLiteral("!\r\n")
                          + e.message());
    }

    if (!Params.isEmpty()) {
        for (const QString& line : Params.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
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
    }

    const QString path = GetNIRTTempFileName(QFileInfo(TemplateName).completeBaseName(), QStringLiteral("xlsx"));
    book->save(path);
    nirt::openWrittenFile(path);
    return path;
}
