#pragma once
#include "desk/QueryTableModel.h"

#include <QTableView>
#include <vector>

namespace nirt::desk {

// A read-only grid of whole rows that shows the full text of a cell or a title
// as a tooltip when the column is too narrow for it.
class GridView : public QTableView {
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);

    // Sets the initial column widths; a column is widened where this font would cut its title
    // or its typical value.
    void applyColumnWidths(const std::vector<GridColumn>& columns);

    // True when the text of the cell does not fit its column.
    bool cellIsCut(const QModelIndex& index) const;
    bool titleIsCut(int section) const;

    // Keeps the columns filling the grid's width in the proportions of their widths, so that
    // a narrow grid shows every column; the user's resizing sets new proportions.
    void setFitColumnsToWidth(bool fit);

protected:
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitColumns();

    bool fit_ = false;
    bool fitting_ = false;
    std::vector<int> proportions_;
};

} // namespace nirt::desk
