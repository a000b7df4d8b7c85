#pragma once
#include <QString>

// Names of export files: a fresh file in the program's own folder under the temporary folder.

// The text without the nine characters that file names may not hold: " * / : < > ? \ |
QString MakeValidFileName(const QString& text);

// The export folder: the temporary folder + "NIRT/", created when missing.
QString NirtExportFolder();

// A path in the export folder that does not exist yet: Text.Ext, else Text-0.Ext, Text-1.Ext ...;
// a name that is still not valid (brackets) becomes R0.Ext, R1.Ext ...
QString GetNIRTTempFileName(const QString& Text, const QString& Ext);
