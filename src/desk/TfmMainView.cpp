// The main window's parts for seeing what is signed: the viewer and the signature statuses.
#include "desk/DocumentActions.h"
#include "desk/DocumentList.h"
#include "desk/DocumentListQuery.h"
#include "desk/MainColumns.h"
#include "desk/QueryTableModel.h"
#include "desk/SignersPanel.h"
#include "desk/TfmMain.h"
#include "desk/TfmView.h"
#include "platform/Grid.h"
#include "platform/Ui.h"
#include "store/Query.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QStyle>
#include <QPushButton>

using namespace nirt::desk;

// The button is placed right after btnSign in the same row. If btnSign is not in that row, indexOf
// gives -1 and the button goes first.
void TfmMain::addViewButton(QHBoxLayout* row)
{
    btnView = new QPushButton(QStringLiteral("Просмотр"), row->parentWidget());
    btnView->setObjectName(QStringLiteral("btnView"));
    btnView->setToolTip(QStringLiteral("Просмотр документа: его текст так, как его прочтет человек, и в виде XML"));
    btnView->setAutoDefault(false);
    row->insertWidget(row->indexOf(btnSign) + 1, btnView);
}

// The tab order runs sign, view, sign all. Activating a row of the document grid opens the viewer,
// and activating a row of the signers grid shows that signature's details.
void TfmMain::attachViewer()
{
    setTabOrder(btnSign, btnView);
    setTabOrder(btnView, btnSignAll);
    connect(btnView, &QPushButton::clicked, this, &TfmMain::btnViewClick);
    connect(gMain, &QAbstractItemView::activated, this, &TfmMain::btnViewClick);
    connect(gSigns, &QAbstractItemView::activated, this, &TfmMain::showSignDetails);

    // An employee's signature that fails the checks goes back to the employee, from the signers
    // panel, for a user who may release.
    if (Viewer::fromSession().signOrganization) {
        miSendBack = new QAction(QStringLiteral("Вернуть сотруднику на подпись"), gSigns);
        miSendBack->setObjectName(QStringLiteral("miSendBack"));
        miSendBack->setToolTip(QStringLiteral("Удаление неверной подписи сотрудника, чтобы он подписал документ снова"));
        gSigns->addAction(miSendBack);
        gSigns->setContextMenuPolicy(Qt::ActionsContextMenu);
        connect(miSendBack, &QAction::triggered, this, [this] { runChangingAction([this] { sendBackSignature(); }); });
    }
}

void TfmMain::sendBackSignature()
{
    // Both the current document and the signer of the selected signers row are needed; if either
    // is missing, nothing is done. On success the list is reopened at the same document.
    const QString id = currentId();
    const QModelIndex current = gSigns->currentIndex();
    const QString signer = current.isValid() ? signers->signerAt(current.row()) : QString();
    if (id.isEmpty() || signer.isEmpty())
        return;
    if (DocumentActions::sendBackSignature(id, signer, Viewer::fromSession()))
        reopenListAt(id);
}

void TfmMain::btnViewClick()
{
    const QString id = currentId();
    if (id.isEmpty())
        return;
    // The caption comes from the current row's DOCUMENTNUMBER and KIND_NAME, giving "Документ №
    // number — kind".
    const QString caption = QStringLiteral("Документ № %1 — %2")
                                .arg(documents->query().field(QStringLiteral("DOCUMENTNUMBER")).asString(),
                                     documents->query().field(QStringLiteral("KIND_NAME")).asString());
    TfmView::Actions actions;
    // Mirrors the main window's sign button as it stands when the viewer opens.
    actions.canSign = btnSign->isEnabled();
    // What the employee read is what is signed, when the signing road can tell it.
    actions.sign = [this, id](const QByteArray& shownText) {
        // With signShown set, the exact bytes shown are signed through runChangingAction; without
        // it, clicking btnSign signs the current document the way the main window does.
        if (signShown)
            runChangingAction([this, id, shownText] { signShown(id, shownText); });
        else
            btnSign->click();
    };
    // When checkRequest is unset, check stays empty and the viewer's check button stays disabled.
    if (checkRequest)
        actions.check = [this, id] { checkRequest(id); };
    ShowView(this, id, caption, std::move(actions));
}

void TfmMain::showSignDetails()
{
    const QModelIndex current = gSigns->currentIndex();
    if (!current.isValid())
        return;
    // The details are the tooltip of the last column in the selected signers row; an empty tooltip
    // is reported as not yet signed.
    const QString details =
        signers->dsSigns->index(current.row(), signers->dsSigns->columnCount() - 1).data(Qt::ToolTipRole).toString();
    nirt::ui().info(details.isEmpty() ? QStringLiteral("Сотрудник еще не подписал этот документ.") : details);
}
