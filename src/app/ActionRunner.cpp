/*
 * Serialises changing actions through a single holder reason, shared by the data module's runner
 * and the free functions below.
 */
#include "app/ActionRunner.h"

#include "app/DM.h"
#include "platform/Ui.h"

bool ActionRunner::refused() const
{
    if (holder_.isEmpty())
        return false;
    nirt::ui().info(holder_);
    return true;
}

bool ActionRunner::run(const QString& reason, const std::function<void()>& action)
{
    if (refused())
        return false;
    // The guard clears the holder when run leaves, by return or by an exception from the action,
    // so a failed action does not block later ones.
    struct Release {
        QString& holder;
        ~Release() { holder.clear(); }
    } release{holder_};
    holder_ = reason;
    action();
    return true;
}

QString ChangingActionRefusal()
{
    return DM ? DM->Actions.refusal() : QString();
}

bool ChangingActionRefused()
{
    return DM && DM->Actions.refused();
}

bool RunChangingAction(const QString& reason, const std::function<void()>& action)
{
    // Without a data module the action runs at once and is never refused.
    if (!DM) {
        action();
        return true;
    }
    return DM->Actions.run(reason, action);
}
