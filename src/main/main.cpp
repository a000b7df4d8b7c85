#include "Version.h"
#include "app/ConsoleSetup.h"
#include "app/DM.h"
#include "app/DataModuleCreate.h"
#include "app/Config.h"
#include "app/StartMode.h"
#include "app/TfmInstall.h"
#include "desk/TfmMain.h"
#include "main/Wiring.h"
#include "pipeline/ErrorReport.h"
#include "platform/Application.h"
#include "platform/RussianLocale.h"
#include "platform/Secrets.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

namespace {

int runSetup()
{
    try {
        fSetup();
        return 0;
    } catch (...) {
        nirt::Application::handleException(std::current_exception());
        return 1;
    }
}

// Frees the database when the process is ended from inside the event loop: the uncommitted
// work is rolled back and the attachment (and an embedded database file's locks) released.
void releaseDatabase()
{
    if (!DM)
        return;
    try {
        DM->Transaction.rollback();
    } catch (...) {
        // a dead connection: detaching is all that is left
    }
    DM->Database.close();
}

// The program's own file as the application object will name it, before that object exists.
QString programPath() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

} // namespace

int main(int argc, char** argv)
{
    // Before any password, PIN or key is in memory.
    nirt::protectProcess();
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", NIRT_FILE_VERSION);
        return 0;
    }

    {
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args.append(QString::fromLocal8Bit(argv[i]));
        if (IsConsoleConfigStart(args)) {
            QCoreApplication console(argc, argv);
            return RunConsoleConfig(args.first(), stdin, stdout, stderr);
        }
        if (!HasDisplay()) {
            // Qt would abort with advice to reinstall, which misleads an administrator.
            std::fputs("НИРТ: нет графического сеанса (не заданы DISPLAY и WAYLAND_DISPLAY). "
                       "Без него работают только NIRT DBPATH, NIRT PASSWORD и NIRT --version.\n",
                       stderr);
            return 1;
        }
    }

    // The data module exists before the window system: the configured account's attachment is
    // begun at once on a worker, and the server's round trips overlap the start of the window.
    TDM dm;
    DM = &dm;
    struct Forget {
        ~Forget() { DM = nullptr; }
    } forget;
    EarlyAttachment early;
    // Begun for a plain start only: the application object has not taken its own options yet.
    if (const QString self = programPath(); argc == 1 && !self.isEmpty() && !IsSetupStart({}, QFileInfo(self).fileName())) {
        try {
            nirt::setExecutablePathForConfig(self);
            early.begin({});
        } catch (...) {
            // the start reads the configuration again and says what is wrong with it
        }
    }

    nirt::Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NIRT"));
    QApplication::setQuitOnLastWindowClosed(true);
    nirt::useRussianLocale();
    nirt::Application::setExceptionHandler(&ApplicationEvents1Exception);
    app.endOnTerminationSignals(&releaseDatabase);

    const QStringList args = QApplication::arguments().mid(1);
    if (IsSetupStart(args, QFileInfo(QApplication::applicationFilePath()).fileName()))
        return runSetup();

    bool startFailed = false;
    try {
        DataModuleCreate(args, ProgramFileVersion(), &early);
    } catch (...) {
        startFailed = true;
        nirt::Application::handleException(std::current_exception());
    }
    // The client library may have put its own handlers over ours while attaching.
    app.endOnTerminationSignals(&releaseDatabase);

    // With CreateError still set the main window ends the program as soon as it is shown.
    TfmMain main;
    fmMain = &main;
    nirt::wiring::wireAll(main);
    main.show();
    // A termination signal during the start-up closed its dialogs; no new loop is started then.
    const int rc = nirt::Application::terminationRequested() ? 0 : QApplication::exec();
    fmMain = nullptr;
    return startFailed && rc == 0 ? 1 : rc;
}
