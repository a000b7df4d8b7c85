// The token operations: signing, the certificate list and a certificate's text.
#include "signature/Pkcs11.h"

#include "app/Config.h"
#include "platform/Error.h"
#include "platform/Ui.h"
#include "signature/Pkcs11Token.h"

#include <functional>

namespace nirt::pkcs11 {
namespace {

const QString kNoToken = QStringLiteral("Не найден ключ для цифровой подписи!");
const QString kNoTokenOnComputer = QStringLiteral("На этом компьютере не найдено ключей Рутокен ЭЦП 2.0!");
const QString kNoCertificates = QStringLiteral("На ключе не найдено подходящих сертификатов для подписи!");
const QString kSerialMarker = QStringLiteral("Serial Number:");

// The token's factory user PIN that pre-fills the prompt; a setting, not a built-in secret.
QString defaultUserPin()
{
    return ReadRegIni(QStringLiteral("MAIN"), QStringLiteral("PIN_DEFAULT_USER"), QStringLiteral("12345678"));
}

// The PIN's bytes, wiped when the call ends.
class PinBytes {
public:
    explicit PinBytes(const QString& pin) : bytes_(pin.toUtf8()) {}
    ~PinBytes() { bytes_.fill('\0'); }
    PinBytes(const PinBytes&) = delete;
    PinBytes& operator=(const PinBytes&) = delete;
    CK_UTF8CHAR_PTR data() { return reinterpret_cast<CK_UTF8CHAR_PTR>(bytes_.data()); }
    CK_ULONG size() const { return static_cast<CK_ULONG>(bytes_.size()); }

private:
    QByteArray bytes_;
};

} // namespace
} // namespace nirt::pkcs11

using namespace nirt::pkcs11;
using nirt::Error;

QByteArray PKCS11SignPKCS7(const QByteArray& sText, const QString& CertificateNumber, QString& pinMemory)
{
    if (pinMemory.isEmpty()) {
        const auto typed = nirt::ui().input(QStringLiteral("Введите PIN код для доступа к ключу"),
                                            QStringLiteral("PIN код:"), defaultUserPin(), true);
        if (!typed)
            return {};
        pinMemory = *typed;
    }
    PinBytes pin(pinMemory);

    Library lib({"C_Initialize", "C_GetSlotList", "C_OpenSession", "C_Login", "C_Logout", "C_CloseSession",
                 "C_Finalize", "C_GenerateKeyPair", "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal",
                 "C_DigestInit", "C_Digest", "C_SignInit", "C_Sign", "C_GetMechanismList", "C_EX_PKCS7Sign",
                 "C_EX_GetCertificateInfoText", "C_EX_FreeBuffer"});
    Initialized initialized(lib);
    bool isGostR3411_2012_256Supported = false;
    bool signedOnToken = false;
    QByteArray signature;
    for (const CK_SLOT_ID slot : slotsWithToken(lib, kNoToken)) {
        if (offersGostHash(lib, slot))
            isGostR3411_2012_256Supported = true;
        if (!isGostR3411_2012_256Supported)
            continue;
        Session session(lib, slot);
        const CK_RV rv = lib.fn<CK_C_Login>("C_Login")(session.handle(), CKU_USER, pin.data(), pin.size());
        if (rv != CKR_OK) {
            // Asked again at the next signing.
            pinMemory.clear();
            throw Error(callFailure(QStringLiteral("C_Login"), rv));
        }
        if (findPrivateKeys(lib, session.handle()).empty())
            throw Error(QStringLiteral("Не найдено ключей для подписи, содержащих закрытый ключ!"));
        for (const CK_OBJECT_HANDLE cert : findCertificates(lib, session.handle())) {
            const QString text = certificateInfoText(lib, session.handle(), cert);
            if (!text.contains(kSerialMarker) || !sameCertificateNumber(serialLineOf(text), CertificateNumber))
                continue;
            signature = signOnToken(lib, session.handle(), cert, sText);
            signedOnToken = true;
            break;
        }
        if (signedOnToken) {
            const CK_RV out = lib.fn<CK_C_Logout>("C_Logout")(session.handle());
            if (out != CKR_OK)
                throw Error(callFailure(QStringLiteral("C_Logout"), out));
            session.close();
            break;
        }
        session.close();
    }
    if (!isGostR3411_2012_256Supported)
        throw Error(QStringLiteral("Не найдено ключей с поддержкой цифровой подписи по алгоритму ГОСТ Р 34.10-2012\r\n"
                                   "(возможно, используется устаревшая версия %1)!")
                        .arg(QString::fromLatin1(kLibraryName).toUpper()));
    if (!signedOnToken)
        throw Error(QStringLiteral("На этом ключе нет сертификата с номером %1!").arg(CertificateNumber));
    return signature;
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
    Initialized initialized(lib);
    bool isGostR3411_2012_256Supported = false;
    for (const CK_SLOT_ID slot : slotsWithToken(lib, noTokenMessage)) {
        if (offersGostHash(lib, slot))
            isGostR3411_2012_256Supported = true;
        if (!isGostR3411_2012_256Supported)
            continue;
        Session session(lib, slot);
        const auto certs = findCertificates(lib, session.handle());
        if (certs.empty())
            throw Error(kNoCertificates);
        for (const CK_OBJECT_HANDLE cert : certs) {
            const QString text = certificateInfoText(lib, session.handle(), cert);
            if (text.contains(kSerialMarker) && visit(text)) {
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
    return found;
}
