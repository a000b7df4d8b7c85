/*
 * Writes what a table view shows into an XLS file and opens it. visibleColumns turns display
 * positions into logical column numbers, leaving out hidden ones. writeGridXls uses that one list
 * for the column widths, the title row, every model row and, for a nirt::Grid, its footer row.
 * GridListExport wraps the write with a wait cursor and a temporary file name. It then puts the
 * current cell back, sets the file's permissions and opens it.
 */
#include "reports/ListExport.h"

#include "platform/ExportNames.h"
#include "platform/Grid.h"
#include "platform/Ui.h"
#include "platform/WaitCursor.h"
#include "platform/XlsWriter.h"
#include "platform/CellText.h"

#include <QFile>
#include <QHeaderView>
#include <QTableView>

namespace nirt::reports {

namespace {

// The loop walks visual positions 0..n-1, so the result follows the order the user sees, not the
// model's. With no model, n is 0 and the list is empty.
std::vector<int> visibleColumns(const QTableView& grid)
{
    std::vector<int> out;
    const QHeaderView* header = grid.horizontalHeader();
    const int n = grid.model() ? grid.model()->columnCount() : 0;
    for (int v = 0; v < n; ++v) {
        const int logical = header->logicalIndex(v);
        if (logical >= 0 && !grid.isColumnHidden(logical))
            out.push_back(logical);
    }
    return out;
}

bool isNumber(const QVariant& v)
{
    // Only integer and floating types count here; a QString holding "12" stays a text cell.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}

} // namespace

void writeGridXls(const QTableView& grid, const QString& path)
{
    const QAbstractItemModel* model = grid.model();
    const std::vector<int> columns = visibleColumns(grid);
    XlsWriter xls;
    std::vector<int> widths;
    for (int c : columns)
        widths.push_back(grid.columnWidth(c));
    xls.setColumnWidths(widths);

    for (int c : columns)
        xls.text(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    xls.endRow(true, true);

    const int rows = model ? model->rowCount() : 0;
    for (int r = 0; r < rows; ++r) {
        for (int c : columns) {
            const QModelIndex index = model->index(r, c);
            // The edit role is read first because a model such as StatModel gives its counters
            // there as numbers. Anything else falls back to the display text.
            const QVariant value = model->data(index, Qt::EditRole);
            if (isNumber(value))
                xls.number(value.toDouble());
            else
                xls.text(model->data(index, Qt::DisplayRole).toString());
        }
        xls.endRow();
    }

    // QStringList::value gives an empty string for a column past the footer's end, so a short
    // footer writes blank cells.
    if (const auto* withFooter = qobject_cast<const Grid*>(&grid); withFooter && !withFooter->footer().isEmpty()) {
        for (int c : columns) {
            const QString text = withFooter->footer().value(c);
            if (isPlainInteger(text))
                xls.number(text.toDouble());
            else
                xls.text(text);
        }
        xls.endRow(true);
    }
    xls.save(path);
}

} // namespace nirt::reports

QString GridListExport(QTableView& grid, const QString& baseName)
{
    // The busy cursor lasts until the function returns, the open included.
    const nirt::WaitCursor wait;
    const QModelIndex current = grid.currentIndex();
    const QString path = GetNIRTTempFileName(baseName, QStringLiteral("xls"));
    nirt::reports::writeGridXls(grid, path);
    // The current cell is put back if it moved while the grid was being written.
    if (current.isValid() && grid.currentIndex() != current)
        grid.setCurrentIndex(current);
    // Read-only, and for its owner alone: the list holds patients' names and numbers.
    QFile::setPermissions(path, QFile::ReadOwner);
    nirt::openWrittenFile(path);
    return path;
}
