// Start-up to the login window against an empty Qt window, each in a fresh process of its own,
// in paired rounds taken in turn. The child prints "ready" once its window is on the screen;
// the parent times the process from its start to that line.
//   empty: QApplication, one empty QWidget shown.
//   program: the program's own road (application, Russian locale, data module: configuration,
//            splash, attachment, version and organisation) until the login window is shown.
// Usage: bench_startup [rounds=15]
#include "Bench.h"
#include "TestDatabase.h"
#include "app/Config.h"
#include "app/DM.h"
#include "app/DataModuleCreate.h"
#include "app/Session.h"
#include "platform/Application.h"
#include "platform/RussianLocale.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>

using namespace nirt;
using namespace bench;

namespace {

// Prints "ready" when a window of the process is shown and ends the process at once.
void readyWhenShown(bool modal)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [modal] {
        QWidget* w = modal ? QApplication::activeModalWidget() : QApplication::activeWindow();
        if (!w)
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && (!modal || top->isModal()))
                    w = top;
        if (w && w->isVisible()) {
            std::printf("ready\n");
            std::fflush(stdout);
            std::_Exit(0);
        }
    });
    poll->start(0);
}

int empty(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget w;
    readyWhenShown(false);
    w.show();
    return QApplication::exec();
}

int program(int argc, char** argv, const QString& exe)
{
    nirt::Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NIRT"));
    nirt::useRussianLocale();
    nirt::setExecutablePathForConfig(exe);
    TDM dm;
    DM = &dm;
    readyWhenShown(true); // the login dialog runs its own loop
    DataModuleCreate({});
    std::fprintf(stderr, "the login window never came\n");
    return 1;
}

double spawn(const QString& self, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(self, args);
    if (!p.waitForStarted() || !p.waitForReadyRead(30000) || !p.readAllStandardOutput().startsWith("ready"))
        throw Error(QStringLiteral("the child %1 did not come up").arg(args.join(QLatin1Char(' '))));
    const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
    p.waitForFinished();
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], "--empty") == 0)
        return empty(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--program") == 0)
        return program(argc, argv, QString::fromLocal8Bit(argv[2]));

    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    QCoreApplication app(argc, argv);
    try {
        QTemporaryDir dir;
        qputenv("NIRT_SETTINGS_DIR", dir.path().toLocal8Bit());
        test::TestDatabase db;
        db.exec(QStringLiteral("insert into S_USER (NAME, LOCALID, FAM, IM, OT, LOCALADMIN, ORGANIZATION_ID, PASSW) "
                               "values ('IVANOVA', 'U1', 'Иванова', 'Анна', 'Петровна', '-', 'ORG1', 'x')"));
        const QString exe = dir.filePath(QStringLiteral("NIRT"));
        nirt::setExecutablePathForConfig(exe);
        WriteRegIni({}, QStringLiteral("User"), db.server().user);
        WriteRegIni({}, QStringLiteral("Password"), db.server().password);
        WriteRegIni({}, QStringLiteral("DataBasePath"), db.path());
        const QString self = QCoreApplication::applicationFilePath();
        spawn(self, {QStringLiteral("--empty")}); // the libraries into the page cache
        spawn(self, {QStringLiteral("--program"), exe});
        std::vector<double> e, p;
        for (int i = 0; i < rounds; ++i) {
            if (i % 2 == 0) {
                e.push_back(spawn(self, {QStringLiteral("--empty")}));
                p.push_back(spawn(self, {QStringLiteral("--program"), exe}));
            } else {
                p.push_back(spawn(self, {QStringLiteral("--program"), exe}));
                e.push_back(spawn(self, {QStringLiteral("--empty")}));
            }
        }
        std::vector<double> d;
        for (size_t i = 0; i < e.size(); ++i)
            d.push_back(p[i] - e[i]);
        printMachine();
        std::printf("start-up to the login window: %.1f ms, an empty Qt window %.1f ms; the program's own part "
                    "+%.1f ms median (min +%.1f), ratio %.2f\n",
                    median(p) * 1000, median(e) * 1000, median(d) * 1000, minimum(d) * 1000, median(p) / median(e));
        return 0;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "bench failed: %s\n", ex.what());
        return 1;
    }
}
