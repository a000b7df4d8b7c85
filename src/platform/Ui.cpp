#include "platform/Ui.h"

#include "platform/LongMessageBox.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>

namespace nirt {

namespace {
Ui* current = nullptr;

QWidget* owner() { return QApplication::activeWindow(); }

// Boxes come in front of windows kept on top (the splash at start-up), or they would hide behind them.
void keepOnTop(QWidget& box) { box.setWindowFlag(Qt::WindowStaysOnTopHint, true); }
} // namespace

Ui& ui()
{
    static QtUi real;
    return current ? *current : real;
}

void setUi(Ui* replacement) { current = replacement; }

void QtUi::message(const QString& caption, const QString& text, MsgIcon icon)
{
    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    switch (icon) {
    case MsgIcon::Information: qicon = QMessageBox::Information; break;
    case MsgIcon::Warning: qicon = QMessageBox::Warning; break;
    case MsgIcon::Error: qicon = QMessageBox::Critical; break;
    case MsgIcon::Question: qicon = QMessageBox::Question; break;
    case MsgIcon::None: break;
    }
    if (needsScrollingBox(text)) {
        showScrollingMessage(owner(), caption, text, qicon);
        return;
    }
    QMessageBox box(qicon, caption, text, QMessageBox::Ok, owner());
    keepOnTop(box);
    box.exec();
}

Answer QtUi::question(const QString& caption, const QString& text, bool withCancel)
{
    auto buttons = QMessageBox::Yes | QMessageBox::No;
    if (withCancel)
        buttons |= QMessageBox::Cancel;
    QMessageBox box(QMessageBox::Question, caption, text, buttons, owner());
    keepOnTop(box);
    box.setDefaultButton(QMessageBox::Yes);
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return Answer::Cancel;
    }
}

std::optional<QString> QtUi::input(const QString& title, const QString& prompt, const QString& value, bool masked)
{
    bool ok = false;
    const QString text = QInputDialog::getText(owner(), title, prompt,
                                               masked ? QLineEdit::Password : QLineEdit::Normal, value, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

QString QtUi::openFileName(const QString& caption, const QString& folder, const QString& filter)
{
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

bool QtUi::openWithDefaultApplication(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace nirt
