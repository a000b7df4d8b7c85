/*
 * Builds one SignerCertWatch per login, seeded with the employee's own certificate. It becomes the
 * signers model's row look, so each signer's certificate is added to the watch when that signer's
 * row is first drawn. When the own certificate has a look, a note box that does not block is
 * shown.
 */
#include "desk/SignerCertLook.h"

#include "app/DM.h"
#include "app/Session.h"
#include "desk/QueryTableModel.h"
#include "desk/SignersPanel.h"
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
        // Without a token the note is built from the stored certificate alone.
        return {}; // no token inserted, or no token library: only store certificates are told
    }
}

std::shared_ptr<SignerCertWatch> ownCertificate()
{
    // The moment of creation is the time every certificate state is judged at. The token's
    // certificate texts are fetched only when the own certificate is of token form.
    auto watch = std::make_shared<SignerCertWatch>(QDateTime::currentDateTime(), CertExpiryWarningDays(),
                                                   SertFormOf(pSERT) == SertForm::Token ? tokenTexts() : QStringList());
    watch->add(pSIGNER_ID, pSERT);
    return watch;
}

QVariant rowLook(const SignerCertWatch::Look& look, int role)
{
    if (role == Qt::ToolTipRole)
        return look.note;
    // A tooltip gets the note. Any other role gets a brush: one colour for ExpiringSoon and
    // another for every other state.
    return QBrush(look.state == CertPeriodState::ExpiringSoon ? QColor(255, 243, 176) : QColor(255, 205, 205));
}

void showNote(TfmMain& window, const QString& note)
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Сообщение"), note, QMessageBox::Ok, &window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText); // names from the certificate and the directory
    box->setModal(false);
    box->show();
}

} // namespace

void watchSignerCertificates(TfmMain& window)
{
    if (!DM || !window.signers)
        return;
    const std::shared_ptr<SignerCertWatch> watch = ownCertificate();
    // The lambda keeps a pointer to the panel's query, so the model's row look relies on the panel
    // still existing.
    nirt::store::Query* signs = &window.signers->qSigns;
    // Each signer's certificate comes with the panel's rows and is read when first shown.
    window.signers->dsSigns->setRowLook([watch, signs](int row, int role) -> QVariant {
        // The field positions are looked up on each call, because the query may have been reopened
        // or be showing none; without both fields the row gets no tint.
        const int column = signs->fieldIndex(QStringLiteral("SIGNER_ID"));
        const int sert = signs->fieldIndex(QStringLiteral("SERT_BYTES"));
        if (column < 0 || sert < 0)
            return {};
        const QString signer = signs->field(row, column).asString();
        // Each signer is added once, with the certificate from the first of their rows that is
        // drawn.
        if (!watch->knows(signer))
            watch->add(signer, signs->field(row, sert).asBytes());
        const auto look = watch->lookOf(signer);
        return look ? rowLook(*look, role) : QVariant();
    });
    // The note shows only when the watch has a look for the own certificate.
    if (const auto own = watch->lookOf(pSIGNER_ID))
        showNote(window, own->note);
}
