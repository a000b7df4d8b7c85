#pragma once
#include <QHash>
#include <QString>
#include <QString>

class QFontMetrics;
class QTableView;

namespace nirt {

// The width rules of the program's grids, in one place. A column is at least as wide as its
// stated width and its title, and grows to show its values whole, up to a limit beyond which a
// free text is read in its tooltip.

// Room the style takes around a cell's and a title's text (margins, the sort arrow).
constexpr int kCellMargin = 8;
constexpr int kTitleMargin = 24;
constexpr int kPlainTitleMargin = 14; // a title without a sort arrow

// The room around the titles of this grid: the sort arrow's when it shows one.
int titleMargin(const QTableView& grid);

// The widest a column grows for its values.
int maxValueWidth(const QFontMetrics& fm);
// The width that shows the grid's title of the column whole with this room around it.
int titleWidth(const QTableView& grid, int column, int margin);
// The width that shows the text whole in this font.
int valueWidth(const QFontMetrics& fm, const QString& text);
// The width that shows the column's values in rows first..last whole, each in its own font (rows
// with an error are bold), at most maxValueWidth. plainWidths, when given, keeps the widths of
// texts in the grid's own font measured before, for the next call (a list repeats its names).
int valuesWidth(const QTableView& grid, int column, int first, int last, QHash<QString, int>* plainWidths = nullptr);
// The width that shows every visible column of the grid: the columns, the frame and room for
// the vertical scroll bar.
int columnsWidth(const QTableView& grid);
// True when the text does not fit the width.
bool textIsCut(const QFontMetrics& fm, const QString& text, int width, int margin);

} // namespace nirt
