#include "platform/Application.h"
#include "platform/Error.h"

#include <cstdio>

namespace nirt {

namespace {
Application::Handler& handlerSlot()
{
    static Application::Handler handler;
    return handler;
}
} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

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

} // namespace nirt
