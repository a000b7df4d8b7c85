#pragma once
#include <QApplication>
#include <exception>
#include <functional>

namespace nirt {

// Qt does not carry exceptions through its event loop; this application catches
// them where events are delivered and hands them to one handler, so that a
// failing button, menu or dialog handler leaves the window as it was.
class Application : public QApplication {
public:
    using Handler = std::function<void(std::exception_ptr)>;

    Application(int& argc, char** argv);
    ~Application() override;

    static void setExceptionHandler(Handler handler);
    // Shows an exception through the installed handler (or stderr when none).
    static void handleException(std::exception_ptr e);

    bool notify(QObject* receiver, QEvent* event) override;

    // SIGTERM, SIGINT and SIGHUP (a session logging out) close the windows and quit every event
    // loop, so that the program ends by its normal road. `release` frees what must not stay
    // held (the database) when the process is ended from inside instead, as the display
    // connection does when the display goes away; the process then ends at once. A program
    // that has not ended some seconds after the signal is ended without further ado.
    void endOnTerminationSignals(std::function<void()> release);
    // True once a termination signal arrived: the caller must not start a new event loop.
    static bool terminationRequested();
};

} // namespace nirt
