/*
 * Builds the demo's certificates with OpenSSL and the GOST engine. make creates a fresh GOST key
 * and a version 3 certificate with a random serial. It fills a subject from a Person, adds
 * authority or end-entity extensions, and signs with either its own key or the issuer's.
 * DemoAuthority makes its self-signed certificate once, in its constructor, and keeps it in own_;
 * issue passes own_ to make as the issuer of each user certificate. Each OpenSSL step goes through
 * check, which turns a failure into an Error naming the step.
 */
#include "DemoKeys.h"

#include "platform/Error.h"
#include "platform/GostEngine.h"

#include <QStringList>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace demo {

namespace {

using nirt::Error;

// The step label tells which call failed, and the message also carries the text from
// nirt::ossl::takeErrors.
void check(bool ok, const char* step)
{
    if (!ok)
        throw Error(QStringLiteral("Не удалось выпустить демонстрационный сертификат (%1): %2")
                        .arg(QString::fromLatin1(step), nirt::ossl::takeErrors()));
}

nirt::ossl::PkeyPtr gostKey()
{
    // Loaded before the context is made, because the context asks for the GOST R 34.10-2012 key
    // type by its NID.
    nirt::loadGostEngine();
    nirt::ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, nullptr));
    check(ctx && EVP_PKEY_keygen_init(ctx.get()) > 0, "keygen");
    check(EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "A") > 0, "paramset");
    EVP_PKEY* raw = nullptr;
    check(EVP_PKEY_keygen(ctx.get(), &raw) > 0, "keygen");
    return nirt::ossl::PkeyPtr(raw);
}

// 16 random bytes, positive and without a leading zero, so that every form of the number
// (the token's text, the store's serial) has the same 16 pairs.
QByteArray randomSerial()
{
    QByteArray serial(16, Qt::Uninitialized);
    check(RAND_bytes(reinterpret_cast<unsigned char*>(serial.data()), static_cast<int>(serial.size())) == 1, "serial");
    // Masking with 0x6f clears the top bit, so the number is positive. Setting 0x10 makes the
    // first byte nonzero, so the serial keeps all 16 hex pairs. For example, 0xff becomes 0x7f and
    // 0x00 becomes 0x10.
    serial[0] = static_cast<char>((serial[0] & 0x6f) | 0x10);
    return serial;
}

void addName(X509_NAME* name, const char* field, const QString& value)
{
    if (value.isEmpty())
        return;
    const QByteArray v = value.toUtf8();
    check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(v.constData()),
                                     static_cast<int>(v.size()), -1, 0) == 1,
          field);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, nirt::ossl::Deleter<X509_EXTENSION, X509_EXTENSION_free>> ext(
        X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

DemoCertificate make(const Person& person, bool authority, const DemoCertificate* issuer)
{
    DemoCertificate c;
    c.key = gostKey();
    c.cert.reset(X509_new());
    X509* x = c.cert.get();
    // Version value 2 is X.509 v3, which the extensions added below require.
    check(x && X509_set_version(x, 2) == 1, "version");

    const QByteArray serial = randomSerial();
    std::unique_ptr<BIGNUM, nirt::ossl::Deleter<BIGNUM, BN_free>> bn(BN_bin2bn(
        reinterpret_cast<const unsigned char*>(serial.constData()), static_cast<int>(serial.size()), nullptr));
    check(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x)), "serial");
    // toHex(':') gives lower-case pairs joined by colons, so 16 bytes give 47 characters.
    c.serialText = QString::fromLatin1(serial.toHex(':'));

    X509_NAME* subject = X509_get_subject_name(x);
    addName(subject, "C", QStringLiteral("RU"));
    addName(subject, "O", person.organisation);
    addName(subject, "title", person.position);
    addName(subject, "SN", person.surname);
    // trimmed drops the joining space when the name or the patronymic is empty.
    addName(subject, "GN", (person.name + QLatin1Char(' ') + person.patronymic).trimmed());
    const QString fullName = QStringList{person.surname, person.name, person.patronymic}.join(QLatin1Char(' ')).trimmed();
    // The authority's Person has no name parts, so its CN falls back to the organisation.
    addName(subject, "CN", fullName.isEmpty() ? person.organisation : fullName);
    addName(subject, "OGRN", person.ogrn);
    // With no issuer the certificate is self-signed: its issuer name here, and its signing key
    // below, are its own.
    X509* signer = issuer ? issuer->cert.get() : x;
    check(X509_set_issuer_name(x, X509_get_subject_name(signer)) == 1, "issuer");

    const qint64 day = 24 * 3600;
    // Valid since before the demo's oldest signature, which is dated days back.
    check(X509_gmtime_adj(X509_getm_notBefore(x), -90 * day) != nullptr, "notBefore");
    // 729 days ahead of the moment of issue.
    check(X509_gmtime_adj(X509_getm_notAfter(x), 729 * day) != nullptr, "notAfter");
    check(X509_set_pubkey(x, c.key.get()) == 1, "pubkey");

    // The authority flag picks CA:TRUE with certificate and CRL signing, or CA:FALSE with
    // signature and non-repudiation usage.
    addExtension(x, signer, NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(x, signer, NID_key_usage,
                 authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,nonRepudiation");
    addExtension(x, signer, NID_subject_key_identifier, "hash");
    // Added only to issued certificates, since it takes its key id from the issuer set in the
    // extension context.
    if (issuer)
        addExtension(x, signer, NID_authority_key_identifier, "keyid:always");

    EVP_PKEY* signingKey = issuer ? issuer->key.get() : c.key.get();
    check(X509_sign(x, signingKey, EVP_get_digestbynid(NID_id_GostR3411_2012_256)) > 0, "sign");
    c.der = nirt::ossl::toDer(x);
    return c;
}

} // namespace

// Only the organisation is set in this Person. authority=true and a null issuer give a self-signed
// certificate that can sign others.
DemoAuthority::DemoAuthority()
    : own_(make({{}, {}, {}, {}, QStringLiteral("Демонстрационный удостоверяющий центр"), {}}, true, nullptr))
{
}

DemoCertificate DemoAuthority::issue(const Person& person) const { return make(person, false, &own_); }

} // namespace demo
