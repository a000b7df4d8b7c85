#pragma once
#include <QPointer>
#include <QString>
#include <functional>

#include <QSystemTrayIcon>

namespace nirt {

// The desktop's notification area: the program's icon there and the notifications it shows.
// It goes through this interface, as the message boxes do, so that tests can play a desktop.
class Notifier {
public:
    virtual ~Notifier() = default;

    // Whether the desktop has a notification area at all.
    virtual bool available() = 0;
    // Shows the icon, or changes it, with this number on it and this tooltip.
    virtual void showIcon(int count, const QString& toolTip) = 0;
    virtual void hideIcon() = 0;
    // One desktop notification beside the icon.
    virtual void notify(const QString& title, const QString& text) = 0;

    // What a click on the icon (or on its notification) does.
    std::function<void()> activated;
};

// The interface in force; the desktop's own unless a test installed another.
Notifier& notifier();
// Installs another implementation (nullptr restores the desktop's). Not owned.
void setNotifier(Notifier* replacement);

// The real notification area through QSystemTrayIcon.
class QtNotifier final : public Notifier {
public:
    QtNotifier();
    ~QtNotifier() override;
    bool available() override;
    void showIcon(int count, const QString& toolTip) override;
    void hideIcon() override;
    void notify(const QString& title, const QString& text) override;

private:
    QSystemTrayIcon* icon();
    // Owned by the application object, which outlives every window but not this object.
    QPointer<QSystemTrayIcon> icon_;
};

} // namespace nirt
