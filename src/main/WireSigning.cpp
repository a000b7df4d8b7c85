#include "main/Wiring.h"

#include "app/Session.h"
#include "desk/GridView.h"
#include "desk/TfmMain.h"
#include "pipeline/DocumentCheck.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"
#include "pipeline/RegistrySettings.h"
#include "platform/Application.h"
#include "store/Query.h"

#include <QWidget>

namespace nirt::wiring {

namespace {

// The main window's document list as the signing flows see it.
class MainWindowList final : public DocumentListView {
public:
    explicit MainWindowList(TfmMain& main) : main_(main) {}

    QString currentId() const override { return main_.currentId(); }
    QStringList listedIds() const override
    {
        QStringList ids;
        const auto& q = *main_.qEmd;
        if (!q.active())
            return ids;
        const int column = q.fieldIndex(QStringLiteral("ID"));
        for (int row = 0; row < q.recordCount(); ++row)
            ids.append(q.field(row, column).asString());
        return ids;
    }
    void reopenAt(const QString& id) override
    {
        // The grid is redrawn once, when the list is back.
        main_.gMain->setUpdatesEnabled(false);
        struct Resume {
            QWidget* w;
            ~Resume() { w->setUpdatesEnabled(true); }
        } resume{main_.gMain};
        main_.reopenListAt(id);
    }
    void confirm(const QString& text) override { main_.showConfirmation(text); }

private:
    TfmMain& main_;
};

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
    main.actions.sign = [&main] {
        MainWindowList list(main);
        SignCurrentDocument(list);
    };
    main.actions.signAll = [&main] {
        MainWindowList list(main);
        const auto progress = makeProgressDialog(QStringLiteral("Подписать все"));
        SignAllListed(list, *progress);
    };
    main.actions.send = [&main] {
        MainWindowList list(main);
        const auto progress = makeProgressDialog(QStringLiteral("Отправить все"));
        ReleaseAllListed(list, *progress);
    };
    main.signShown = [&main](const QString& id, const QByteArray& shownText) {
        MainWindowList list(main);
        SignShownDocument(list, id, shownText);
    };
    main.checkRequest = [](const QString& id) { ShowRequestChecks(id); };
}

} // namespace nirt::wiring
