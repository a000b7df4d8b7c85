#pragma once
#include <QString>
#include <QStringList>
#include <cstdio>

// Whether windows can be shown: an X11 or Wayland display, or a platform chosen for Qt.
bool HasDisplay();

// "DBPATH" or "PASSWORD" (any letter case) started where no window can be shown, such as a
// workstation configured over ssh.
bool IsConsoleConfigStart(const QStringList& args);

// Asks for the value on the terminal (a password unechoed) or reads the first line of `in`
// when it is not a terminal, checks it as the dialogs do and writes the configuration file.
// Prompts and messages go to `err`, the confirmation to `out`. Returns the exit status:
// 0 once the value is written, 1 when it is refused, not given or cannot be written.
int RunConsoleConfig(const QString& mode, std::FILE* in, std::FILE* out, std::FILE* err);
