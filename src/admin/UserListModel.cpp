/*
 * Presents the vector of UserRow as a flat three-column table, with the same text for display and
 * for tooltips.
 */
#include "admin/UserListModel.h"

#include "platform/PlainText.h"

void UserListModel::setRows(std::vector<UserRow> rows)
{
    // The reset makes attached views drop their indexes and selection before the rows are
    // replaced.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int UserListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent would mean a child level, and a flat table has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int UserListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant UserListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    // at() throws rather than reading past the vector if a view asks for a row that is no longer
    // there.
    const UserRow& row = rows_.at(static_cast<size_t>(index.row()));
    QString text;
    switch (index.column()) {
    case 0: text = row.name; break;
    case 1: text = row.fio; break;
    case 2: text = row.dol; break;
    // localAdmin has no column, so any column past the third returns nothing.
    default: return {};
    }
    // The view shows this tooltip itself; values from the directory must stay text.
    return role == Qt::ToolTipRole ? nirt::plainToolTip(text) : text;
}

QVariant UserListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and every role but display go to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case 0: return QStringLiteral("Пользователь");
    case 1: return QStringLiteral("ФИО");
    case 2: return QStringLiteral("Должность");
    default: return {};
    }
}
