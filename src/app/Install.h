#pragma once
#include <QString>

// The installation without its window.
struct InstallRequest {
    QString folder;         // installation folder
    QString user;           // database account written as User
    QString password;       // written encoded as Password
    QString executablePath; // the running program, installed as NIRT
    QString desktopPath;    // where the desktop entry goes
};

// Copies the program and the other files of its folder into the installation folder, writes
// NIRT.ini and the desktop entry "НИРТ.desktop". Asks before installing over an existing
// program; false when the user declines (nothing changed). A failing copy, permission change or
// folder creation raises the system's message and leaves what was already copied.
bool InstallProgram(const InstallRequest& request);

// Text of the desktop entry that starts target in workingFolder.
QString DesktopEntryText(const QString& target, const QString& workingFolder);

// The current user's desktop folder.
QString GetDeskTopPath();
