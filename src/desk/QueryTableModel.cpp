#include "desk/QueryTableModel.h"

#include <QBrush>
#include <QDateTime>

namespace nirt::desk {

QueryTableModel::QueryTableModel(const nirt::store::Query& query, std::vector<GridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), q_(query), columns_(std::move(columns)), queryColumn_(columns_.size(), -1)
{
    boldFont_.setBold(true);
}

void QueryTableModel::endReload()
{
    for (size_t i = 0; i < columns_.size(); ++i)
        queryColumn_[i] = q_.active() ? q_.fieldIndex(columns_[i].field) : -1;
    errorColumn_ = q_.active() && !errorField_.isEmpty() ? q_.fieldIndex(errorField_) : -1;
    endResetModel();
}

QString QueryTableModel::fieldOf(int column) const
{
    return column >= 0 && column < columnCount() ? columns_[static_cast<size_t>(column)].field : QString();
}

int QueryTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !q_.active() ? 0 : q_.recordCount();
}

int QueryTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

bool QueryTableModel::rowHasError(int row) const
{
    if (errorColumn_ < 0 || row < 0 || row >= rowCount())
        return false;
    const auto f = q_.field(row, errorColumn_);
    return !f.isNull() && !f.asString().isEmpty();
}

QString QueryTableModel::cellText(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    const int qc = queryColumn_[static_cast<size_t>(column)];
    if (qc < 0)
        return {};
    const auto f = q_.field(row, qc);
    if (f.isNull())
        return displayText_ ? displayText_(columns_[static_cast<size_t>(column)].field, QString()) : QString();
    QString text = f.asString();
    // A timestamp without a time of day reads as a date, as the users are used to.
    static const QString midnight = QStringLiteral(" 00:00:00");
    if (text.size() == 19 && text.endsWith(midnight) && !f.isBlob() && f.value().typeId() == QMetaType::QDateTime)
        text.chop(midnight.size());
    return displayText_ ? displayText_(columns_[static_cast<size_t>(column)].field, text) : text;
}

QVariant QueryTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::EditRole: {
        // The stored value: the list export writes numbers as numbers.
        const int qc = index.row() < rowCount() && index.column() < columnCount()
                           ? queryColumn_[static_cast<size_t>(index.column())]
                           : -1;
        if (qc < 0)
            return {};
        const auto f = q_.field(index.row(), qc);
        return f.isNull() || f.isBlob() ? QVariant() : f.value();
    }
    case Qt::FontRole:
        return rowHasError(index.row()) ? QVariant(boldFont_) : QVariant();
    case Qt::ForegroundRole:
        return rowHasError(index.row()) ? QVariant(QBrush(Qt::red)) : QVariant();
    default:
        return {};
    }
}

QVariant QueryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
        return columns_[static_cast<size_t>(section)].title;
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return section + 1;
    return {};
}

Qt::ItemFlags QueryTableModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace nirt::desk
