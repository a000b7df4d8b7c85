// The token operations: signing, the certificate list and a certificate's text.
#include "signature/Pkcs11.h"

#include "app/Session.h"
#include "platform/Error.h"
#include "signature/Pkcs11Token.h"
#include "signature/TokenRunSession.h"

#include <functional>

namespace nirt::pkcs11 {
namespace {

const QString kNoToken = QStringLiteral("Не найден ключ для цифровой подписи!");
const QString kNoTokenOnComputer = QStringLiteral("На этом компьютере не найдено ключей Рутокен ЭЦП 2.0!");
const QString kNoCertificates = QStringLiteral("На ключе не найдено подходящих сертификатов для подписи!");
const QString kSerialMarker = QStringLiteral("Serial Number:");

} // namespace
} // namespace nirt::pkcs11

using namespace nirt::pkcs11;
using nirt::Error;

QByteArray PKCS11SignPKCS7(const QByteArray& sText, const QString& CertificateNumber, QString& pinMemory,
                           QString& pinToken)
{
    // A single-use token session, created and destroyed within this one signature.
    TokenRunSession once(TokenRunSession::Scope::Single);
    return once.sign(sText, CertificateNumber, pinMemory, pinToken);
}

QByteArray PKCS11SignPKCS7(const QByteArray& sText, const QString& CertificateNumber, QString& pinMemory)
{
    // The PIN remembered here is bound to the session's pSERT_PasswordToken.
    return PKCS11SignPKCS7(sText, CertificateNumber, pinMemory, pSERT_PasswordToken);
}

namespace nirt::pkcs11 {
namespace {

// Visits the texts of the certificates that carry a serial line, on every token from the first
// slot that offers the GOST hash on; the visitor returns true to stop.
void visitCertificateTexts(const QString& noTokenMessage, const std::function<bool(const QString&)>& visit)
{
    Library lib({"C_Initialize", "C_GetSlotList", "C_OpenSession", "C_CloseSession", "C_Finalize",
                 "C_GetMechanismList", "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal",
                 "C_EX_GetCertificateInfoText", "C_EX_FreeBuffer"});
    // Declared after lib, so C_Finalize runs before the library is unloaded, on return and on
    // raise alike.
    Initialized initialized(lib);
    bool isGostR3411_2012_256Supported = false;
    for (const CK_SLOT_ID slot : slotsWithToken(lib, noTokenMessage)) {
        if (offersGostHash(lib, slot))
            isGostR3411_2012_256Supported = true;
        if (!isGostR3411_2012_256Supported)
            continue;
        Session session(lib, slot);
        const auto certs = findCertificates(lib, session.handle());
        // A token that offers the hash but holds no certificate raises. That ends the whole walk,
        // even when later tokens hold certificates.
        if (certs.empty())
            throw Error(kNoCertificates);
        for (const CK_OBJECT_HANDLE cert : certs) {
            const QString text = certificateInfoText(lib, session.handle(), cert);
            if (text.contains(kSerialMarker) && visit(text)) {
                // Closed explicitly so that a refused close raises; the destructor alone would
                // close quietly.
                session.close();
                return;
            }
        }
        session.close();
    }
}

} // namespace
} // namespace nirt::pkcs11

QString PKCS11SertList()
{
    QString list;
    visitCertificateTexts(kNoTokenOnComputer, [&](const QString& text) {
        // The visitor never stops the walk, so every certificate is listed; e.g. a text whose
        // serial line is 01:ab adds "01:ab\r\n".
        list += serialLineOf(text) + QStringLiteral("\r\n");
        return false;
    });
    return list;
}

QString PKCS11GetCertificateInfo(const QString& CertificateNumber)
{
    QString found;
    visitCertificateTexts(kNoToken, [&](const QString& text) {
        if (!sameCertificateNumber(serialLineOf(text), CertificateNumber))
            return false;
        found = text;
        return true;
    });
    // Stays empty when no token certificate matches.
    return found;
}

QStringList PKCS11CertificateInfos()
{
    QStringList texts;
    visitCertificateTexts(kNoToken, [&](const QString& text) {
        texts.append(text);
        return false;
    });
    return texts;
}
