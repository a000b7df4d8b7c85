/*
 * Shows a delayed busy indicator with a cancel button and an Esc shortcut while work runs and the
 * window stays responsive. start records the label and the cancel callback and, on the first call
 * of a busy run, starts a single-shot timer; the bar appears only if the work is still busy when
 * the timer fires after kDelayMs. stop clears the busy flag, timer, shortcut and callback and
 * hides the bar, while cancel runs the callback at most once per start.
 */
#include "platform/BusyBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

namespace nirt {

BusyBar::BusyBar(QWidget* window) : QWidget(window)
{
    setObjectName(QStringLiteral("busyBar"));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 0); // moves without a known end
    bar_->setMaximumWidth(120);
    bar_->setMaximumHeight(fontMetrics().height());
    bar_->setTextVisible(false);
    btnCancel_ = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel_->setObjectName(QStringLiteral("btnCancelStatement"));
    btnCancel_->setToolTip(QStringLiteral("Прервать выполнение запроса (Esc)"));
    btnCancel_->setAutoDefault(false);
    btnCancel_->setFocusPolicy(Qt::NoFocus); // the user's place in the window stays where it is
    lay->addWidget(label_);
    lay->addWidget(bar_);
    lay->addWidget(btnCancel_);
    hide();

    // Owned by the window rather than the bar, so Esc works wherever focus is inside that window;
    // it is enabled only while work runs.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape_->setContext(Qt::WindowShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, &BusyBar::cancel);
    connect(btnCancel_, &QPushButton::clicked, this, &BusyBar::cancel);

    delay_ = new QTimer(this);
    delay_->setSingleShot(true);
    delay_->setInterval(kDelayMs);
    connect(delay_, &QTimer::timeout, this, [this] {
        if (busy_)
            show();
    });
}

void BusyBar::start(const QString& text, std::function<void()> cancel)
{
    label_->setText(text);
    cancel_ = std::move(cancel);
    escape_->setEnabled(true);
    btnCancel_->setEnabled(true);
    // A second start while already busy only swaps the text and callback, without restarting the
    // delay.
    if (!busy_) {
        busy_ = true;
        delay_->start();
    }
}

void BusyBar::stop()
{
    busy_ = false;
    delay_->stop();
    escape_->setEnabled(false);
    cancel_ = nullptr;
    hide();
}

void BusyBar::cancel()
{
    if (!busy_ || !cancel_)
        return;
    btnCancel_->setEnabled(false);
    label_->setText(QStringLiteral("Отмена запроса..."));
    escape_->setEnabled(false);
    // Moved out before the call, so a second Esc or button press finds no callback and returns.
    auto f = std::move(cancel_);
    cancel_ = nullptr;
    f();
}

} // namespace nirt
