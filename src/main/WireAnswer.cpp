#include "main/Wiring.h"

#include "app/ActionRunner.h"
#include "app/Session.h"
#include "desk/DocumentList.h"
#include "desk/TfmMain.h"
#include "pipeline/LastSendError.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/TfmAutoSend.h"
#include "platform/Ui.h"
#include "store/Query.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPushButton>

namespace nirt::wiring {

namespace {

// A site that wants the automatic sending asks for its button with this switch.
const QString kShowAutoSend = QStringLiteral("--autosend");

// Closing the main window ends the program: not while an action holds the data module's
// transaction (a run of the automatic sending included), and the automatic sending window goes with it.
class CloseWithMain final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close)
            return QObject::eventFilter(watched, event);
        if (const QString reason = ChangingActionRefusal(); !reason.isEmpty()) {
            event->ignore();
            nirt::ui().info(reason);
            return true;
        }
        if (fmAutoSend)
            fmAutoSend->close();
        return false;
    }
};

} // namespace

void wireAnswer(TfmMain& main)
{
    main.actions.lastError = [&main] {
        if (!main.documents)
            return;
        const auto& q = main.documents->query();
        if (q.active() && !q.isEmpty() && !q.eof())
            ShowLastSendError(q.field(QStringLiteral("SYNC_RESPONSE")).asBytes());
    };
    main.actions.autoSend = [] { ShowAutoSendIfAllowed([](const QString& id) { return SendToNIRTInRun(id); }); };
    main.installEventFilter(new CloseWithMain(&main));
    // Only for a user who may release at all.
    if (QCoreApplication::arguments().mid(1).contains(kShowAutoSend, Qt::CaseInsensitive) && isFlag(pSIGN_ORGANIZATION))
        main.btnAutoSend->show();
}

} // namespace nirt::wiring
