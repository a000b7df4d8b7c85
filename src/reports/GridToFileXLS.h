#pragma once
#include <QString>

class QTableView;

// The template report: a new workbook from the template with the placeholders of Params
// ("name=value" lines) replaced on its first sheet and, when a grid is given, its rows
// written as a bordered block from (BeginRow, BeginCol); saved in the export folder and
// opened with the default application. Returns the new file's path.
QString GridToFileXLS(const QTableView* Grid, const QString& TemplateName, int BeginCol, int BeginRow,
                      const QString& Params, bool IncludingTitles, bool bNotInsertLines);
