#include "MessageOf.h"
#include "SigningFixture.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"

using namespace nirt::test;

namespace {

const QStringList kSlot = {QStringLiteral("label=main"), QStringLiteral("pin=12345678")};

// Users sign with a token certificate: pSERT is its number.
class TokenSigningTest : public SigningFixture {
protected:
    TokenFolder token;
    const TokenCert& cert = tokenCert(1);

    TokenSigningTest() { token.addSlot(QStringLiteral("a"), kSlot, {&cert}); }

    // The user's registered certificate is the token's, as the login then takes it.
    void loginWithToken(const QString& user, const QString& number)
    {
        db.exec(QStringLiteral("update S_USER set SERT=? where NAME=?"), {number.toLatin1(), user});
        loginAs(user);
        pSERT = number.toLatin1();
    }
    int pinPrompts() const
    {
        int n = 0;
        for (const auto& s : ui.shown)
            n += s.kind == QLatin1String("input") ? 1 : 0;
        return n;
    }
};

} // namespace

TEST_F(TokenSigningTest, ThePinIsAskedOnceForARunAndTheRequestCarriesTheTokenSignatures)
{
    ASSERT_LE(cert.serialText.size(), 70);
    const QStringList ids = {QStringLiteral("T1"), QStringLiteral("T2"), QStringLiteral("T3")};
    for (const QString& id : ids)
        addDocument(id, {QStringLiteral("U1")});
    loginWithToken(QStringLiteral("IVANOVA"), cert.serialText);
    ui.inputs.push_back(QStringLiteral("12345678"));
    ListOf list;
    list.ids = ids;
    list.current = QStringLiteral("T2");
    CountingProgress progress;
    SignAllListed(list, progress);
    EXPECT_EQ(pinPrompts(), 1);
    for (const QString& id : ids) {
        EXPECT_TRUE(isSigned(id, QStringLiteral("U1"))) << id.toStdString();
        EXPECT_EQ(verifyRequest(storedXml(id), documentText(id)), 1) << id.toStdString();
    }

    // The organisation's signature from the same token: the certificate names the OGRN.
    loginWithToken(QStringLiteral("GLAVVRACH"), cert.serialText);
    ui.inputs.push_back(QStringLiteral("12345678"));
    ReleaseAllListed(list, progress);
    EXPECT_EQ(pinPrompts(), 2);
    for (const QString& id : ids)
        EXPECT_EQ(verifyRequest(storedXml(id), documentText(id)), 2) << id.toStdString();
}

TEST_F(TokenSigningTest, ACancelledPinEndsSilentlyWithNothingStored)
{
    addDocument(QStringLiteral("T1"), {QStringLiteral("U1")});
    addDocument(QStringLiteral("T2"), {QStringLiteral("U1")});
    loginWithToken(QStringLiteral("IVANOVA"), cert.serialText);
    ListOf list;
    list.ids = {QStringLiteral("T1"), QStringLiteral("T2")};
    list.current = QStringLiteral("T1");
    CountingProgress progress;
    SignAllListed(list, progress); // no PIN given: the prompt is cancelled
    EXPECT_EQ(pinPrompts(), 1);
    EXPECT_TRUE(ui.messages().isEmpty());
    EXPECT_FALSE(isSigned(QStringLiteral("T1"), QStringLiteral("U1")));
    EXPECT_FALSE(isSigned(QStringLiteral("T2"), QStringLiteral("U1")));
    EXPECT_TRUE(list.reopened.isEmpty()); // asked before the run: the list was never left

    // A real signature of her store certificate, registered for her again: the release checks it.
    db.exec(QStringLiteral("update S_USER set SERT=? where NAME='IVANOVA'"), {certs.value(QStringLiteral("IVANOVA"))});
    loginAs(QStringLiteral("IVANOVA"));
    db.exec(QStringLiteral("update SIGNS set TS_SIGN=current_timestamp, TEXT=? where SIGNER_ID='U1' and EMDID='T1'"),
            {SignDocumentText(documentText(QStringLiteral("T1")))});
    loginWithToken(QStringLiteral("GLAVVRACH"), cert.serialText);
    EXPECT_EQ(SendToNIRT(QStringLiteral("T1")), QStringLiteral("Подпись не произведена!"));
    EXPECT_TRUE(column(QStringLiteral("T1"), "TS_MO_SIGN").isEmpty());
}

TEST_F(TokenSigningTest, AnExpiredTokenCertificateIsRefusedBeforeSigning)
{
    CertSpec spec;
    spec.serial = QByteArray::fromHex("3a0102030405060708090a0b0c0d0e0f");
    spec.notAfter = QStringLiteral("20210101000000Z");
    TestCert expired = makeCert(spec);
    QTemporaryDir dir;
    QFile der(dir.filePath(QStringLiteral("e.der"))), key(dir.filePath(QStringLiteral("e.key")));
    ASSERT_TRUE(der.open(QIODevice::WriteOnly) && key.open(QIODevice::WriteOnly));
    der.write(expired.der);
    key.write(expired.keyPkcs8);
    der.close();
    key.close();
    const TokenCert t{der.fileName(), key.fileName(), QString::fromLatin1(spec.serial.toHex(':'))};
    token.addSlot(QStringLiteral("b"), kSlot, {&t});

    addDocument(QStringLiteral("T1"), {QStringLiteral("U1")});
    loginWithToken(QStringLiteral("IVANOVA"), t.serialText);
    ui.inputs.push_back(QStringLiteral("12345678"));
    ListOf list;
    list.ids = {QStringLiteral("T1")};
    list.current = QStringLiteral("T1");
    EXPECT_NE(messageOf([&] { SignCurrentDocument(list); }), "<no error>");
    EXPECT_EQ(pinPrompts(), 0);
    EXPECT_FALSE(isSigned(QStringLiteral("T1"), QStringLiteral("U1")));
}
