#pragma once
#include <QString>
#include <QStringList>

// The installation runs for the first argument "SETUP" in any letter case, or when the
// executable itself is called "setup" or "setup.exe" in any letter case.
bool IsSetupStart(const QStringList& args, const QString& executableFileName);

// Ends the program: the event loop stops as soon as it runs; tests replace the action.
void TerminateProgram();
// Replaces what TerminateProgram does (nullptr restores the default); returns the previous one.
using TerminateHook = void (*)();
TerminateHook SetTerminateHook(TerminateHook hook);
