#include "main/Wiring.h"

#include "desk/TfmMain.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/LastSendError.h"
#include "pipeline/TfmAutoSend.h"
#include "store/Query.h"

#include <QCoreApplication>
#include <QPushButton>

namespace nirt::wiring {

namespace {
// A site that wants the automatic sending asks for its button with this switch.
const QString kShowAutoSend = QStringLiteral("--autosend");
} // namespace

void wireAnswer(TfmMain& main)
{
    main.actions.lastError = [&main] {
        const auto& q = *main.qEmd;
        if (q.active() && !q.isEmpty() && !q.eof())
            btnLastErrorClick(q.field(QStringLiteral("SYNC_RESPONSE")).asBytes());
    };
    main.actions.autoSend = [] { btnAutoSendClick([](const QString& id) { return SendToNIRT(id); }); };
    main.busy = [] {
        return fmAutoSend && fmAutoSend->running()
                   ? QStringLiteral("Идет автоматическая отправка в НИРТ. Дождитесь ее окончания или остановите ее.")
                   : QString();
    };
    if (QCoreApplication::arguments().mid(1).contains(kShowAutoSend, Qt::CaseInsensitive))
        main.btnAutoSend->show();
}

} // namespace nirt::wiring
