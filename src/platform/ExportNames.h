#pragma once
#include <QString>

// Names of export files: a fresh file in the program's own folder under the user's temporary folder.

// The text without the nine characters that file names may not hold: " * / : < > ? \ |
QString MakeValidFileName(const QString& text);

// The user's own folder for the files the program writes for him to open, with a trailing "/":
// "$XDG_RUNTIME_DIR/NIRT/" when that variable names a folder, else "NIRT-<user>/" in the
// temporary folder. Created with mode 0700 when missing. When another user has taken that name,
// "<name>-1", "-2" ... is used instead, and the user is told once, when it is made. A folder of
// his own that is a symbolic link or open to others is refused with a message: the files hold
// patients' data.
QString NirtExportFolder();

// A path in the export folder that does not exist yet: Text.Ext, else Text-0.Ext, Text-1.Ext ...;
// a name that is still not valid (brackets) becomes R0.Ext, R1.Ext ...
QString GetNIRTTempFileName(const QString& Text, const QString& Ext);
