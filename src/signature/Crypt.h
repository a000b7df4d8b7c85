#pragma once
#include "app/Session.h"
#include "platform/CertStore.h"
#include "platform/Secrets.h"
#include "signature/KeyPassword.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// Detached PKCS#7 signatures with a certificate of the user's personal store "MY".
// Nothing is kept between calls: every call opens what it needs and releases it.

// Detached DER SignedData of sText made with the store's certificate that has the issuer
// and serial number of the DER certificate sSertText. Raises on every failure. The password
// of an encrypted key is asked once per run and key and remembered in the session's
// pKeyPasswords (or in `passwords`); a refused one is forgotten. Empty only when the
// password prompt is cancelled, as a cancelled token PIN.
QByteArray SignPKCS7(const QByteArray& sText, const QByteArray& sSertText);
QByteArray SignPKCS7(const QByteArray& sText, const QByteArray& sSertText, KeyPasswords& passwords);
// True when sSign is a valid signature of exactly sText, false when the text does not
// match it; raises on every other failure.
bool VerifyPKCS7(const QByteArray& sText, const QByteArray& sSign);
// Serial number of a DER certificate as upper-case hex, groups of two bytes from the end.
QString GetCertificateSerialNumber(const QByteArray& sert);

// Steps of the signing.

// The certificate of the bytes; null when they are not one. Raises
// "В функцию не передан файл сертификата!" for empty bytes.
nirt::ossl::X509Ptr SignCreateCertificateContext(const QByteArray& sert);
// Validity bounds of the certificate as written in it, without time-zone conversion.
void GetSertParams(const QByteArray& sert, QDateTime& dBefore, QDateTime& dAfter);
// Raises the not-yet-valid or expired message when NowDate (a null value: the local clock) lies
// outside the bounds; the bounds themselves are valid.
void CheckSertBounds(const QDateTime& dBefore, const QDateTime& dAfter, const QDateTime& NowDate = {});

// What one signing holds open: the store, the found certificate and its key container.
struct SignContext {
    SignContext() = default;
    ~SignContext() { nirt::wipe(password); }
    SignContext(SignContext&&) = default;
    SignContext& operator=(SignContext&&) = default;

    std::optional<nirt::CertStore> store;
    nirt::StoreCertificate cert;
    nirt::ossl::PkeyPtr prov;
    QString password;       // of an encrypted key, held while its container is open
    bool cancelled = false; // the password prompt was cancelled: nothing is opened or signed
};
// Opens the store, finds the certificate there, checks its validity at NowDate (a null
// value: the local clock) and opens its key container, with the password of an encrypted key.
SignContext OpenStoreAndCertificateContext(const QByteArray& sert, const QDateTime& NowDate = {},
                                           KeyPasswords& passwords = pKeyPasswords);
// The signature made with the found certificate; empty when the signer refused (the reason
// has been shown in an error box).
QByteArray SignPKCS7OnProv(const QByteArray& sText, const SignContext& ctx);
// Releases the key container (forgetting the password it was opened with) and the found certificate.
void SignDestroyProv(SignContext& ctx);

// Serial-number text of bytes held least significant first.
QString ByteArrayToStr(const QByteArray& bytes);

// ExtraMessage + "! (0x" + code + ")\r\n" + the system's text + "."; raised when bRaise,
// otherwise shown in an error box and the caller goes on.
void RaiseLastOSErrorIT(const QString& ExtraMessage, bool bRaise, const nirt::CryptError& error);

// The root folder of the user's certificate stores (the setting "CertStoreDir" when set).
QString CertStoreRoot();
// Validity bound text: dd.MM.yyyy HH:mm:ss, the time left out at exactly midnight.
QString SertDateToStr(const QDateTime& d);
