#pragma once
#include "reports/StatQuery.h"

#include <QAbstractTableModel>
#include <QStringList>

namespace nirt::reports {

// The statistics rows as the grid shows them; counters are numbers in the edit role.
class StatModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString field;
        QString title;
        int width; // pixels, 0 for the grid's default
    };
    static const std::vector<Column>& columns();

    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<StatRow> rows);
    const std::vector<StatRow>& rows() const { return rows_; }
    // "ВСЕГО:" under NAME and the sums of the five counters.
    QStringList footer() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<StatRow> rows_;
};

} // namespace nirt::reports
