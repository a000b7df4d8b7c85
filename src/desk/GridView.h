#pragma once
#include "desk/QueryTableModel.h"

#include <QTableView>
#include <QTimer>
#include <vector>

namespace nirt::desk {

// A read-only grid of whole rows. Its columns follow their values: each is at least its stated
// width and as wide as its title, and widens for the values the rows bring (never narrowing,
// so that the columns do not jump between reloads); a column the user has resized is left as
// he made it. The full text of a cell or a title that is still cut is shown as a tooltip.
class GridView : public QTableView {
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // Sets the smallest widths of the columns: the stated width, widened where this font would
    // cut the title or the typical value.
    void applyColumnWidths(const std::vector<GridColumn>& columns);

    // True when the text of the cell does not fit its column.
    bool cellIsCut(const QModelIndex& index) const;
    bool titleIsCut(int section) const;

    // The grid asks for room for all its columns (a panel beside another grid), so that none is
    // cut or scrolled away.
    void setShowAllColumns(bool on);
    // The width that shows every column: the columns, the frame and room for the scroll bar.
    int columnsWidth() const;

protected:
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Widens the columns for the values of rows first..last: a few milliseconds of it now, the
    // rest between the window's events (measuring text is slow, and a long list brings
    // thousands of rows at a time).
    void fitRows(int first, int last);
    void fitSome();
    void setWidth(int column, int width);
    void askForColumns();

    std::vector<int> minimum_;
    std::vector<bool> userSized_;
    int fitNext_ = 0, fitLast_ = -1; // rows still to be measured
    QTimer fitTimer_;
    bool sizing_ = false;
    bool showAll_ = false;
};

} // namespace nirt::desk
