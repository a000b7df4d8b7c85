#include "admin/UserListModel.h"

void UserListModel::setRows(std::vector<UserRow> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int UserListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int UserListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant UserListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const UserRow& row = rows_.at(static_cast<size_t>(index.row()));
    switch (index.column()) {
    case 0: return row.name;
    case 1: return row.fio;
    case 2: return row.dol;
    default: return {};
    }
}

QVariant UserListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case 0: return QStringLiteral("Пользователь");
    case 1: return QStringLiteral("ФИО");
    case 2: return QStringLiteral("Должность");
    default: return {};
    }
}
