#pragma once
#include "platform/Notifier.h"

#include <QStringList>

namespace nirt {

// A notification area for tests: records the icon and the notifications; `hasArea` false plays
// a desktop without one, `click()` a click on the icon.
class ScriptedNotifier final : public Notifier {
public:
    ScriptedNotifier() { setNotifier(this); }
    ~ScriptedNotifier() override { setNotifier(nullptr); }
    ScriptedNotifier(const ScriptedNotifier&) = delete;
    ScriptedNotifier& operator=(const ScriptedNotifier&) = delete;

    bool hasArea = true;
    bool iconShown = false;
    int count = -1; // the number on the icon; -1 before it was first shown
    QString toolTip;
    QStringList notifications; // "title: text"

    bool available() override { return hasArea; }
    void showIcon(int n, const QString& tip) override
    {
        iconShown = true;
        count = n;
        toolTip = tip;
    }
    void hideIcon() override { iconShown = false; }
    void notify(const QString& title, const QString& text) override
    {
        notifications << title + QStringLiteral(": ") + text;
    }
    void click()
    {
        if (activated)
            activated();
    }
};

} // namespace nirt
