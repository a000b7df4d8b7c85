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
// with an optional private key in a key container of the same name ("<name>.key"): PKCS#8,
// either kept encrypted with its owner's password (EncryptedPrivateKeyInfo) or, by the
// owner's explicit choice, plain. The name is the certificate's SHA-1 thumbprint.
// Failures raise CryptError.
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
    // True when the certificate's key is kept encrypted and opening it needs its password.
    bool keyIsEncrypted(const QString& name) const;

    // The first certificate with the issuer and serial number of `like`.
    std::optional<StoreCertificate> findByIssuerAndSerial(const X509* like) const;

    // The key-provider property is read in two steps, as the signer asks for it: its size,
    // then its value. Both raise NotFound when the certificate has no key.
    qsizetype keyProvInfoSize(const QString& name) const;
    KeyProvInfo keyProvInfo(const QString& name) const;
    // Opens the key container, decrypting an encrypted key with the password (a plain key
    // ignores it); raises WrongPassword when the password does not open it, BadKeyset when
    // the container is missing, unreadable or of another provider.
    ossl::PkeyPtr openKeyContainer(const KeyProvInfo& info, const QString& password = {}) const;

    // Detached DER SignedData of the text, content type data, no signed or unsigned
    // attributes, the certificate inside, hashed with signingDigest. The key is reached
    // through the certificate's key-provider property, opened with the password when encrypted.
    QByteArray signDetached(const StoreCertificate& signer, const QByteArray& text,
                            const QString& password = {}) const;
    // The same with a key opened beforehand, so that a run of signatures opens it once.
    static QByteArray signDetached(const StoreCertificate& signer, EVP_PKEY* key, const QByteArray& text);
    // Checks the first signature of a detached SignedData against the text, with the
    // signer's certificate taken from the message; neither chain nor validity is looked at.
    // Raises HashValue when the text does not match, another code on any other failure.
    static void verifyDetached(const QByteArray& signature, const QByteArray& text);

    // Puts a certificate into the store, replacing one of the same thumbprint; a key already
    // there stays. Returns its name.
    QString add(const X509* cert) const;
    // The same with the certificate's key, kept as the encrypted PKCS#8 it came in (DER or
    // PEM); the password only proves that it opens and that the key is the certificate's.
    // Raises WrongPassword, BadKeyset for bytes that are no encrypted key, nirt::Error when
    // the key does not belong to the certificate.
    QString addWithEncryptedKey(const X509* cert, const QByteArray& encryptedKey, const QString& password) const;
    // The same with a key kept unencrypted on disk: only on its owner's explicit choice.
    QString addWithPlainKey(const X509* cert, EVP_PKEY* key) const;
    // Removes the certificate and its key; false when there was no such certificate.
    bool remove(const QString& name) const;

    // SHA-1 thumbprint of a certificate, upper-case hexadecimal.
    static QString thumbprint(const X509* cert);
    // A certificate from a DER or PEM file's bytes; null when they are neither.
    static ossl::X509Ptr readCertificate(const QByteArray& bytes);
    // A private key from unencrypted PKCS#8 (PEM or DER) or a PEM key of the algorithm's own
    // form; null otherwise (an encrypted key included).
    static ossl::PkeyPtr readPrivateKey(const QByteArray& bytes);
    // The DER EncryptedPrivateKeyInfo of an encrypted PKCS#8 key (PEM or DER); empty otherwise.
    static QByteArray readEncryptedKey(const QByteArray& bytes);
    // The key as encrypted PKCS#8 DER: PBES2, PBKDF2 with HMAC-SHA-256, AES-256-CBC.
    static QByteArray encryptKey(EVP_PKEY* key, const QString& password);
    // The digest the certificate's key signs with: for a GOST R 34.10-2012 key the
    // GOST R 34.11-2012 hash of the key's own size (its issuer may have signed the
    // certificate with the other size), for other keys the hash named by the certificate's
    // signature algorithm. Null when there is none.
    static const EVP_MD* signingDigest(const X509* cert);

private:
    explicit CertStore(QString folder) : folder_(std::move(folder)) {}
    QString certPath(const QString& name) const;
    QString keyPath(const QString& name) const;
    QString put(const X509* cert, const QByteArray& keyBytes) const;

    QString folder_;
};

} // namespace nirt
