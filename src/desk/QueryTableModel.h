#pragma once
#include "platform/GridColumn.h"
#include "store/Query.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>
#include <functional>
#include <vector>

namespace nirt::desk {

using nirt::GridColumn;

// A read-only table over the rows a store::Query has fetched: nothing is copied, each
// cell is decoded from the query's buffer when the view paints it. Nothing is fetched here:
// the rows of a query whose rest a worker reads are added as they are handed over (rowsArrived).
class QueryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Turns a field's stored text into what the grid shows.
    using DisplayText = std::function<QString(const QString& field, const QString& stored)>;

    QueryTableModel(nirt::store::Query& query, std::vector<GridColumn> columns, QObject* parent = nullptr);

    void setDisplayText(DisplayText f) { displayText_ = std::move(f); }
    // Background and tooltip of a whole row (Qt::BackgroundRole, Qt::ToolTipRole); empty for none.
    using RowLook = std::function<QVariant(int row, int role)>;
    void setRowLook(RowLook f) { rowLook_ = std::move(f); }
    // A column whose cells are not a field of the query (display text and tooltip by row).
    using ComputedCell = std::function<QVariant(int row, int role)>;
    void addComputedColumn(const GridColumn& column, ComputedCell cell);
    // The computed cells have changed: the view paints them anew.
    void computedChanged();
    // Shows another query from now on, or none (no rows, the query left alone: another thread
    // may have it); call between beginReload() and endReload().
    void setQuery(nirt::store::Query& query) { q_ = &query; }
    void showNone() { q_ = nullptr; }
    nirt::store::Query& query() const { return *q_; }
    // Rows whose value of this field is not empty are drawn red and bold.
    void setErrorField(const QString& field) { errorField_ = field; }

    // Call around closing and reopening the query.
    void beginReload();
    void endReload();
    // Rows were added to the query; `done` once its last row is in. The grid hears of them a
    // few times a second (it lays itself out anew each time), and of the last at once.
    void rowsArrived(bool done);
    // Takes in the rows the query holds now.
    void sync();

    const std::vector<GridColumn>& columns() const { return columns_; }
    QString fieldOf(int column) const;
    bool rowHasError(int row) const;
    // Text of a cell as the grid shows it.
    QString cellText(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // New rows were added; `done` once the query has given its last row.
    void rowsFetched(bool done);

private:
    nirt::store::Query* q_; // null: none
    QTimer syncLater_; // rows that came since the last sync are shown after all
    QElapsedTimer sinceSync_;
    int rows_ = 0; // rows the view knows of
    std::vector<GridColumn> columns_;
    std::vector<int> queryColumn_; // -1 for a field the query does not return
    int errorColumn_ = -1;
    QString errorField_;
    DisplayText displayText_;
    RowLook rowLook_;
    std::vector<ComputedCell> computed_; // by column; empty for the query's fields
    QFont boldFont_;
};

} // namespace nirt::desk
