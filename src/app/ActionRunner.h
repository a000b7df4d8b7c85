#pragma once
#include <QString>
#include <functional>

// What may start while another action runs, decided in one place. An action that changes
// documents holds the data module's transaction from its start to its end: its prompts,
// progress windows and the signing's waits let the program's events through, and any other
// changing action started meanwhile (a button, a queued call, another window) is refused with
// the holder's reason, the user told, nothing changed.
class ActionRunner {
public:
    // Why a changing action may not start now; empty when it may.
    const QString& refusal() const { return holder_; }
    // Tells the user why, when a changing action may not start now.
    bool refused() const;
    // Runs the action as the holder; reason: what an action started meanwhile is told. False
    // when another holds it (the user told, the action not run).
    bool run(const QString& reason, const std::function<void()>& action);

private:
    QString holder_;
};

// The data module's runner; without a data module nothing is shared and every action may start.
QString ChangingActionRefusal();
bool ChangingActionRefused();
bool RunChangingAction(const QString& reason, const std::function<void()>& action);
