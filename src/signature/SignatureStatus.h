#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

class TrustedRoots;

// Whether a stored signature still verifies over the document text, whose certificate made it,
// and whether that is the certificate of the one who had to sign. Plain OpenSSL on the given
// bytes: safe on any thread.

enum class SignatureVerdict {
    Valid,
    TextChanged,           // the text is not what was signed
    NotChecked,            // the bytes could not be checked (damaged, nothing stored, ...)
    NoSignerCertificate,   // the signature does not carry its signer's certificate
    NotSignersCertificate, // made with a certificate other than the one registered for the signer
    NoOrganisation,        // the organisation's signature by a certificate that names no organisation
    UnsupportedDigest,     // hashed with an algorithm other than the one the key signs with
    ChainNotTrusted,       // the certificate does not lead to a trusted authority
};

struct SignerCertificate {
    QString subject;
    QString serial;      // as the program shows serial numbers
    QDateTime notBefore; // as written in the certificate
    QDateTime notAfter;
};

// Who must have made a signature: the certificates registered in the user directory
// (S_USER.SERT, either form) any one of which it must be made with.
struct ExpectedSigner {
    QList<QByteArray> serts; // none registered: no certificate is the signer's
    bool organisation = false; // the organisation's signature: its certificate must name the organisation (OGRN)
};

struct SignatureStatus {
    SignatureVerdict verdict = SignatureVerdict::NotChecked;
    QString reason;                          // why it is not checked
    std::optional<SignerCertificate> cert;   // the certificate inside the signature
    std::optional<bool> validAtSigning;      // the certificate at the moment of signing; unknown without one
    bool organisation = false;               // judged as the organisation's signature
    bool signerChecked = false;              // judged against the registered certificate
    bool chainChecked = false;               // the chain to a trusted authority was checked

    bool valid() const { return verdict == SignatureVerdict::Valid; }
    // "верна", "не соответствует тексту документа", another reason, or "не проверяется: " + the reason.
    QString text() const;
    // One word for a narrow column: "верна", "неверна" or "не проверена".
    QString shortText() const;
    // The reason as the registry words a refusal ("подпись не соответствует тексту документа").
    QString fault() const;
    // The status with the certificate's subject, serial, validity and its validity at signing, one per line.
    QString details() const;
};

// Verifies the detached signature over exactly these text bytes; signedAt is when it was stored.
// Neither the signer nor the chain is looked at.
SignatureStatus CheckSignature(const QByteArray& text, const QByteArray& signature, const QDateTime& signedAt);
// The same, and the signature must be made with a certificate registered for the signer; with
// roots (null: not checked, and the status says so) its certificate must lead to one of them.
SignatureStatus CheckSignature(const QByteArray& text, const QByteArray& signature, const QDateTime& signedAt,
                               const ExpectedSigner& signer, const TrustedRoots* roots);
