/*
 * Exercises the helpers that judge a user's certificate reference. These tell its form by length,
 * read the registration number and the Not After time out of certificate info text, check expiry
 * through the token, and check the right to sign for the organisation. Not After text is converted
 * by the database server, so those tests need a TestDatabase. Token tests build their own
 * certificates in a temporary folder laid out like the token fixture's and register them in a slot
 * through TokenFolder. The organisation checks read the globals pSERT and pSIGN_ORGANIZATION,
 * which a fixture saves and restores around each test.
 */
#include "signature/UserSert.h"

#include "TestCerts.h"
#include "TestDatabase.h"
#include "TokenFixture.h"
#include "app/Session.h"
#include "signature/Pkcs11.h"
#include "store/DbError.h"

#include <QTemporaryDir>
#include "MessageOf.h"

#include <gtest/gtest.h>

using namespace nirt;
using namespace nirt::test;

namespace {


// A certificate made here, laid out as the token fixture lays out its own.
class OwnTokenCerts {
public:
    // Files are named by the running count, giving 0.der and 0.key, then 1.der and 1.key. The
    // returned reference stays valid as more are added because each TokenCert lives in its own
    // unique_ptr.
    const TokenCert& add(const CertSpec& spec)
    {
        TestCert t = makeCert(spec);
        const QString base = dir_.filePath(QString::number(made_.size()));
        for (const auto& [suffix, bytes] : {std::pair{".der", t.der}, std::pair{".key", t.keyPkcs8}}) {
            QFile f(base + QLatin1String(suffix));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
                throw std::runtime_error("cannot write a token certificate");
        }
        made_.push_back(std::make_unique<TokenCert>(
            TokenCert{base + QStringLiteral(".der"), base + QStringLiteral(".key"),
                      QString::fromLatin1(spec.serial.toHex(':'))}));
        return *made_.back();
    }

private:
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<TokenCert>> made_;
};

// Tests that need more than one certificate change the first byte to get distinct serials.
const QByteArray kSerial16 = QByteArray::fromHex("2a0102030405060708090a0b0c0d0e0f");
const QStringList kSlot = {QStringLiteral("label=main"), QStringLiteral("pin=12345678")};

TEST(UserCertReference, FormIsToldByLengthAlone)
{
    const struct {
        qsizetype length;
        SertForm form;
    } cases[] = {{0, SertForm::None}, {1, SertForm::Token}, {70, SertForm::Token}, {71, SertForm::Store}};
    for (const auto& c : cases)
        EXPECT_EQ(SertFormOf(QByteArray(c.length, 'A')), c.form) << c.length;
}

TEST(UserCertOrgNumber, SubjectMustNameTheRegistrationNumber)
{
    const std::string none = "Невозможно подписать документ подписью организации, так как в вашем сертификате не "
                             "найден ОГРН организации!";
    const struct {
        const char* info;
        std::string result; // the number found, or the message
    } cases[] = {
        {"Certificate:\n        Subject: C=RU, O=ГБУЗ, CN=Иванов, OGRN=1027700132195\n        Subject Public Key Info:\n",
         "1027700132195"},
        {"Subject: C=RU, 1.2.643.100.1=1027700132195, CN=Иванов", "1027700132195"},
        {"Subject: OGRN= 1027700132195 ,CN=x\r\n", "1027700132195"},
        {"Subject: C=RU, OGRN=, CN=Иванов", none},
        {"Subject: C=RU, OGRN=   , 1.2.643.100.1=1027700132195", none}, // "OGRN=" is looked at first
        {"Subject: C=RU, CN=Иванов\n  OGRN=1027700132195", none},      // only the subject's own line
        {"Subject: C=RU, OGRNIP=304500116000157", none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] {
                      const QString n = OrgNumberFromInfo(QString::fromUtf8(c.info));
                      // Throwing the returned number lets both outcomes, a number or an error
                      // message, come out of messageOf as one string to compare.
                      throw Error(n);
                  }),
                  c.result)
            << c.info;

    const QString noSubject = QStringLiteral("Issuer: OGRN=1027700132195\n");
    // When there is no Subject section, the message ends with the whole info text after a CRLF.
    EXPECT_EQ(messageOf([&] { OrgNumberFromInfo(noSubject); }),
              "В сертификате не найдена секция \"Subject\"!\r\n" + noSubject.toStdString());
}

class UserCertDbTest : public ::testing::Test {
protected:
    TestDatabase db;
};

TEST_F(UserCertDbTest, NotAfterIsConvertedByTheServer)
{
    const QDateTime dec31(QDate(2025, 12, 31), QTime(23, 59, 59));
    const QDateTime mar5(QDate(2031, 3, 5), QTime(7, 8, 9));
    const struct {
        const char* info;
        QDateTime expected;
    } cases[] = {
        {"            Not Before: Jan  1 00:00:00 2024 GMT\n            Not After : Dec 31 23:59:59 2025 GMT\n"
         "        Subject: CN=x\n",
         dec31},
        {"Not After : Mar  5 07:08:09 2031 GMT", mar5}, // a one-digit day with two blanks
        {"Not After : Mar 5 07:08:09 2031 GMT", mar5},
        {"Not After :   Mar 5 07:08:09 2031", mar5}, // no "GMT"
    };
    for (const auto& c : cases)
        EXPECT_EQ(SertNotAfterFromInfo(QStringLiteral("1a:2b"), QString::fromLatin1(c.info)), c.expected) << c.info;
}

TEST_F(UserCertDbTest, NotAfterFailures)
{
    // Empty info means the certificate was not found. A "Not After" without the " : " form counts
    // as a missing section, and blanks up to "GMT" count as an empty one.
    EXPECT_EQ(messageOf([&] { SertNotAfterFromInfo(QStringLiteral("1a:2b"), QString()); }),
              "Сертификат \"1a:2b\" не найден!");
    EXPECT_EQ(messageOf([&] { SertNotAfterFromInfo(QStringLiteral("1a"), QStringLiteral("Not After: Dec 31")); }),
              "В сертификате не найдена секция \"Not After\"!");
    EXPECT_EQ(messageOf([&] { SertNotAfterFromInfo(QStringLiteral("1a"), QStringLiteral("Not After :   GMT\n")); }),
              "В вашем сертификате пустая секция \"Not After\"!");
    // A text the server cannot read fails with the server's error.
    EXPECT_THROW(SertNotAfterFromInfo(QStringLiteral("1a"), QStringLiteral("Not After : Dec 31 23:59:59 2025' GMT")),
                 store::DbError);
    EXPECT_THROW(SertNotAfterFromInfo(QStringLiteral("1a"), QStringLiteral("Not After : Foo 31 25:00:00 2025 GMT")),
                 store::DbError);
}

TEST_F(UserCertDbTest, TokenCertificateExpiryAndCheck)
{
    OwnTokenCerts own;
    const TokenCert& valid = own.add({KeyAlg::Gost256, {{"CN", "Действующий"}}, kSerial16, "20240101000000Z",
                                      "20990704050607Z"});
    QByteArray expiredSerial = kSerial16;
    // Changing one byte gives the second certificate a serial distinct from the first.
    expiredSerial[0] = 0x2b;
    const TokenCert& expired = own.add({KeyAlg::Gost256, {{"CN", "Истекший"}}, expiredSerial, "20200101000000Z",
                                        "20210203040506Z"});
    TokenFolder token;
    token.addSlot(QStringLiteral("a"), kSlot, {&valid, &expired});

    EXPECT_EQ(GetSertNotAfter(valid.serialText), QDateTime(QDate(2099, 7, 4), QTime(5, 6, 7)));
    // messageOf yields "<no error>" when the call throws nothing.
    EXPECT_EQ(messageOf([&] { CheckSertNotAfter(valid.serialText); }), "<no error>");
    EXPECT_EQ(messageOf([&] { CheckSertNotAfter(expired.serialText); }),
              "Срок действия вашего сертификата (" + expired.serialText.toStdString() + ") истек!");
    // A serial that no slot holds gives the not-found message.
    EXPECT_EQ(messageOf([&] { CheckSertNotAfter(QStringLiteral("00:11")); }), "Сертификат \"00:11\" не найден!");
    EXPECT_FALSE(tokenLibraryLoaded());
}

class OrgSertTest : public ::testing::Test {
protected:
    // Tests assign the globals directly, so the fixture keeps their values and puts them back on
    // destruction.
    OrgSertTest() : sert(pSERT), flag(pSIGN_ORGANIZATION) {}
    ~OrgSertTest() override
    {
        pSERT = sert;
        pSIGN_ORGANIZATION = flag;
    }
    QByteArray sert;
    QString flag;
};

TEST_F(OrgSertTest, RightAndReferenceAreCheckedBeforeTheToken)
{
    // No token folder: a token call would fail with the token's own message.
    pSERT.clear();
    pSIGN_ORGANIZATION = QStringLiteral("+");
    EXPECT_EQ(messageOf(CheckOrgSertificate), "Для этого пользователя не указан сертификат!");
    pSERT = "1a:2b";
    // Only "+" grants the right; "-", an empty flag and "plus" are all refused before any token is
    // used.
    for (const char* flagValue : {"-", "", "plus"}) {
        pSIGN_ORGANIZATION = QString::fromLatin1(flagValue);
        EXPECT_EQ(messageOf(CheckOrgSertificate), "У вас нет прав на подпись ЭП организации и отправку в НИРТ!");
    }
    EXPECT_FALSE(tokenLibraryLoaded());
}

TEST_F(OrgSertTest, TokenCertificateMustNameTheNumber)
{
    OwnTokenCerts own;
    const TokenCert& withNumber = own.add(
        {KeyAlg::Gost256, {{"C", "RU"}, {"O", "ГБУЗ Больница"}, {"CN", "Иванов"}, {"OGRN", "1027700132195"}}, kSerial16});
    QByteArray otherSerial = kSerial16;
    otherSerial[0] = 0x2c;
    const TokenCert& without = own.add({KeyAlg::Gost256, {{"C", "RU"}, {"CN", "Петров"}}, otherSerial});
    TokenFolder token;
    token.addSlot(QStringLiteral("a"), kSlot, {&withNumber, &without});
    pSIGN_ORGANIZATION = QStringLiteral("+");

    // The reference is the certificate's serial text; the check must find that certificate on the
    // token and its subject must name the registration number.
    pSERT = withNumber.serialText.toLatin1();
    EXPECT_EQ(messageOf(CheckOrgSertificate), "<no error>");
    pSERT = without.serialText.toLatin1();
    EXPECT_EQ(messageOf(CheckOrgSertificate), "Невозможно подписать документ подписью организации, так как в вашем "
                                              "сертификате не найден ОГРН организации!");
    // A reference that matches no certificate on the token gets its own message, naming that
    // reference.
    pSERT = "00:11:22";
    EXPECT_EQ(messageOf(CheckOrgSertificate), "Ключ с сертификатом 00:11:22 не найден!");
}

} // namespace
