/*
 * Sends every message box, prompt, file chooser and file launch through the Ui interface. ui()
 * returns the implementation a test installed with setUi, or else a static QtUi. QtUi builds Qt
 * dialogs owned by the active window and turns the pressed button into an Answer. openWrittenFile
 * and openFailed go through ui() as well, so scripted tests see their boxes too.
 */
#include "platform/Ui.h"

#include "platform/LongMessageBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

namespace nirt {

namespace {
// The installed replacement, not owned; null means the Qt dialogs are in force.
Ui* current = nullptr;

// QApplication::activeWindow is null when no window of the program is active, and the dialog is
// then a top-level window with no owner.
QWidget* owner() { return QApplication::activeWindow(); }

// Boxes come in front of windows kept on top (the splash at start-up), or they would hide behind them.
// Their texts carry values from the database and documents: never markup.
void prepare(QMessageBox& box)
{
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.setTextFormat(Qt::PlainText);
}
} // namespace

Ui& ui()
{
    // Built on first use and kept for the life of the process, so setUi(nullptr) can fall back to
    // it at any time.
    static QtUi real;
    return current ? *current : real;
}

void setUi(Ui* replacement) { current = replacement; }

bool offers(Buttons buttons, Answer answer)
{
    switch (buttons) {
    case Buttons::Ok: return answer == Answer::Ok;
    case Buttons::OkCancel: return answer == Answer::Ok || answer == Answer::Cancel;
    case Buttons::YesNo: return answer == Answer::Yes || answer == Answer::No;
    // A three-button box gives every answer except Ok.
    case Buttons::YesNoCancel: return answer != Answer::Ok;
    }
    // Reached only for a value outside the enum.
    return false;
}

namespace {

QMessageBox::Icon boxIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    // The interface's Error is shown with Qt's Critical icon; None gives no icon.
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void QtUi::message(const QString& caption, const QString& text, MsgIcon icon)
{
    // Texts that needsScrollingBox picks go to a scrolling box; any other text becomes an ask box
    // with OK alone.
    if (needsScrollingBox(text)) {
        showScrollingMessage(owner(), caption, text, boxIcon(icon));
        return;
    }
    ask(caption, text, icon, Buttons::Ok);
}

Answer QtUi::ask(const QString& caption, const QString& text, MsgIcon icon, Buttons buttons)
{
    // The table's order sets the order in which buttons are added, and it maps the result of exec
    // back to an Answer.
    static const std::pair<QMessageBox::StandardButton, Answer> kButtons[] = {
        {QMessageBox::Ok, Answer::Ok},
        {QMessageBox::Yes, Answer::Yes},
        {QMessageBox::No, Answer::No},
        {QMessageBox::Cancel, Answer::Cancel},
    };
    QMessageBox box(boxIcon(icon), caption, text, QMessageBox::NoButton, owner());
    prepare(box);
    // Only the buttons this set offers are added, for example Yes and No for Buttons::YesNo.
    for (const auto& [button, answer] : kButtons)
        if (offers(buttons, answer))
            box.addButton(button);
    box.setDefaultButton(buttons == Buttons::Ok || buttons == Buttons::OkCancel ? QMessageBox::Ok : QMessageBox::Yes);
    // A result that matches no row of the table falls to the last lines: Ok for an OK-only box,
    // Cancel where the box has Cancel, otherwise No.
    const int pressed = box.exec();
    for (const auto& [button, answer] : kButtons)
        if (pressed == button)
            return answer;
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    return offers(buttons, Answer::Cancel) ? Answer::Cancel : Answer::No;
}

Answer QtUi::okCancel(const QString& caption, const QString& text, MsgIcon icon, Answer defaultAnswer)
{
    QMessageBox box(boxIcon(icon), caption, text, QMessageBox::Ok | QMessageBox::Cancel, owner());
    prepare(box);
    box.setDefaultButton(defaultAnswer == Answer::Ok ? QMessageBox::Ok : QMessageBox::Cancel);
    // Any result other than OK counts as Cancel.
    return box.exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
}

std::optional<QString> QtUi::input(const QString& title, const QString& prompt, const QString& value, bool masked)
{
    bool ok = false;
    const QString text = QInputDialog::getText(owner(), title, prompt,
                                               masked ? QLineEdit::Password : QLineEdit::Normal, value, &ok);
    // ok is false only when the dialog was cancelled, so an accepted empty text comes back as an
    // empty string, not nullopt.
    if (!ok)
        return std::nullopt;
    return text;
}

QString QtUi::openFileName(const QString& caption, const QString& folder, const QString& filter)
{
    // QFileDialog returns an empty string when the user cancels, which is what the interface
    // expects.
    return QFileDialog::getOpenFileName(owner(), caption, folder, filter);
}

QString QtUi::saveFileName(const QString& caption, const QString& path, const QString& filter)
{
    return QFileDialog::getSaveFileName(owner(), caption, path, filter);
}

QString QtUi::folderName(const QString& caption, const QString& folder)
{
    return QFileDialog::getExistingDirectory(owner(), caption, folder);
}

// The desktop's own opener, so that a failure is known: it ends with a non-zero status when
// no application takes the file. It may stay until the application closes, so it is not waited for.
bool QtUi::openWithDefaultApplication(const QString& path)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // Without xdg-open on the path no process is created, and the caller reports the failure at
    // once.
    if (opener.isEmpty())
        return false;
    // Parented to the application so that it outlives this call; the finished handler frees it
    // with deleteLater.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({path});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // A crash or a non-zero exit status, for example when no application takes the file, is
    // reported later through openFailed.
    QObject::connect(process, &QProcess::finished, process, [process, path](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status != QProcess::NormalExit || code != 0)
            openFailed(path);
    });
    process->start();
    // Blocks until the opener has started or failed to start; a failed start returns false, so the
    // caller shows its own box.
    if (!process->waitForStarted()) {
        delete process;
        return false;
    }
    return true;
}

void openWrittenFile(const QString& path)
{
    // This covers only a failure to start; a failure after the start arrives through the finished
    // handler in QtUi.
    if (!ui().openWithDefaultApplication(path))
        openFailed(path);
}

void openFailed(const QString& path)
{
    // The path is shown with native separators, and the box goes through ui() so that tests record
    // it.
    ui().message(QStringLiteral("Сообщение"),
                 QStringLiteral("Файл сохранен: ") + QDir::toNativeSeparators(path)
                     + QStringLiteral("; не удалось открыть его программой по умолчанию"),
                 MsgIcon::Warning);
}

} // namespace nirt
