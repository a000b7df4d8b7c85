#pragma once
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QShortcut;
class QTimer;

namespace nirt {

// The status bar's sign that a statement is running elsewhere while the window goes on
// answering: a moving bar, what runs, and "Отмена" (or Esc) to cancel it. It appears only
// when the work outlasts a moment, so quick statements do not flicker.
class BusyBar : public QWidget {
public:
    static constexpr int kDelayMs = 300;

    explicit BusyBar(QWidget* window);

    // Work named `text` has begun; `cancel` is called by "Отмена" or Esc (once).
    void start(const QString& text, std::function<void()> cancel);
    // The work has ended (however); hides the bar.
    void stop();
    bool busy() const { return busy_; }
    QPushButton* cancelButton() const { return btnCancel_; }

private:
    void cancel();

    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* btnCancel_;
    QShortcut* escape_;
    QTimer* delay_;
    std::function<void()> cancel_;
    bool busy_ = false;
};

} // namespace nirt
