// Start-up to the login window against an empty Qt window, each in a fresh process of its own,
// in paired rounds taken in turn. The child prints "ready" once its window is on the screen;
// the parent times the process from its start to that line.
//   empty: QApplication, one empty QWidget shown.
//   program: the program's own road (application, Russian locale, data module: configuration,
//            splash, attachment, version and organisation) until the login window is shown.
// Usage: bench_startup [rounds=15]
//        bench_startup --mapped [rounds=15] [program=the one built here] [another build]
// The second form measures as a user sees it: the installed program and an empty Qt window
// (a program of its own, linked only to Qt) are exec'd in turn on an X server (the one in
// $DISPLAY, else an Xvfb started for the run), and each is timed from its exec to the map of its
// window as the X server reports it; for the program both the first window (the splash) and the
// login window are given. With two builds named, each round takes both and the empty window in
// a rotating order, and the builds are also compared round by round.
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

#ifdef NIRT_BENCH_XCB
#include <QFile>
#include <QThread>
#include <memory>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#endif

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


#ifdef NIRT_BENCH_XCB
// An X server to map windows on: $DISPLAY when set, else an Xvfb of the run's own.
class XServer {
public:
    XServer()
    {
        display_ = qEnvironmentVariable("DISPLAY");
        if (display_.isEmpty()) {
            for (int n = 90 + getpid() % 100;; ++n) {
                if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                    continue;
                display_ = QStringLiteral(":%1").arg(n);
                break;
            }
            xvfb_.start(QStringLiteral("Xvfb"), {display_, QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp")});
            if (!xvfb_.waitForStarted())
                throw Error(QStringLiteral("Xvfb did not start"));
        }
        for (int i = 0; i < 200 && !conn_; ++i) {
            xcb_connection_t* c = xcb_connect(display_.toLocal8Bit().constData(), nullptr);
            if (!xcb_connection_has_error(c))
                conn_ = c;
            else {
                xcb_disconnect(c);
                QThread::msleep(50);
            }
        }
        if (!conn_)
            throw Error(QStringLiteral("no X server at %1").arg(display_));
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn_);
        netWmName_ = atom("_NET_WM_NAME");
        utf8_ = atom("UTF8_STRING");
    }
    ~XServer()
    {
        if (conn_)
            xcb_disconnect(conn_);
        if (xvfb_.state() != QProcess::NotRunning) {
            xvfb_.terminate();
            xvfb_.waitForFinished();
        }
    }
    const QString& display() const { return display_; }

    // The next top-level window mapped within the time left, with its title; nothing on timeout.
    std::optional<QString> nextMap(const QElapsedTimer& since, qint64 timeoutMs)
    {
        for (;;) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
                const bool map = (ev->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const xcb_window_t w = map ? reinterpret_cast<xcb_map_notify_event_t*>(ev)->window : 0;
                std::free(ev);
                if (map)
                    return title(w);
            }
            const qint64 left = timeoutMs - since.elapsed();
            if (left <= 0 || xcb_connection_has_error(conn_))
                return std::nullopt;
            pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left));
        }
    }

    // Events of an earlier child still queued are not the next child's.
    void drain()
    {
        xcb_aux_sync();
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_))
            std::free(ev);
    }

private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    xcb_atom_t atom(const char* name)
    {
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                        nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
        std::free(r);
        return a;
    }

    QString title(xcb_window_t w)
    {
        auto* r = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, netWmName_, utf8_, 0, 256), nullptr);
        QString t;
        if (r)
            t = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        std::free(r);
        return t;
    }

    QString display_;
    QProcess xvfb_;
    xcb_connection_t* conn_ = nullptr;
    xcb_atom_t netWmName_ = XCB_ATOM_NONE;
    xcb_atom_t utf8_ = XCB_ATOM_NONE;
};

struct Mapped {
    double first = 0; // the first window of the process
    double wanted = 0; // the window with the wanted title (the first one when none is wanted)
};

// Execs the program and times it to the map of its first window and of the window titled
// `wanted`; the process is then asked to end as a user's closing would.
Mapped execToMapped(XServer& x, const QString& file, const QStringList& args, const QProcessEnvironment& env,
                    const QString& wanted)
{
    x.drain();
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer t;
    t.start();
    p.start(file, args);
    Mapped m;
    for (bool first = true;;) {
        const auto title = x.nextMap(t, 30000);
        if (!title) {
            p.kill();
            p.waitForFinished();
            throw Error(QStringLiteral("%1: no window %2 within 30 s").arg(file, wanted));
        }
        const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        if (first)
            m.first = s;
        first = false;
        if (wanted.isEmpty() || *title == wanted) {
            m.wanted = s;
            break;
        }
    }
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return m;
}

// The program as a user starts it: a hard link (not a symbolic one: the program finds its folder
// through its resolved path) in a folder of its own with its configuration.
QString placeProgram(const QTemporaryDir& home, const QString& programFile, const QString& iniSource)
{
    const QString program = home.filePath(QStringLiteral("NIRT"));
    if (::link(QFile::encodeName(programFile).constData(), QFile::encodeName(program).constData()) != 0 &&
        !QFile::copy(programFile, program))
        throw Error(QStringLiteral("cannot place the program in %1").arg(home.path()));
    QFile::copy(iniSource, home.filePath(QStringLiteral("NIRT.ini")));
    return program;
}

// One or two builds of the program, each round taken with the empty window in a rotating order.
int mapped(int rounds, const QString& settingsDir, const QString& iniSource, const QStringList& programFiles)
{
    XServer x;
    std::vector<std::unique_ptr<QTemporaryDir>> homes;
    QStringList programs;
    for (const QString& file : programFiles) {
        homes.push_back(std::make_unique<QTemporaryDir>(file + QStringLiteral("-bench-XXXXXX")));
        programs.append(placeProgram(*homes.back(), file, iniSource));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("NIRT_SETTINGS_DIR"), settingsDir);
    const QString empty = QStringLiteral(NIRT_EMPTY_WINDOW_FILE);
    const QString login = QStringLiteral("Регистрация");

    // Each once first: the libraries into the page cache.
    execToMapped(x, empty, {}, env, {});
    for (const QString& program : programs)
        execToMapped(x, program, {}, env, login);
    const int n = static_cast<int>(programs.size());
    std::vector<double> e;
    std::vector<std::vector<double>> splash(n), p(n), dSplash(n), d(n);
    for (int i = 0; i < rounds; ++i) {
        double me = 0;
        std::vector<Mapped> mp(n);
        for (int k = 0; k <= n; ++k) {
            const int which = (i + k) % (n + 1); // n: the empty window
            if (which == n)
                me = execToMapped(x, empty, {}, env, {}).wanted;
            else
                mp[which] = execToMapped(x, programs[which], {}, env, login);
        }
        e.push_back(me);
        for (int k = 0; k < n; ++k) {
            splash[k].push_back(mp[k].first);
            p[k].push_back(mp[k].wanted);
            dSplash[k].push_back(mp[k].first - me);
            d[k].push_back(mp[k].wanted - me);
        }
    }
    printMachine();
    std::printf("exec to window mapped (X server %s), %d rounds; an empty Qt window %.1f ms\n", qPrintable(x.display()),
                rounds, median(e) * 1000);
    for (int k = 0; k < n; ++k)
        std::printf("  %s: splash %.1f ms (%+.1f ms median, min %+.1f); login window %.1f ms (%+.1f ms median, min "
                    "%+.1f), ratio %.2f\n",
                    qPrintable(programFiles[k]), median(splash[k]) * 1000, median(dSplash[k]) * 1000,
                    minimum(dSplash[k]) * 1000, median(p[k]) * 1000, median(d[k]) * 1000, minimum(d[k]) * 1000,
                    median(p[k]) / median(e));
    if (n == 2) {
        std::vector<double> between;
        for (int i = 0; i < rounds; ++i)
            between.push_back(p[1][i] - p[0][i]);
        std::printf("  login window, the second build against the first in the same round: %+.1f ms median\n",
                    median(between) * 1000);
    }
    return 0;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], "--empty") == 0)
        return empty(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--program") == 0)
        return program(argc, argv, QString::fromLocal8Bit(argv[2]));

    const bool asMapped = argc > 1 && std::strcmp(argv[1], "--mapped") == 0;
    const int roundsArg = asMapped ? 2 : 1;
    const int rounds = argc > roundsArg ? std::atoi(argv[roundsArg]) : 15;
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
        if (asMapped) {
#ifdef NIRT_BENCH_XCB
            QStringList programs;
            for (int a = 3; a < std::min(argc, 5); ++a)
                programs.append(QString::fromLocal8Bit(argv[a]));
            if (programs.isEmpty())
                programs.append(QStringLiteral(NIRT_PROGRAM_FILE));
            return mapped(rounds, dir.path(), configFilePath(), programs);
#else
            throw Error(QStringLiteral("built without XCB: no mapped-window mode"));
#endif
        }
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
