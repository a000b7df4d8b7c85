#pragma once
// Helpers of the start-up tests: a scratch program folder with its configuration and
// per-user settings, a script for the program's own dialogs, and a recorder of the
// messages that reach the application-wide handler.
#include "app/Config.h"
#include "platform/Application.h"
#include "platform/Error.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace nirt::test {

// A program folder "<tmp>/bin/NIRT" whose configuration is "<tmp>/bin/NIRT.ini", with the
// per-user settings in "<tmp>/settings". Restores the real locations when it ends.
class ScratchProgram {
public:
    ScratchProgram()
    {
        EXPECT_TRUE(dir_.isValid());
        QDir(dir_.path()).mkpath(QStringLiteral("bin"));
        QDir(dir_.path()).mkpath(QStringLiteral("settings"));
        qputenv("NIRT_SETTINGS_DIR", settingsDir().toUtf8());
        nirt::setExecutablePathForConfig(exePath());
    }
    ~ScratchProgram()
    {
        nirt::setExecutablePathForConfig({});
        qunsetenv("NIRT_SETTINGS_DIR");
    }
    QString root() const { return dir_.path(); }
    QString binDir() const { return dir_.path() + QStringLiteral("/bin"); }
    QString exePath() const { return binDir() + QStringLiteral("/NIRT"); }
    QString configPath() const { return binDir() + QStringLiteral("/NIRT.ini"); }
    QString settingsDir() const { return dir_.path() + QStringLiteral("/settings"); }

    // Writes the configuration file verbatim ("[MAIN]" plus the given lines).
    void writeConfig(const QStringList& lines) const
    {
        QFile f(configPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("[MAIN]\n" + lines.join(QLatin1Char('\n')) + "\n").toUtf8());
    }
    QString configText() const
    {
        QFile f(configPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir dir_;
};

// Messages of the errors that reach the application-wide handler while it lives.
class HandlerRecorder {
public:
    HandlerRecorder()
    {
        nirt::Application::setExceptionHandler([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const nirt::Error& ex) {
                messages.append(ex.message());
            } catch (const std::exception& ex) {
                messages.append(QString::fromLocal8Bit(ex.what()));
            }
        });
    }
    ~HandlerRecorder() { nirt::Application::setExceptionHandler({}); }
    QStringList messages;
};

// Acts on the program's own modal windows as they appear: each step waits for a visible
// top-level window of its class and runs on it. Steps left over at the end fail the test.
class DialogScript {
public:
    DialogScript()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    ~DialogScript()
    {
        timer_.stop();
        EXPECT_TRUE(steps_.empty()) << steps_.size() << " dialog step(s) never ran, first: " << steps_.front().what;
    }

    template <class T> void on(std::function<void(T*)> action)
    {
        steps_.push_back({T::staticMetaObject.className(), [action](QWidget* w) -> bool {
                              auto* t = qobject_cast<T*>(w);
                              if (!t)
                                  return false;
                              action(t);
                              return true;
                          }});
    }
    int ran() const { return ran_; }

private:
    struct Step {
        std::string what;
        std::function<bool(QWidget*)> run;
    };
    void poll()
    {
        if (busy_)
            return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            busy_ = true;
            if (!steps_.empty() && dialog->inherits(steps_.front().what.c_str())) {
                // The step may open nested loops; it is taken off the queue before it runs.
                Step step = steps_.front();
                steps_.pop_front();
                step.run(dialog);
                ++ran_;
            } else {
                // A window nobody expected would wait for a user forever.
                ADD_FAILURE() << "unexpected dialog " << dialog->metaObject()->className() << " \""
                              << dialog->windowTitle().toStdString() << "\"";
                dialog->reject();
            }
            busy_ = false;
            return;
        }
    }
    QTimer timer_;
    std::deque<Step> steps_;
    bool busy_ = false;
    int ran_ = 0;
};

} // namespace nirt::test
