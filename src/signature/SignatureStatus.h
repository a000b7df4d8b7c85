#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// Whether a stored personal signature still verifies over the document text, and whose
// certificate made it. Plain OpenSSL on the given bytes: safe on any thread.

enum class SignatureVerdict { Valid, TextChanged, NotChecked };

struct SignerCertificate {
    QString subject;
    QString serial;      // as the program shows serial numbers
    QDateTime notBefore; // as written in the certificate
    QDateTime notAfter;
};

struct SignatureStatus {
    SignatureVerdict verdict = SignatureVerdict::NotChecked;
    QString reason;                          // why it is not checked
    std::optional<SignerCertificate> cert;   // the certificate inside the signature
    std::optional<bool> validAtSigning;      // the certificate at the moment of signing; unknown without one

    // "верна", "не соответствует тексту документа" or "не проверяется: " + the reason.
    QString text() const;
    // The status with the certificate's subject, serial, validity and its validity at signing, one per line.
    QString details() const;
};

// Verifies the detached signature over exactly these text bytes; signedAt is when it was stored.
SignatureStatus CheckSignature(const QByteArray& text, const QByteArray& signature, const QDateTime& signedAt);
