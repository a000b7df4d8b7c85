#include "main/Wiring.h"

#include "app/Session.h"
#include "desk/DocumentList.h"
#include "desk/TfmMain.h"
#include "pipeline/DocumentCheck.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"
#include "pipeline/RegistrySettings.h"
#include "platform/Application.h"

namespace nirt::wiring {

namespace {

// A wrong registry identification must never reach a request: the program stops at start.
// Absent keys stop only the completion of a request, which names them.
void checkRegistrySettings()
{
    if (CreateError)
        return;
    try {
        CheckGivenRegistrySettings();
    } catch (...) {
        CreateError = true;
        nirt::Application::handleException(std::current_exception());
    }
}

} // namespace

void wireSigning(TfmMain& main)
{
    checkRegistrySettings();
    // The window's list is there once the data module is: the buttons act on nothing before.
    main.actions.sign = [&main] {
        if (main.documents)
            SignCurrentDocument(*main.documents);
    };
    main.actions.signAll = [&main] {
        if (!main.documents)
            return;
        const auto progress = makeProgressDialog(QStringLiteral("Подписать все"));
        SignAllListed(*main.documents, *progress);
    };
    main.actions.send = [&main] {
        if (!main.documents)
            return;
        const auto progress = makeProgressDialog(QStringLiteral("Отправить все"));
        ReleaseAllListed(*main.documents, *progress);
    };
    main.signShown = [&main](const QString& id, const QByteArray& shownText) {
        if (main.documents)
            SignShownDocument(*main.documents, id, shownText);
    };
    main.checkRequest = [](const QString& id) { ShowRequestChecks(id); };
}

} // namespace nirt::wiring
