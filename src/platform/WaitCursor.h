#pragma once
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

namespace nirt {

// True in a program with windows; false where the flows run without them (a harness, a tool),
// which has no cursor and no window to keep painting.
inline bool hasWindows()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// The hourglass for the lifetime of the guard, restored on every exit path. A process without
// windows (the flows driven by a harness or a tool) has no cursor: the guard does nothing there,
// as the cursor calls would write into an application object that is not a window system's.
class WaitCursor {
public:
    WaitCursor() : shown_(hasWindows())
    {
        if (shown_)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        if (shown_)
            QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool shown_;
};

} // namespace nirt
