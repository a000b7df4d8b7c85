/*
 * Checks personal signing (SignCurrentDocument) and organisation release (SendToNIRT) against
 * certificates that are unreadable, missing from the store or outside their validity period. Each
 * case must give its exact message and store nothing. Certificates of foreign kinds that are in
 * the store with their key must sign, and the result must verify. install adds a certificate to
 * the test store and hands back its DER for pSERT.
 */
#include "MessageOf.h"
#include "SigningFixture.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"

#include <openssl/x509v3.h>

using namespace nirt::test;

namespace {

class BadCertTest : public SigningFixture {
protected:
    // Puts the certificate with its key into the store and makes it IVANOVA's and the chief's.
    QByteArray install(TestCert t)
    {
        // Opens the store under storeRoot and adds the certificate together with its unencrypted
        // key. The DER is returned because pSERT is what the user is set to sign with.
        nirt::CertStore::open(storeRoot.path()).addWithPlainKey(t.cert.get(), t.key.get());
        return t.der;
    }
    // Any SIGNS row with text or a timestamp counts as signed; the count comes back as text.
    QString signedRows() { return db.scalar(QStringLiteral("select count(*) from SIGNS where TEXT is not null or TS_SIGN is not null")); }
    QString releasedRows()
    {
        return db.scalar(QStringLiteral("select count(*) from EMD where TS_PERS_SIGN is not null or TS_MO_SIGN is not null"));
    }
};

// A certificate authority's own certificate: basic constraints CA and only certificate signing.
TestCert caCertificate()
{
    // The certificate is made first and then given the CA extensions.
    TestCert t = makeCert({KeyAlg::Gost256, {{"CN", "Удостоверяющий центр"}}, QByteArray::fromHex("0C")});
    X509* x = t.cert.get();
    for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                     std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"}}) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The certificate serves as both issuer and subject, since it is self-signed.
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        std::unique_ptr<X509_EXTENSION, nirt::ossl::Deleter<X509_EXTENSION, X509_EXTENSION_free>> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
        // Fails when the extension cannot be built from its text or cannot be added.
        checkSsl(ext && X509_add_ext(x, ext.get(), -1), "extension");
    }
    // The certificate is signed again because the extensions were added after makeCert signed it;
    // the DER is then rebuilt from the changed certificate.
    checkSsl(X509_sign(x, t.key.get(), digestFor(KeyAlg::Gost256)) > 0, "sign");
    t.der = nirt::ossl::toDer(x);
    return t;
}

} // namespace

TEST_F(BadCertTest, AWrongCertificateShowsItsMessageAndSignsNothing)
{
    const TestCert plain = makeCert({KeyAlg::Gost256, {{"CN", "Нет в хранилище"}}, QByteArray::fromHex("0A")});
    const struct {
        const char* what;
        QByteArray sert;
        std::string message; // "<any>": whatever the signing library says, as long as nothing is stored
    } cases[] = {
        {"truncated DER", plain.der.left(plain.der.size() - 3), "Не удалось загрузить сертификат!"},
        {"PEM text", certPem(plain.cert.get()), "Не удалось загрузить сертификат!"},
        {"random blob", QByteArray(200, '\xA5'), "Не удалось загрузить сертификат!"},
        {"not in the store", plain.der, "Сертификат не найден в личном хранилище ключей!"},
        {"expired",
         install(makeCert({KeyAlg::Gost256, {{"CN", "Истек"}}, QByteArray::fromHex("0E"), "20100101000000Z",
                           "20111231235959Z"})),
         "Срок действия сертификата ЭП (с 01.01.2010 по 31.12.2011 23:59:59) уже истек!"},
        {"not yet valid",
         install(makeCert({KeyAlg::Gost256, {{"CN", "Будущий"}}, QByteArray::fromHex("0F"), "20900101000000Z",
                           "20991231235959Z"})),
         "Срок действия сертификата ЭП (с 01.01.2090 по 31.12.2099 23:59:59) еще не наступил!"},
    };
    addDocument(QStringLiteral("D"), {QStringLiteral("U1")});
    addDocument(QStringLiteral("R"), {});
    // Both requests are kept so each case can show they were left untouched.
    const QByteArray xmlD = storedXml(QStringLiteral("D")), xmlR = storedXml(QStringLiteral("R"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        loginAs(QStringLiteral("IVANOVA"));
        pSERT = c.sert;
        // A list that holds only D, with D current, so the personal signing works on D alone.
        ListOf list;
        list.ids = {QStringLiteral("D")};
        list.current = QStringLiteral("D");
        EXPECT_EQ(messageOf([&] { SignCurrentDocument(list); }), c.message);

        loginAs(QStringLiteral("GLAVVRACH"));
        pSERT = c.sert;
        EXPECT_EQ(SendToNIRT(QStringLiteral("R")).toStdString(), c.message);

        // The checks run after every case, so anything stored by an earlier case would also show
        // up here.
        EXPECT_EQ(signedRows(), QStringLiteral("0"));
        EXPECT_EQ(releasedRows(), QStringLiteral("0"));
        EXPECT_EQ(storedXml(QStringLiteral("D")), xmlD);
        EXPECT_EQ(storedXml(QStringLiteral("R")), xmlR);
    }
}

TEST_F(BadCertTest, ForeignKindsOfCertificateInTheStore)
{
    // What the store holds with its key signs, whole and verifiable; the registry judges the kind of key.
    const struct {
        const char* what;
        QByteArray sert;
    } cases[] = {
        {"RSA key", install(makeCert({KeyAlg::Rsa, {{"CN", "RSA"}}, QByteArray::fromHex("0B")}))},
        {"authority certificate", install(caCertificate())},
        {"serial of 41 bytes",
         install(makeCert({KeyAlg::Gost256, {{"CN", "Номер"}}, QByteArray::fromHex("7F") + QByteArray(40, '\x11')}))},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own document, K1 to K3, so one case's signature cannot hide
        // another's.
        const QString id = QStringLiteral("K%1").arg(++n);
        addDocument(id, {QStringLiteral("U1")});
        loginAs(QStringLiteral("IVANOVA"));
        pSERT = c.sert;
        ListOf list;
        list.ids = {id};
        list.current = id;
        EXPECT_EQ(messageOf([&] { SignCurrentDocument(list); }), "<no error>");
        EXPECT_TRUE(isSigned(id, QStringLiteral("U1")));
        // The stored request must verify against the document's text, not merely be written.
        EXPECT_EQ(verifyRequest(storedXml(id), documentText(id)), 1);
    }
}
