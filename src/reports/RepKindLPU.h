#pragma once
#include <QString>
#include <functional>

// The template beside the program: in the folder of the running executable, or of the one named.
QString KindReportTemplatePath(const QString& programFolder = {});

// The organisation and document-kind report: asks for the period, counts, and writes the
// table into a new workbook from the template. The status line shows the progress.
// Returns the new workbook's path, empty when the period was not given.
QString RepKindLPU(const std::function<void(const QString&)>& status, const QString& templatePath = KindReportTemplatePath());
