#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// Signing with a certificate held on a hardware token, through the token maker's
// PKCS#11 library. The library is loaded, used and unloaded within every call.

// Detached PKCS#7 (DER) of sText made on the token by the certificate numbered
// CertificateNumber. The PIN is asked once and remembered in pinMemory (the session's
// pSERT_Password) for the token it was typed for (pinToken, the session's pSERT_PasswordToken);
// a PIN the token refuses is forgotten. Empty when the prompt is cancelled.
QByteArray PKCS11SignPKCS7(const QByteArray& sText, const QString& CertificateNumber, QString& pinMemory,
                           QString& pinToken);
QByteArray PKCS11SignPKCS7(const QByteArray& sText, const QString& CertificateNumber, QString& pinMemory);

// One line per token certificate with a serial number: the number as the token's
// certificate text shows it (colons kept), each line ended by CR LF.
QString PKCS11SertList();

// The readable texts of every certificate with a serial number on the inserted tokens, read
// without the PIN in one load of the library.
QStringList PKCS11CertificateInfos();

// The token's readable text of the first certificate whose number matches; empty when none does.
QString PKCS11GetCertificateInfo(const QString& CertificateNumber);

class TPKCS11API {
public:
    // Name of a PKCS#11 2.20 return value, "0x" and eight upper-case hex digits otherwise.
    static QString RVToString(unsigned long rv);
};

namespace nirt::pkcs11 {

// File name the library is loaded by, from the standard library search path.
inline constexpr const char* kLibraryName = "librtpkcs11ecp.so";

// Two certificate numbers are equal after colons and blanks are removed, case-sensitively.
bool sameCertificateNumber(const QString& a, const QString& b);

// The serial line of a certificate text (colons and blanks kept); empty when the text has none.
QString serialLineOf(const QString& infoText);

} // namespace nirt::pkcs11
