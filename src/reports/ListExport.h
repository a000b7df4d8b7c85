#pragma once
#include <QString>

class QTableView;

namespace nirt::reports {

// Writes what the grid shows to an Excel 97-2003 file: the title row, every row of its model
// in the current order, the footer row of a nirt::Grid; visible columns in display order.
// Cells whose edit value is a number become numeric cells, empty cells blank ones.
void writeGridXls(const QTableView& grid, const QString& path);

} // namespace nirt::reports

// The grid list export: the file GetNIRTTempFileName(baseName, "xls"), made read-only and
// opened with the default application. Returns its path.
QString GridListExport(QTableView& grid, const QString& baseName);
