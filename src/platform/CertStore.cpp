/*
 * Keeps certificates and their private keys as files in one folder and signs or checks detached
 * CMS messages with them through OpenSSL, loading the GOST engine first wherever GOST algorithms
 * may appear. Every file name is a certificate's upper-case SHA-1 thumbprint, checked by validName
 * before a path is built, so .cer and .key files pair by name. Keys are stored as PKCS#8 DER,
 * plain or encrypted; keyProvInfo reports a container's algorithm number, and openKeyContainer
 * checks the opened key against it before signing. Files are written through QSaveFile, and
 * failures surface as CryptError codes carrying OpenSSL's error text where there is any.
 */
#include "platform/CertStore.h"

#include "platform/GostEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

namespace nirt {

namespace {

// Names are thumbprints; anything else could point outside the store's folder.
bool validName(const QString& name)
{
    // Exactly 40 upper-case hex digits, the form thumbprint() writes; lower-case letters or a path
    // separator fail.
    static const QRegularExpression re(QStringLiteral("^[0-9A-F]{40}$"));
    return re.match(name).hasMatch();
}

// A missing file raises the caller's own code (NotFound for lookups, BadKeyset when opening a
// key); one that exists but will not open raises AccessDenied.
QByteArray readFile(const QString& path, quint32 missingCode)
{
    QFile f(path);
    if (!f.exists())
        throw CryptError(missingCode);
    if (!f.open(QIODevice::ReadOnly))
        throw CryptError(syserr::AccessDenied, f.errorString());
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions perms)
{
    // QSaveFile replaces the target only on commit, so a short write or a failed permission change
    // aborts without touching an earlier file.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.setPermissions(perms)
        || !f.commit())
        throw CryptError(syserr::AccessDenied, f.errorString());
}

ossl::Pkcs8Ptr readPkcs8(const QByteArray& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    // Failure is an expected case here, since the bytes may be an encrypted key, so OpenSSL's
    // error queue is cleared rather than reported.
    ossl::Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    if (!info)
        ERR_clear_error();
    return info;
}

ossl::X509SigPtr readEncrypted(const QByteArray& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    ossl::X509SigPtr sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size())));
    // Also rejected when parsing stops before the end of the bytes, so trailing data is not taken
    // for an encrypted key.
    if (!sig || p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size()) {
        ERR_clear_error();
        return nullptr;
    }
    return sig;
}

// Two-pass encoding: the first call with a null buffer returns the length, and the second writes
// into a buffer of exactly that size.
template <class T, int (*I2d)(const T*, unsigned char**)> QByteArray derOf(const T* object)
{
    const int n = I2d(object, nullptr);
    if (n <= 0)
        throw CryptError(syserr::Fail, ossl::takeErrors());
    QByteArray out(n, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    I2d(object, &p);
    return out;
}

// The password's bytes as the openssl command passes them (UTF-8), wiped when done with.
class PasswordBytes {
public:
    explicit PasswordBytes(const QString& password) : bytes_(password.toUtf8()) {}
    // Overwrites the password bytes before the buffer is released.
    ~PasswordBytes() { OPENSSL_cleanse(bytes_.data(), static_cast<size_t>(bytes_.size())); }
    PasswordBytes(const PasswordBytes&) = delete;
    PasswordBytes& operator=(const PasswordBytes&) = delete;
    const char* data() const { return bytes_.constData(); }
    int size() const { return static_cast<int>(bytes_.size()); }

private:
    QByteArray bytes_;
};

ossl::Pkcs8Ptr decrypt(const X509_SIG* encrypted, const QString& password)
{
    const PasswordBytes pass(password);
    ossl::Pkcs8Ptr info(PKCS8_decrypt(encrypted, pass.data(), pass.size()));
    if (!info)
        throw CryptError(syserr::WrongPassword, ossl::takeErrors());
    return info;
}

int keyAlgorithm(const PKCS8_PRIV_KEY_INFO* info)
{
    const ASN1_OBJECT* alg = nullptr;
    // Only the algorithm object is wanted; OBJ_obj2nid turns it into the number kept as
    // providerType.
    PKCS8_pkey_get0(&alg, nullptr, nullptr, nullptr, info);
    return OBJ_obj2nid(alg);
}

int publicKeyAlgorithm(const X509* cert)
{
    ASN1_OBJECT* alg = nullptr;
    if (!X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(cert)))
        return NID_undef;
    return OBJ_obj2nid(alg);
}

ossl::Pkcs8Ptr pkcs8Of(EVP_PKEY* key)
{
    ossl::Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
    if (!info)
        throw CryptError(syserr::Fail, ossl::takeErrors());
    return info;
}

void checkKeyOfCertificate(const X509* cert, EVP_PKEY* key)
{
    if (!X509_check_private_key(cert, key)) {
        // The mismatch is reported by a plain Error, so OpenSSL's queued text is dropped.
        ERR_clear_error();
        throw Error(QStringLiteral("Закрытый ключ не соответствует сертификату!"));
    }
}

// The digest BIOs that CMS_dataInit puts in front of the content; freed, the content kept.
class DigestChain {
public:
    DigestChain(BIO* chain, BIO* content) : chain_(chain), content_(content) {}
    ~DigestChain()
    {
        // Pops and frees each BIO ahead of the content, stopping at the content BIO so the
        // caller's BIO survives.
        while (chain_ && chain_ != content_) {
            BIO* next = BIO_pop(chain_);
            BIO_free(chain_);
            chain_ = next;
        }
    }
    DigestChain(const DigestChain&) = delete;
    DigestChain& operator=(const DigestChain&) = delete;
    BIO* get() const { return chain_; }

private:
    BIO* chain_;
    BIO* content_;
};

// Keys are never asked a password for while being read.
int refusePassword(char*, int, int, void*) { return -1; }

// Carries OpenSSL's queued errors into the exception, with Fail as the default code.
[[noreturn]] void fail(quint32 code = syserr::Fail) { throw CryptError(code, ossl::takeErrors()); }

} // namespace

QString CertStore::rootFolder(const QString& configured)
{
    const QString env = qEnvironmentVariable("NIRT_CERTSTORE_DIR");
    if (!env.isEmpty())
        return env;
    if (!configured.isEmpty())
        return configured;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/NIRT/certstore");
}

CertStore CertStore::open(const QString& root, const QString& name)
{
    loadGostEngine();
    const QString folder = QDir(root).filePath(name);
    QDir dir(folder);
    if (!dir.exists()) {
        // mkpath also creates missing parents; the new store folder is then limited to its owner.
        if (!QDir().mkpath(folder))
            throw CryptError(syserr::AccessDenied, folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Checked even for a folder that already existed: a file of that name, or a folder without
    // read access, is refused.
    if (!QFileInfo(folder).isDir() || !QFileInfo(folder).isReadable())
        throw CryptError(syserr::AccessDenied, folder);
    return CertStore(folder);
}

QString CertStore::certPath(const QString& name) const { return folder_ + QLatin1Char('/') + name + QStringLiteral(".cer"); }
QString CertStore::keyPath(const QString& name) const { return folder_ + QLatin1Char('/') + name + QStringLiteral(".key"); }

QStringList CertStore::names() const
{
    QStringList out;
    // Sorted by name, so names() and findByIssuerAndSerial visit certificates in thumbprint order.
    const QStringList files = QDir(folder_).entryList({QStringLiteral("*.cer")}, QDir::Files, QDir::Name);
    for (const QString& f : files) {
        // Drops the four characters of ".cer"; files whose stem is not a thumbprint are skipped.
        const QString name = f.chopped(4);
        if (validName(name))
            out.append(name);
    }
    return out;
}

ossl::X509Ptr CertStore::certificate(const QString& name) const
{
    if (!validName(name))
        throw CryptError(syserr::NotFound);
    ossl::X509Ptr cert = ossl::certificateFromDer(readFile(certPath(name), syserr::NotFound));
    if (!cert)
        throw CryptError(syserr::Asn1BadTag, certPath(name));
    return cert;
}

bool CertStore::hasKey(const QString& name) const { return validName(name) && QFileInfo::exists(keyPath(name)); }

bool CertStore::keyIsEncrypted(const QString& name) const
{
    // A key file in neither form counts as not encrypted; a missing one makes this false through
    // hasKey.
    return hasKey(name) && readEncrypted(readFile(keyPath(name), syserr::NotFound)) != nullptr;
}

std::optional<StoreCertificate> CertStore::findByIssuerAndSerial(const X509* like) const
{
    for (const QString& name : names()) {
        ossl::X509Ptr cert = ossl::certificateFromDer(readFile(certPath(name), syserr::NotFound));
        if (!cert)
            continue; // a damaged file is no match, as an unreadable entry of any store
        // Issuer name and serial number must both match; the thumbprint plays no part.
        if (X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_get_issuer_name(like)) == 0
            && ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()), X509_get0_serialNumber(like)) == 0)
            return StoreCertificate{name, std::move(cert)};
    }
    return std::nullopt;
}

qsizetype CertStore::keyProvInfoSize(const QString& name) const
{
    // Reported as the byte size of two zero-terminated texts of two-byte characters plus a
    // four-byte type: a 40-character name with the 7-character provider name gives (41 + 8) * 2 +
    // 4 = 102.
    if (!hasKey(name))
        throw CryptError(syserr::NotFound);
    // The size of the property as the signer would hold it: two texts and the type.
    return (name.size() + 1 + qsizetype(qstrlen(kProviderName)) + 1) * 2 + 4;
}

KeyProvInfo CertStore::keyProvInfo(const QString& name) const
{
    if (!validName(name))
        throw CryptError(syserr::NotFound);
    const QByteArray der = readFile(keyPath(name), syserr::NotFound);
    quint32 type = 0;
    // A plain key shows its algorithm directly; an encrypted one hides it, so the type comes from
    // the certificate's public key. Bytes in neither form leave type 0.
    if (ossl::Pkcs8Ptr info = readPkcs8(der))
        type = static_cast<quint32>(keyAlgorithm(info.get()));
    else if (readEncrypted(der))
        type = static_cast<quint32>(publicKeyAlgorithm(certificate(name).get())); // hidden until opened
    return KeyProvInfo{name, QString::fromLatin1(kProviderName), type};
}

ossl::PkeyPtr CertStore::openKeyContainer(const KeyProvInfo& info, const QString& password) const
{
    // The container name must be a thumbprint and the provider this store's own; anything else is
    // BadKeyset.
    if (!validName(info.containerName) || info.providerName != QLatin1String(kProviderName))
        throw CryptError(syserr::BadKeyset);
    const QByteArray der = readFile(keyPath(info.containerName), syserr::BadKeyset);
    ossl::Pkcs8Ptr p8 = readPkcs8(der);
    // Plain PKCS#8 is tried first; only then is the file tried as an encrypted key, and decrypt
    // raises WrongPassword if the password does not open it.
    if (!p8) {
        if (ossl::X509SigPtr encrypted = readEncrypted(der))
            p8 = decrypt(encrypted.get(), password);
    }
    // The key's algorithm must equal the type that keyProvInfo reported; undecodable bytes also
    // end here as BadKeyset.
    if (!p8 || static_cast<quint32>(keyAlgorithm(p8.get())) != info.providerType)
        throw CryptError(syserr::BadKeyset);
    ossl::PkeyPtr key(EVP_PKCS82PKEY(p8.get()));
    if (!key)
        fail(syserr::BadKeyset);
    return key;
}

const EVP_MD* CertStore::signingDigest(const X509* cert)
{
    loadGostEngine();
    // A registry checks GOST signatures with the hash that matches the key, whatever the CA used.
    switch (publicKeyAlgorithm(cert)) {
    case NID_id_GostR3410_2012_256: return EVP_get_digestbynid(NID_id_GostR3411_2012_256);
    case NID_id_GostR3410_2012_512: return EVP_get_digestbynid(NID_id_GostR3411_2012_512);
    default: break;
    }
    // For other keys, the digest paired with the certificate's own signature algorithm, such as
    // SHA-256 for sha256WithRSAEncryption; null when OpenSSL knows no pair.
    int mdNid = NID_undef;
    if (!OBJ_find_sigid_algs(X509_get_signature_nid(cert), &mdNid, nullptr) || mdNid == NID_undef)
        return nullptr;
    return EVP_get_digestbynid(mdNid);
}

QByteArray CertStore::signDetached(const StoreCertificate& signer, const QByteArray& text,
                                   const QString& password) const
{
    loadGostEngine();
    const ossl::PkeyPtr key = openKeyContainer(keyProvInfo(signer.name), password);
    return signDetached(signer, key.get(), text);
}

QByteArray CertStore::signDetached(const StoreCertificate& signer, EVP_PKEY* key, const QByteArray& text)
{
    const EVP_MD* md = signingDigest(signer.cert.get());
    if (!md)
        throw CryptError(syserr::UnknownAlgo);

    // CMS_PARTIAL keeps the structure open so the signer can be added with its own flags before
    // CMS_final signs the text; CMS_NOATTR leaves out signed attributes.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    ossl::CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        fail();
    if (!CMS_add1_signer(cms.get(), signer.cert.get(), key, md, CMS_BINARY | CMS_NOATTR))
        fail();
    ossl::BioPtr data = ossl::memReader(text);
    // The text is read only here, at CMS_final; being detached, it does not go into the output.
    if (!data || !CMS_final(cms.get(), data.get(), nullptr, flags))
        fail();
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || i2d_CMS_bio(out.get(), cms.get()) <= 0)
        fail();
    return ossl::memContents(out.get());
}

void CertStore::verifyDetached(const QByteArray& signature, const QByteArray& text)
{
    loadGostEngine();
    const auto* p = reinterpret_cast<const unsigned char*>(signature.constData());
    // Bytes that do not parse as a CMS ContentInfo raise Asn1BadTag.
    ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())));
    if (!cms) {
        ERR_clear_error();
        throw CryptError(syserr::Asn1BadTag);
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        throw CryptError(syserr::InvalidMsgType);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) == 0)
        throw CryptError(syserr::SignerNotFound);
    // Only the first SignerInfo is verified; any further signers are ignored.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);

    ossl::X509StackPtr certs(CMS_get1_certs(cms.get()));
    X509* signerCert = nullptr;
    // The signer's certificate is searched for only among those carried in the message.
    for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
        X509* c = sk_X509_value(certs.get(), i);
        if (CMS_SignerInfo_cert_cmp(si, c) == 0) {
            signerCert = c;
            break;
        }
    }
    if (!signerCert)
        throw CryptError(syserr::SignerNotFound);
    CMS_SignerInfo_set1_signer_cert(si, signerCert);

    // The attribute signature is checked only when signed attributes are present (the count is
    // negative when there are none); the content check below always runs.
    if (CMS_signed_get_attr_count(si) >= 0 && CMS_SignerInfo_verify(si) <= 0)
        fail(syserr::BadSignature);

    ossl::BioPtr content = ossl::memReader(text);
    if (!content)
        fail();
    // CMS_dataInit puts digest BIOs in front of the text; reading to the end feeds the whole text
    // through them, and DigestChain frees them but not the text's BIO.
    DigestChain chain(CMS_dataInit(cms.get(), content.get()), content.get());
    if (!chain.get())
        fail();
    char buf[4096];
    while (BIO_read(chain.get(), buf, sizeof buf) > 0) {
    }
    // 0 means the text does not match the signature, reported as HashValue; any other result but 1
    // is a failure of another kind.
    const int r = CMS_SignerInfo_verify_content(si, chain.get());
    if (r == 0) {
        ERR_clear_error();
        throw CryptError(syserr::HashValue);
    }
    if (r != 1)
        fail();
}

QString CertStore::put(const X509* cert, const QByteArray& keyBytes) const
{
    const QString name = thumbprint(cert);
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Certificate readable by everyone, key by its owner only; the certificate is written before
    // the key.
    writeFile(certPath(name), ossl::toDer(cert), owner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // An empty keyBytes leaves any key file already present untouched.
    if (!keyBytes.isEmpty())
        writeFile(keyPath(name), keyBytes, owner);
    return name;
}

QString CertStore::add(const X509* cert) const { return put(cert, {}); }

QString CertStore::addWithPlainKey(const X509* cert, EVP_PKEY* key) const
{
    checkKeyOfCertificate(cert, key);
    const ossl::Pkcs8Ptr info = pkcs8Of(key);
    // After the match check, the key is stored as unencrypted PKCS#8 DER.
    return put(cert, derOf<PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>(info.get()));
}

QString CertStore::addWithEncryptedKey(const X509* cert, const QByteArray& encryptedKey, const QString& password) const
{
    loadGostEngine();
    // Accepts DER or PEM; an empty result fails the parse below and raises BadKeyset.
    const QByteArray der = readEncryptedKey(encryptedKey);
    ossl::X509SigPtr encrypted = readEncrypted(der);
    if (!encrypted)
        throw CryptError(syserr::BadKeyset);
    // Decrypted only to prove the password and the key's match with the certificate; the encrypted
    // DER is what gets stored.
    ossl::Pkcs8Ptr info = decrypt(encrypted.get(), password);
    ossl::PkeyPtr key(EVP_PKCS82PKEY(info.get()));
    if (!key)
        fail(syserr::BadKeyset);
    checkKeyOfCertificate(cert, key.get());
    return put(cert, der);
}

bool CertStore::remove(const QString& name) const
{
    if (!validName(name) || !QFileInfo::exists(certPath(name)))
        return false;
    // The key goes first, so a failed removal never leaves a key without its certificate.
    if (QFileInfo::exists(keyPath(name)) && !QFile::remove(keyPath(name)))
        throw CryptError(syserr::AccessDenied, keyPath(name));
    if (!QFile::remove(certPath(name)))
        throw CryptError(syserr::AccessDenied, certPath(name));
    return true;
}

QString CertStore::thumbprint(const X509* cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // SHA-1 gives 20 bytes, which become the 40 upper-case hex digits that validName accepts.
    if (!X509_digest(cert, EVP_sha1(), md, &n))
        fail();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), n).toHex().toUpper());
}

ossl::X509Ptr CertStore::readCertificate(const QByteArray& bytes)
{
    loadGostEngine();
    // DER is tried first; errors from the PEM attempt are cleared so that a null return leaves no
    // queued errors.
    if (ossl::X509Ptr der = ossl::certificateFromDer(bytes))
        return der;
    ossl::BioPtr in = ossl::memReader(bytes);
    ossl::X509Ptr pem(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return pem;
}

ossl::PkeyPtr CertStore::readPrivateKey(const QByteArray& bytes)
{
    loadGostEngine();
    if (ossl::Pkcs8Ptr p8 = readPkcs8(bytes)) {
        // The queue is cleared whether or not the conversion to a key succeeded.
        ossl::PkeyPtr key(EVP_PKCS82PKEY(p8.get()));
        ERR_clear_error();
        return key;
    }
    ossl::BioPtr in = ossl::memReader(bytes);
    // An encrypted key has no password to give here: it is read by readEncryptedKey.
    ossl::PkeyPtr pem(PEM_read_bio_PrivateKey(in.get(), nullptr, refusePassword, nullptr));
    ERR_clear_error();
    return pem;
}

QByteArray CertStore::readEncryptedKey(const QByteArray& bytes)
{
    // Raw DER first, then an encrypted PKCS#8 PEM block; refusePassword keeps the PEM reader from
    // asking for a password.
    ossl::X509SigPtr sig = readEncrypted(bytes);
    if (!sig) {
        ossl::BioPtr in = ossl::memReader(bytes);
        sig.reset(PEM_read_bio_PKCS8(in.get(), nullptr, refusePassword, nullptr));
        ERR_clear_error();
    }
    return sig ? derOf<X509_SIG, i2d_X509_SIG>(sig.get()) : QByteArray();
}

QByteArray CertStore::encryptKey(EVP_PKEY* key, const QString& password)
{
    const ossl::Pkcs8Ptr info = pkcs8Of(key);
    const PasswordBytes pass(password);
    // Nid -1 with a cipher selects PBES2; a null salt and zero iteration count let OpenSSL pick
    // its defaults.
    ossl::X509SigPtr sig(PKCS8_encrypt(-1, EVP_aes_256_cbc(), pass.data(), pass.size(), nullptr, 0, 0, info.get()));
    if (!sig)
        fail();
    return derOf<X509_SIG, i2d_X509_SIG>(sig.get());
}

} // namespace nirt
