#include "platform/Application.h"
#include "platform/Error.h"

#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace nirt {

namespace {
Application::Handler& handlerSlot()
{
    static Application::Handler handler;
    return handler;
}

// Seconds the program has to end by itself after a termination signal.
constexpr unsigned kGraceSeconds = 20;

// What a signal handler may touch: plain flags and a pipe.
int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t signalled = 0;
bool terminating = false;
bool applicationGone = false;

std::function<void()>& releaseSlot()
{
    static std::function<void()> release;
    return release;
}

void onTerminationSignal(int sig)
{
    if (signalled)
        _exit(128 + sig); // asked twice: no more waiting
    signalled = sig;
    alarm(kGraceSeconds); // SIGALRM ends a program that hangs on its way out
    [[maybe_unused]] const auto n = write(signalPipe[1], "x", 1);
}

// exit() called from inside the event loop (the display connection does so when the display
// is gone) would run the libraries' clean-up with the database still attached.
void onExitFromInside()
{
    if (applicationGone)
        return;
    alarm(kGraceSeconds);
    if (releaseSlot()) {
        try {
            releaseSlot()();
        } catch (...) {
            // ending anyway
        }
    }
    std::fflush(nullptr);
    _exit(1);
}
} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

Application::~Application() { applicationGone = true; }

void Application::setExceptionHandler(Handler handler) { handlerSlot() = std::move(handler); }

void Application::handleException(std::exception_ptr e)
{
    if (handlerSlot()) {
        try {
            handlerSlot()(e);
            return;
        } catch (...) {
            // A failing handler must not take the program down; fall through to stderr.
        }
    }
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "%s\n", ex.what());
    } catch (...) {
        std::fprintf(stderr, "unknown exception\n");
    }
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleException(std::current_exception());
        return false;
    }
}

void Application::endOnTerminationSignals(std::function<void()> release)
{
    releaseSlot() = std::move(release);
    if (signalPipe[0] < 0) {
        if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw Error(QStringLiteral("Не удается создать канал для сигналов завершения."));
        std::atexit(&onExitFromInside);
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [] {
            char buf[16];
            while (read(signalPipe[0], buf, sizeof buf) > 0) {
            }
            terminating = true;
            closeAllWindows();
            quit();
        });
    }
    // Installed over whatever the database client library put there: its own handler shuts the
    // connections and leaves the window standing.
    struct sigaction act {};
    act.sa_handler = &onTerminationSignal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &act, nullptr);
    // A peer that went away is an error of the call that wrote to it, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
}

bool Application::terminationRequested() { return terminating; }

} // namespace nirt
