/*
 * Builds keys and certificates for tests in two ways. The first runs in process through OpenSSL's
 * API: a key, a digest and a PKCS#8 encoding feed makeCert, whose TestCert holds both the live
 * objects and their DER forms. The second runs the openssl command with the GOST engine to make a
 * CA chain, check a detached CMS signature, encrypt a key or print a message. In-process failures
 * throw std::runtime_error through checkSsl with OpenSSL's queued errors. Command runs report the
 * exit code and merged output, and throw only where a step must succeed.
 */
#pragma once
// Keys and self-signed certificates made at run time, so that no private key lives in the
// repository. Header only: include it from any test folder.
#include "platform/GostEngine.h"
#include "platform/OpenSsl.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QList>
#include <QPair>
#include <QString>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <stdexcept>

namespace nirt::test {

// Gost256 and Gost512 use the engine's 2012 key types; Rsa and Ec use OpenSSL's own algorithms,
// with the size and curve fixed in makeKey.
enum class KeyAlg { Gost256, Gost512, Rsa, Ec };

// The defaults give a self-signed GOST 256 certificate. Subject pairs become name entries in list
// order, each field given as an OpenSSL short or long name such as CN. Times are in the
// YYYYMMDDHHMMSSZ text form that ASN1_TIME_set_string_X509 parses.
struct CertSpec {
    KeyAlg alg = KeyAlg::Gost256;
    QList<QPair<QString, QString>> subject{{QStringLiteral("CN"), QStringLiteral("Тестовый врач")}};
    // Read as an unsigned big-endian number, so the bytes 12 34 AB CD give the serial 0x1234ABCD.
    QByteArray serial = QByteArray::fromHex("1234ABCD"); // most significant byte first
    QString notBefore = QStringLiteral("20200101000000Z");
    QString notAfter = QStringLiteral("20991231235959Z");
};

// The der and keyPkcs8 copies are taken once, after signing, so changing cert later does not
// change der.
struct TestCert {
    ossl::X509Ptr cert;
    ossl::PkeyPtr key;
    QByteArray der;      // the certificate, DER
    QByteArray keyPkcs8; // the key, PKCS#8 DER
};

// Does nothing when ok is true. Otherwise it throws with the step's label followed by the errors
// ossl::takeErrors collects.
inline void checkSsl(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + ossl::takeErrors().toStdString());
}

inline ossl::PkeyPtr makeKey(KeyAlg alg)
{
    // Loaded before the context is made, because the GOST key types are found through the engine.
    loadGostEngine();
    // Only an initial value: every KeyAlg case below sets id.
    int id = EVP_PKEY_RSA;
    const char* paramset = nullptr;
    switch (alg) {
    case KeyAlg::Gost256: id = NID_id_GostR3410_2012_256; paramset = "A"; break;
    case KeyAlg::Gost512: id = NID_id_GostR3410_2012_512; paramset = "A"; break;
    case KeyAlg::Rsa: id = EVP_PKEY_RSA; break;
    case KeyAlg::Ec: id = EVP_PKEY_EC; break;
    }
    ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(id, nullptr));
    checkSsl(ctx && EVP_PKEY_keygen_init(ctx.get()) > 0, "keygen init");
    // Only the two GOST cases set paramset, and it must go in before keygen fixes the key's
    // parameters.
    if (paramset)
        checkSsl(EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", paramset) > 0, "paramset");
    if (alg == KeyAlg::Rsa)
        checkSsl(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) > 0, "rsa bits");
    // EC keys use the P-256 (prime256v1) curve, set on the keygen context.
    if (alg == KeyAlg::Ec)
        checkSsl(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_X9_62_prime256v1) > 0, "curve");
    EVP_PKEY* raw = nullptr;
    // raw passes to the returned PkeyPtr. On failure checkSsl throws first, and ctx frees the
    // context either way.
    checkSsl(EVP_PKEY_keygen(ctx.get(), &raw) > 0, "keygen");
    return ossl::PkeyPtr(raw);
}

inline const EVP_MD* digestFor(KeyAlg alg)
{
    // GOST keys sign with the 2012 hash of matching length, looked up by NID so the engine must be
    // loaded; makeCert calls makeKey first, which loads it. RSA and EC get SHA-256.
    switch (alg) {
    case KeyAlg::Gost256: return EVP_get_digestbynid(NID_id_GostR3411_2012_256);
    case KeyAlg::Gost512: return EVP_get_digestbynid(NID_id_GostR3411_2012_512);
    default: return EVP_sha256();
    }
}

inline QByteArray pkcs8Of(EVP_PKEY* key)
{
    ossl::Pkcs8Ptr p8(EVP_PKEY2PKCS8(key));
    checkSsl(p8 != nullptr, "pkcs8");
    // The call with a null output only measures the length. The second call writes into the buffer
    // and moves p past the bytes.
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), nullptr);
    QByteArray out(n, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &p);
    return out;
}

inline TestCert makeCert(const CertSpec& spec = {})
{
    TestCert t;
    t.key = makeKey(spec.alg);
    t.cert.reset(X509_new());
    X509* x = t.cert.get();
    // Version value 2 means X.509 v3, since the field counts from zero.
    checkSsl(X509_set_version(x, 2), "version");
    // The serial bytes become a BIGNUM and then an ASN1_INTEGER. Both are freed by their deleters
    // whether makeCert returns or throws.
    std::unique_ptr<BIGNUM, ossl::Deleter<BIGNUM, BN_free>> bn(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(spec.serial.constData()),
                  static_cast<int>(spec.serial.size()), nullptr));
    std::unique_ptr<ASN1_INTEGER, ossl::Deleter<ASN1_INTEGER, ASN1_INTEGER_free>> serial(
        BN_to_ASN1_INTEGER(bn.get(), nullptr));
    checkSsl(serial && X509_set_serialNumber(x, serial.get()), "serial");
    X509_NAME* name = X509_get_subject_name(x);
    for (const auto& [field, value] : spec.subject) {
        const QByteArray v = value.toUtf8();
        checkSsl(X509_NAME_add_entry_by_txt(name, field.toLatin1().constData(), MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char*>(v.constData()),
                                            static_cast<int>(v.size()), -1, 0),
                 "subject");
    }
    // The issuer is the subject just built, which together with signing by its own key makes the
    // certificate self-signed.
    checkSsl(X509_set_issuer_name(x, name), "issuer");
    checkSsl(ASN1_TIME_set_string_X509(X509_getm_notBefore(x), spec.notBefore.toLatin1().constData()), "notBefore");
    checkSsl(ASN1_TIME_set_string_X509(X509_getm_notAfter(x), spec.notAfter.toLatin1().constData()), "notAfter");
    // The public key goes in before signing, because the signature covers the to-be-signed part
    // that contains it.
    checkSsl(X509_set_pubkey(x, t.key.get()), "pubkey");
    checkSsl(X509_sign(x, t.key.get(), digestFor(spec.alg)) > 0, "sign");
    // Encoded only after signing, so the DER includes the signature.
    t.der = ossl::toDer(x);
    t.keyPkcs8 = pkcs8Of(t.key.get());
    return t;
}

inline QByteArray certPem(const X509* cert)
{
    // Writes the PEM text into a memory BIO and returns that BIO's contents.
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), cert);
    return ossl::memContents(out.get());
}

inline QByteArray keyPem(EVP_PKEY* key)
{
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    // The null cipher and password arguments write the key unencrypted; opensslEncryptedKey uses
    // this as the plain input it encrypts.
    PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return ossl::memContents(out.get());
}

// Runs the openssl command with the GOST engine; its exit code and everything it printed.
struct OpensslRun {
    int exitCode = -1;
    QString output;
};

inline OpensslRun runOpensslCommand(const QStringList& args)
{
    QProcess p;
    // Merged channels put error and normal output into one stream, so output holds both.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // A process that never started also ends here, since waitForFinished returns false for it;
    // errorString then gives the reason.
    if (!p.waitForFinished(60000))
        return {-1, QStringLiteral("openssl did not run: ") + p.errorString()};
    // A crash is reported as -1, like a timeout, so callers that test exitCode != 0 treat both as
    // failure.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// `openssl cms -verify` of a detached DER signature over the text: the chain up to the CA
// of caFile when given, else without chain checks.
inline OpensslRun opensslVerify(const QByteArray& signature, const QByteArray& text, const QString& caFile = {})
{
    // The folder and both files are removed when the function returns, after openssl has finished
    // with them.
    QTemporaryDir dir;
    const QString sig = dir.filePath(QStringLiteral("sig.p7s")), data = dir.filePath(QStringLiteral("text.bin"));
    for (const auto& [path, bytes] : {std::pair{sig, signature}, std::pair{data, text}}) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {-1, QStringLiteral("cannot write ") + path};
    }
    // -noverify skips only the signer's certificate chain; the signature over the content is still
    // checked.
    const QStringList trust = caFile.isEmpty() ? QStringList{QStringLiteral("-noverify")}
                                               : QStringList{QStringLiteral("-CAfile"), caFile};
    // -binary passes the text byte for byte, without newline translation, so the digest matches
    // what was signed.
    return runOpensslCommand(QStringList{QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary")}
                             + trust
                             + QStringList{QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), sig,
                                           QStringLiteral("-content"), data, QStringLiteral("-engine"),
                                           QStringLiteral("gost"), QStringLiteral("-out"), QStringLiteral("/dev/null")});
}

inline QByteArray readAll(const QString& path)
{
    // Returns empty bytes for a missing or unreadable file; callers find out only when they parse
    // the result.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A user's certificate and key made by the openssl command with the GOST engine, issued by
// a CA of its own whose certificate is caFile.
struct OpensslChain {
    TestCert user;
    QString caFile;
    QString userKeyFile; // PEM, unencrypted
};

// keyAlg: an openssl -algorithm ("gost2012_256", "gost2012_512", "RSA"); caDigest: the
// digest option the CA signs with ("-md_gost12_512", "-sha384").
inline OpensslChain makeOpensslChain(const QTemporaryDir& dir, const QString& caAlg, const QString& userAlg,
                                     const QString& caDigest)
{
    const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    // Throws on any nonzero exit, so a failed step stops the chain before later steps read files
    // that were never made.
    const auto run = [](const QStringList& args) {
        const OpensslRun r = runOpensslCommand(args);
        if (r.exitCode != 0)
            throw std::runtime_error("openssl " + args.join(QLatin1Char(' ')).toStdString() + ": " + r.output.toStdString());
    };
    const auto genkey = [&](const QString& alg, const QString& out) {
        QStringList args{QStringLiteral("genpkey"), QStringLiteral("-engine"), QStringLiteral("gost"),
                         QStringLiteral("-algorithm"), alg, QStringLiteral("-out"), out};
        // Only algorithm names starting with gost get the paramset option.
        if (alg.startsWith(QLatin1String("gost")))
            args << QStringLiteral("-pkeyopt") << QStringLiteral("paramset:A");
        run(args);
    };
    OpensslChain chain;
    chain.caFile = path("ca.pem");
    chain.userKeyFile = path("user.key");
    // Order matters: the CA key, then its self-signed certificate, then the user key and request,
    // and last the user certificate signed by the CA with caDigest.
    genkey(caAlg, path("ca.key"));
    run({QStringLiteral("req"), QStringLiteral("-engine"), QStringLiteral("gost"), QStringLiteral("-x509"),
         QStringLiteral("-new"), QStringLiteral("-key"), path("ca.key"), caDigest, QStringLiteral("-subj"),
         QStringLiteral("/CN=Test CA"), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-out"),
         chain.caFile});
    genkey(userAlg, chain.userKeyFile);
    run({QStringLiteral("req"), QStringLiteral("-engine"), QStringLiteral("gost"), QStringLiteral("-new"),
         QStringLiteral("-key"), chain.userKeyFile, QStringLiteral("-subj"), QStringLiteral("/CN=Test User"),
         QStringLiteral("-out"), path("user.csr")});
    // The user certificate is written as DER for TestCert.der, while the CA certificate stays PEM
    // so it can be given to -CAfile.
    run({QStringLiteral("x509"), QStringLiteral("-engine"), QStringLiteral("gost"), QStringLiteral("-req"),
         QStringLiteral("-in"), path("user.csr"), QStringLiteral("-CA"), chain.caFile, QStringLiteral("-CAkey"),
         path("ca.key"), QStringLiteral("-set_serial"), QStringLiteral("0x1F2E3D"), caDigest,
         QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-outform"), QStringLiteral("DER"),
         QStringLiteral("-out"), path("user.cer")});
    // The files are read back into the same TestCert shape that makeCert returns. The checks
    // follow both reads, and each failure throws with its own label.
    chain.user.der = readAll(path("user.cer"));
    chain.user.cert = ossl::certificateFromDer(chain.user.der);
    const QByteArray keyBytes = readAll(chain.userKeyFile);
    ossl::BioPtr in = ossl::memReader(keyBytes);
    chain.user.key.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    checkSsl(chain.user.cert != nullptr, "openssl chain: user certificate");
    checkSsl(chain.user.key != nullptr, "openssl chain: user key");
    chain.user.keyPkcs8 = pkcs8Of(chain.user.key.get());
    return chain;
}

// The key as `openssl pkcs8 -topk8 -v2 aes-256-cbc` encrypts it with the password (PEM,
// or DER when asked).
inline QByteArray opensslEncryptedKey(const QTemporaryDir& dir, EVP_PKEY* key, const QString& password,
                                      bool der = false)
{
    const QString in = dir.filePath(QStringLiteral("plain.pem")), out = dir.filePath(QStringLiteral("encrypted.p8"));
    {
        QFile f(in);
        const QByteArray pem = keyPem(key);
        if (!f.open(QIODevice::WriteOnly) || f.write(pem) != pem.size())
            return {};
    }
    // -v2 aes-256-cbc selects PKCS#5 v2 encryption with AES-256-CBC; the password goes in the
    // argument list after pass:.
    const OpensslRun r = runOpensslCommand(
        {QStringLiteral("pkcs8"), QStringLiteral("-engine"), QStringLiteral("gost"), QStringLiteral("-topk8"),
         QStringLiteral("-v2"), QStringLiteral("aes-256-cbc"), QStringLiteral("-in"), in, QStringLiteral("-outform"),
         der ? QStringLiteral("DER") : QStringLiteral("PEM"), QStringLiteral("-passout"),
         QStringLiteral("pass:") + password, QStringLiteral("-out"), out});
    // The plain key is removed as soon as the command ends, whether or not it succeeded.
    QFile::remove(in);
    if (r.exitCode != 0)
        throw std::runtime_error("openssl pkcs8: " + r.output.toStdString());
    // Returns PEM text or DER bytes, as der asked. The output file stays in dir, which the caller
    // owns.
    return readAll(out);
}

// The structure of a DER CMS message as `openssl cms -cmsout -print` shows it.
inline QString opensslPrintCms(const QByteArray& signature)
{
    QTemporaryDir dir;
    const QString sig = dir.filePath(QStringLiteral("sig.p7s"));
    QFile f(sig);
    if (!f.open(QIODevice::WriteOnly) || f.write(signature) != signature.size())
        return {};
    // Closed before openssl runs, so the written bytes are on disk when it reads them.
    f.close();
    // Only the printed text is returned. A failed run is not reported separately, so the text then
    // holds openssl's error output.
    return runOpensslCommand({QStringLiteral("cms"), QStringLiteral("-cmsout"), QStringLiteral("-print"),
                       QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), sig,
                       QStringLiteral("-engine"), QStringLiteral("gost")})
        .output;
}

} // namespace nirt::test
