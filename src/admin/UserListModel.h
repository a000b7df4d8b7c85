/*
 * Holds the directory's rows and shows them through Qt's table model interface; setRows replaces
 * the whole vector, and rows() gives the window its search and current-row data.
 */
#pragma once
#include "admin/UserList.h"

#include <QAbstractTableModel>

// The directory's grid: "Пользователь", "ФИО", "Должность" over the fetched rows.
class UserListModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<UserRow> rows);
    const std::vector<UserRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<UserRow> rows_;
};
