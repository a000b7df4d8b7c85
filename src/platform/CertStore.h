#pragma once
#include "platform/CryptError.h"
#include "platform/OpenSsl.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace nirt {

// Where a certificate's private key is kept and who reads it.
struct KeyProvInfo {
    QString containerName; // the key container, named after its certificate
    QString providerName;
    quint32 providerType = 0; // OpenSSL's number of the key algorithm
};

// A certificate found in a store, and the name it is kept under.
struct StoreCertificate {
    QString name;
    ossl::X509Ptr cert;
};

// A personal certificate store: one folder holding DER certificates ("<name>.cer"), each
// with an optional PKCS#8 private key in a key container of the same name ("<name>.key").
// The name is the certificate's SHA-1 thumbprint. Failures raise CryptError.
class CertStore {
public:
    static constexpr const char* kProviderName = "OpenSSL";

    // The folder holding the stores: NIRT_CERTSTORE_DIR when set, else `configured` when
    // not empty, else "NIRT/certstore" in the user's data folder.
    static QString rootFolder(const QString& configured = {});
    // Opens the store of this name under the root, creating its folder when missing.
    static CertStore open(const QString& root, const QString& name = QStringLiteral("MY"));

    const QString& folder() const { return folder_; }

    // Names of the certificates, sorted; the order in which searches see them.
    QStringList names() const;
    // Certificate kept under the name; raises NotFound.
    ossl::X509Ptr certificate(const QString& name) const;
    bool hasKey(const QString& name) const;

    // The first certificate with the issuer and serial number of `like`.
    std::optional<StoreCertificate> findByIssuerAndSerial(const X509* like) const;

    // The key-provider property is read in two steps, as the signer asks for it: its size,
    // then its value. Both raise NotFound when the certificate has no key.
    qsizetype keyProvInfoSize(const QString& name) const;
    KeyProvInfo keyProvInfo(const QString& name) const;
    // Opens the key container; raises BadKeyset when it is missing, unreadable or of
    // another provider.
    ossl::PkeyPtr openKeyContainer(const KeyProvInfo& info) const;

    // Detached DER SignedData of the text, content type data, no signed or unsigned
    // attributes, the certificate inside, hashed with the digest of the certificate's own
    // signature algorithm. The key is reached through the certificate's key-provider property.
    QByteArray signDetached(const StoreCertificate& signer, const QByteArray& text) const;
    // Checks the first signature of a detached SignedData against the text, with the
    // signer's certificate taken from the message; neither chain nor validity is looked at.
    // Raises HashValue when the text does not match, another code on any other failure.
    static void verifyDetached(const QByteArray& signature, const QByteArray& text);

    // Puts a certificate (and its key, when given) into the store, replacing one of the same
    // thumbprint; a key already there stays unless another is given. Returns its name.
    // Raises nirt::Error when the key does not belong to the certificate.
    QString add(const X509* cert, EVP_PKEY* key = nullptr) const;
    // Removes the certificate and its key; false when there was no such certificate.
    bool remove(const QString& name) const;

    // SHA-1 thumbprint of a certificate, upper-case hexadecimal.
    static QString thumbprint(const X509* cert);
    // A certificate from a DER or PEM file's bytes; null when they are neither.
    static ossl::X509Ptr readCertificate(const QByteArray& bytes);
    // A private key from PKCS#8 (PEM or DER) or a PEM key of the algorithm's own form; null otherwise.
    static ossl::PkeyPtr readPrivateKey(const QByteArray& bytes);
    // The digest named by a certificate's signature algorithm; null when it names none.
    static const EVP_MD* signatureDigest(const X509* cert);

private:
    explicit CertStore(QString folder) : folder_(std::move(folder)) {}
    QString certPath(const QString& name) const;
    QString keyPath(const QString& name) const;

    QString folder_;
};

} // namespace nirt
