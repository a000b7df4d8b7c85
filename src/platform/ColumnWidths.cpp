/*
 * Measures the widths grid columns need: titles in the header font with room for the style, values
 * in each row's own font with a cap of about a hundred average characters, and the sum of visible
 * columns with frame and scroll bar.
 */
#include "platform/ColumnWidths.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

namespace nirt {

namespace {
// Characters of a free text shown before its tooltip takes over.
constexpr int kMaxValueChars = 100;
} // namespace

int maxValueWidth(const QFontMetrics& fm)
{
    // Example: an average character width of 7 gives 7 * 100 + 8 = 708 pixels.
    return fm.averageCharWidth() * kMaxValueChars + kCellMargin;
}

int titleMargin(const QTableView& grid)
{
    return grid.horizontalHeader()->isSortIndicatorShown() ? kTitleMargin : kPlainTitleMargin;
}

int titleWidth(const QTableView& grid, int column, int margin)
{
    const QAbstractItemModel* model = grid.model();
    if (!model)
        return 0;
    const QString title = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    return grid.horizontalHeader()->fontMetrics().horizontalAdvance(title) + margin;
}

int valueWidth(const QFontMetrics& fm, const QString& text)
{
    return text.isEmpty() ? 0 : fm.horizontalAdvance(text) + kCellMargin;
}

int valuesWidth(const QTableView& grid, int column, int first, int last, QHash<QString, int>* plainWidths)
{
    const QAbstractItemModel* model = grid.model();
    if (!model)
        return 0;
    const QFontMetrics plain(grid.font());
    const int limit = maxValueWidth(plain);
    int width = 0;
    // Rows are clamped to 0 and to the model's last row, and the scan stops once the width reaches
    // the limit, since no wider value could change the result.
    for (int r = std::max(first, 0); r <= last && r < model->rowCount() && width < limit; ++r) {
        const QModelIndex index = model->index(r, column);
        const QVariant font = index.data(Qt::FontRole);
        const QString text = index.data(Qt::DisplayRole).toString();
        if (font.isValid()) {
            width = std::max(width, valueWidth(QFontMetrics(font.value<QFont>()), text));
        } else if (plainWidths) {
            // The cache is keyed by text alone, so it holds only widths in the grid's own font; a
            // caller that keeps it must clear it when that font changes.
            auto known = plainWidths->constFind(text);
            if (known == plainWidths->constEnd())
                known = plainWidths->insert(text, valueWidth(plain, text));
            width = std::max(width, *known);
        } else {
            width = std::max(width, valueWidth(plain, text));
        }
    }
    return std::min(width, limit);
}

int columnsWidth(const QTableView& grid)
{
    int w = 2 * grid.frameWidth() + grid.verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < grid.horizontalHeader()->count(); ++c)
        if (!grid.isColumnHidden(c))
            w += grid.columnWidth(c);
    return w;
}

bool textIsCut(const QFontMetrics& fm, const QString& text, int width, int margin)
{
    // A text with a line break counts as cut whatever its width; an empty text never does.
    return !text.isEmpty() && (fm.horizontalAdvance(text) + margin > width || text.contains(QLatin1Char('\n')));
}

} // namespace nirt
