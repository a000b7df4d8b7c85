/*
 * Computes the text under a wait cursor, which the inner scope removes before the warning box
 * appears.
 */
#include "pipeline/LastSendError.h"

#include "platform/Ui.h"
#include "platform/WaitCursor.h"

void ShowLastSendError(const QByteArray& syncResponse)
{
    QString text;
    {
        const nirt::WaitCursor wait;
        text = LastSendErrorText(syncResponse);
    }
    nirt::ui().message(QStringLiteral("Ошибка последней отправки"), text, nirt::MsgIcon::Warning);
}
