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

    static void setExceptionHandler(Handler handler);
    // Shows an exception through the installed handler (or stderr when none).
    static void handleException(std::exception_ptr e);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace nirt
