#pragma once
#include "app/Config.h"
#include "pipeline/ErrorLog.h"
#include "pipeline/ErrorReport.h"
#include "pipeline/TfmIBErrDlg.h"
#include "RegistryKeys.h"
#include "platform/ScriptedUi.h"
#include "store/ChangedMeanwhile.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace nirt::test {

// How an action of the main window ended for the user.
enum class Outcome {
    Done,         // no message
    Changed,      // the box saying that the document changed meanwhile
    LockConflict, // the error dialog explaining the server's lock conflict
    LockConflictText, // the server's own update-conflict text in a plain "Ошибка" box, not logged ("Отправить все")
};

// Runs actions as the main window does: what they raise goes to the application's handler,
// whose error dialog is read instead of shown and whose log goes to a scratch folder.
class WindowOutcome {
public:
    explicit WindowOutcome(ScriptedUi& ui) : ui_(ui)
    {
        setExecutablePathForConfig(logDir_.filePath(QStringLiteral("NIRT")));
        writeRegistryKeys();
        setErrorDialogShower([this](TfmIBErrDlg& d) { dialogs_.append(d.lblErrorText->text()); });
    }
    ~WindowOutcome()
    {
        setExecutablePathForConfig({});
        setErrorDialogShower({});
    }
    WindowOutcome(const WindowOutcome&) = delete;
    WindowOutcome& operator=(const WindowOutcome&) = delete;

    void run(const std::function<void()>& action)
    {
        ui_.shown.clear();
        dialogs_.clear();
        QFile::remove(errorLogPath());
        try {
            action();
        } catch (...) {
            ApplicationEvents1Exception(std::current_exception());
        }
    }

    // What the user saw of the last run is what the case expects.
    void expect(Outcome outcome, const std::string& label) const
    {
        const QStringList boxes = ui_.messages();
        switch (outcome) {
        case Outcome::Done:
            EXPECT_TRUE(boxes.isEmpty()) << label << ": " << boxes.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(dialogs_.isEmpty()) << label << ": " << dialogs_.join(QLatin1Char('|')).toStdString();
            break;
        case Outcome::Changed:
            EXPECT_EQ(boxes, QStringList{store::changedMeanwhileText()}) << label;
            EXPECT_EQ(ui_.shown.isEmpty() ? QString() : ui_.shown.back().caption, QStringLiteral("Ошибка")) << label;
            EXPECT_TRUE(dialogs_.isEmpty()) << label;
            break;
        case Outcome::LockConflict:
            EXPECT_TRUE(boxes.isEmpty()) << label << ": " << boxes.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(dialogs_, QStringList{QStringLiteral("Эта запись редактируется другим пользователем.")}) << label;
            break;
        case Outcome::LockConflictText:
            ASSERT_EQ(boxes.size(), 1) << label << ": " << boxes.join(QLatin1Char('|')).toStdString();
            // "update conflicts…" or, for a row another holds WITH LOCK, "read conflicts…"
            EXPECT_TRUE(boxes[0].contains(QStringLiteral("conflicts with concurrent update")))
                << label << ": " << boxes[0].toStdString();
            EXPECT_EQ(ui_.shown.back().caption, QStringLiteral("Ошибка")) << label;
            EXPECT_TRUE(dialogs_.isEmpty()) << label;
            EXPECT_FALSE(QFile::exists(errorLogPath())) << label;
            break;
        }
    }

private:
    ScriptedUi& ui_;
    QTemporaryDir logDir_;
    QStringList dialogs_;
};

} // namespace nirt::test
