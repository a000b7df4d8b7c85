#include "Version.h"
#include "app/DM.h"
#include "app/DataModuleCreate.h"
#include "app/StartMode.h"
#include "app/TfmInstall.h"
#include "desk/TfmMain.h"
#include "main/Wiring.h"
#include "pipeline/ErrorReport.h"
#include "platform/Application.h"
#include "platform/RussianLocale.h"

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

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", NIRT_FILE_VERSION);
        return 0;
    }

    nirt::Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NIRT"));
    QApplication::setQuitOnLastWindowClosed(true);
    nirt::useRussianLocale();
    nirt::Application::setExceptionHandler(&ApplicationEvents1Exception);

    const QStringList args = QApplication::arguments().mid(1);
    if (IsSetupStart(args, QFileInfo(QApplication::applicationFilePath()).fileName()))
        return runSetup();

    TDM dm;
    DM = &dm;
    try {
        DataModuleCreate(args);
    } catch (...) {
        nirt::Application::handleException(std::current_exception());
    }

    // With CreateError still set the main window ends the program as soon as it is shown.
    TfmMain main;
    fmMain = &main;
    nirt::wiring::wireAll(main);
    main.show();
    const int rc = QApplication::exec();
    fmMain = nullptr;
    return rc;
}
