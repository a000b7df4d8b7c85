/*
 * Tells whether the process starts as the installation, and keeps the replaceable action that ends
 * the program. That action lives in a function-local static hook whose default is a queued quit;
 * SetTerminateHook swaps it and returns the previous one.
 */
#include "app/StartMode.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

void quitApplication()
{
    // Queued, so that it also ends a loop that starts later (the main window's).
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

TerminateHook& hookSlot()
{
    static TerminateHook hook = &quitApplication;
    return hook;
}

} // namespace

bool IsSetupStart(const QStringList& args, const QString& executableFileName)
{
    if (!args.isEmpty() && args.first().toUpper() == QLatin1String("SETUP"))
        return true;
    const QString exe = executableFileName.toUpper();
    return exe == QLatin1String("SETUP") || exe == QLatin1String("SETUP.EXE");
}

void TerminateProgram() { hookSlot()(); }

TerminateHook SetTerminateHook(TerminateHook hook)
{
    TerminateHook previous = hookSlot();
    // Null maps back to the default, so TerminateProgram never calls an empty hook.
    hookSlot() = hook ? hook : &quitApplication;
    return previous;
}
