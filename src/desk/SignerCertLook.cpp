#include "desk/SignerCertLook.h"

#include "app/DM.h"
#include "app/Session.h"
#include "desk/QueryTableModel.h"
#include "desk/TfmMain.h"
#include "signature/Pkcs11.h"
#include "signature/SignerCertWatch.h"
#include "signature/UserSert.h"
#include "store/Query.h"

#include <QBrush>
#include <QMessageBox>
#include <memory>

namespace {

QStringList tokenTexts()
{
    try {
        return PKCS11CertificateInfos();
    } catch (const std::exception&) {
        return {}; // no token inserted, or no token library: only store certificates are told
    }
}

std::shared_ptr<SignerCertWatch> readSigners()
{
    auto watch = std::make_shared<SignerCertWatch>(QDateTime::currentDateTime(), CertExpiryWarningDays(),
                                                   SertFormOf(pSERT) == SertForm::Token ? tokenTexts() : QStringList());
    nirt::store::Query q(DM->Transaction);
    q.setSql(QStringLiteral("select LOCALID, SERT from S_USER where ORGANIZATION_ID=?"));
    q.open({pORGANIZATION_ID});
    for (q.first(); !q.eof(); q.next())
        watch->add(q.field(QStringLiteral("LOCALID")).asString(), q.field(QStringLiteral("SERT")).asBytes());
    q.close();
    watch->add(pSIGNER_ID, pSERT);
    return watch;
}

QVariant rowLook(const SignerCertWatch::Look& look, int role)
{
    if (role == Qt::ToolTipRole)
        return look.note;
    return QBrush(look.state == CertPeriodState::ExpiringSoon ? QColor(255, 243, 176) : QColor(255, 205, 205));
}

void showNote(TfmMain& window, const QString& note)
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Сообщение"), note, QMessageBox::Ok, &window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

} // namespace

void watchSignerCertificates(TfmMain& window)
{
    if (!DM || !window.dsSigns || !window.qSigns)
        return;
    const std::shared_ptr<SignerCertWatch> watch = readSigners();
    nirt::store::Query* signs = window.qSigns.get();
    window.dsSigns->setRowLook([watch, signs](int row, int role) -> QVariant {
        const int column = signs->fieldIndex(QStringLiteral("SIGNER_ID"));
        if (column < 0)
            return {};
        const auto look = watch->lookOf(signs->field(row, column).asString());
        return look ? rowLook(*look, role) : QVariant();
    });
    if (const auto own = watch->lookOf(pSIGNER_ID))
        showNote(window, own->note);
}
