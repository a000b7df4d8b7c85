/*
 * Signs and verifies PKCS#7 data with GOST 2012 certificates kept in a store folder that
 * NIRT_CERTSTORE_DIR points to. Each signature is checked both by openssl and by VerifyPKCS7. The
 * tests also pin the exact text of each failure, caught by messageOf, and whether that failure was
 * also shown in a box recorded by ScriptedUi. The CryptTest fixture gives every test a fresh
 * temporary store. CryptPasswordTest adds keys encrypted with a password, whose remembered
 * passwords live in the shared pKeyPasswords map. The file ends with the grouping of certificate
 * serial numbers.
 */
#include "signature/Crypt.h"

#include "TestCerts.h"
#include "platform/ScriptedUi.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include "MessageOf.h"

#include <gtest/gtest.h>

using namespace nirt;
using namespace nirt::test;

namespace {

class CryptTest : public ::testing::Test {
protected:
    // root is a member, so it is already built when the body runs, and the variable points to it
    // before any test opens the store.
    CryptTest() { qputenv("NIRT_CERTSTORE_DIR", root.path().toUtf8()); }
    // Unset so that later tests in the same process do not find a path to a directory that root
    // has already removed.
    ~CryptTest() override { qunsetenv("NIRT_CERTSTORE_DIR"); }

    // Opens a new store handle on each call; nothing is cached between the calls.
    CertStore store() const { return CertStore::open(root.path()); }
    // A certificate in "MY" with its key (or without); returns the certificate.
    TestCert installed(CertSpec spec = {}, bool withKey = true)
    {
        TestCert t = makeCert(spec);
        // A certificate added without its key is still found in "MY", which the failure tests use
        // to reach the missing-key message.
        if (withKey)
            store().addWithPlainKey(t.cert.get(), t.key.get());
        else
            store().add(t.cert.get());
        return t;
    }

    QTemporaryDir root;
    ScriptedUi ui;
};

// Runs the same test once for each KeyAlg listed in INSTANTIATE_TEST_SUITE_P below.
class CryptGostTest : public CryptTest, public ::testing::WithParamInterface<KeyAlg> {};

TEST_P(CryptGostTest, SignatureVerifiesWithOpensslAndVerifyPKCS7)
{
    TestCert t = installed({GetParam()});
    const QByteArray text = QByteArray("<ClinicalDocument>Текст ЭМД</ClinicalDocument>\r\n");

    const QByteArray s1 = SignPKCS7(text, t.der);
    // The same text is signed twice, and the loop requires each signature to verify on its own.
    const QByteArray s2 = SignPKCS7(text, t.der);
    for (const QByteArray& sig : {s1, s2}) {
        const OpensslRun run = opensslVerify(sig, text);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_TRUE(VerifyPKCS7(text, sig));
    }

    QByteArray changed = text;
    // The last three bytes are '>', '\r', '\n', so this turns the closing '>' of the tag into 'x'.
    changed[changed.size() - 3] = 'x';
    EXPECT_FALSE(VerifyPKCS7(changed, s1));
    EXPECT_NE(opensslVerify(s1, changed).exitCode, 0);
    // Signing and verifying that succeed or fail normally show no box.
    EXPECT_TRUE(ui.shown.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Gost2012, CryptGostTest, ::testing::Values(KeyAlg::Gost256, KeyAlg::Gost512));

TEST_F(CryptTest, EmptyTextIsSignedLikeAnyOther)
{
    TestCert t = installed();
    const QByteArray sig = SignPKCS7(QByteArray(), t.der);
    EXPECT_EQ(opensslVerify(sig, QByteArray()).exitCode, 0);
    EXPECT_TRUE(VerifyPKCS7(QByteArray(), sig));
    // A single space differs from the empty text, so the signature must not verify against it.
    EXPECT_FALSE(VerifyPKCS7(QByteArray(" "), sig));
}

TEST_F(CryptTest, CertificateBytesThatCannotSignGiveTheirMessages)
{
    TestCert inStore = installed();
    TestCert keyless = installed({KeyAlg::Gost256, {{"CN", "Без ключа"}}}, false);
    TestCert absent = makeCert({KeyAlg::Gost256, {{"CN", "Нет в хранилище"}}});
    const std::string loadFailed = "Не удалось загрузить сертификат!";

    const struct {
        const char* name;
        // The certificate bytes passed to SignPKCS7; only raw DER of a stored certificate gets
        // past loading.
        QByteArray sert;
        std::string message;
    } cases[] = {
        {"empty", QByteArray(), std::string("В функцию не передан файл сертификата!")},
        {"base64", inStore.der.toBase64(), loadFailed},
        {"pem", certPem(inStore.cert.get()), loadFailed},
        {"truncated", inStore.der.left(inStore.der.size() - 1), loadFailed},
        {"random", QByteArray::fromHex("5f1e22c4a9000102ffee"), loadFailed},
        {"not in store", absent.der, std::string("Сертификат не найден в личном хранилище ключей!")},
        {"no key", keyless.der,
         std::string("Ошибка первого вызова CertGetCertificateContextProperty:\r\n"
                        "Не найден закрытый ключ для сертификата!")},
    };
    // messageOf runs the call and returns the message it raised ("<no error>" when nothing is
    // raised, as the bounds test below shows).
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] { SignPKCS7("text", c.sert); }), c.message) << c.name;
    // Every one of these failures is raised without a box.
    EXPECT_TRUE(ui.shown.isEmpty());
}

TEST_F(CryptTest, ValidityIsCheckedBeforeTheKeyWithBothBoundsInTheMessage)
{
    // Neither has a key: the validity message comes before the key is looked for.
    TestCert expired = installed({KeyAlg::Gost256, {{"CN", "Истек"}}, QByteArray::fromHex("01"),
                                  "20200101000000Z", "20211231235959Z"},
                                 false);
    // The printed bounds drop the time at midnight: "20200101000000Z" prints as 01.01.2020, while
    // "20211231235959Z" keeps 23:59:59.
    TestCert future = installed({KeyAlg::Gost256, {{"CN", "Будущий"}}, QByteArray::fromHex("02"),
                                 "20900315083000Z", "20991231000000Z"},
                                false);
    EXPECT_EQ(messageOf([&] { SignPKCS7("text", expired.der); }),
              std::string("Срок действия сертификата ЭП (с 01.01.2020 по 31.12.2021 23:59:59) уже истек!"));
    EXPECT_EQ(messageOf([&] { SignPKCS7("text", future.der); }),
              std::string("Срок действия сертификата ЭП (с 15.03.2090 08:30:00 по 31.12.2099) еще не наступил!"));
}

// Both bounds are inclusive. The moment's clock reading is compared with the bound as written,
// with no time-zone conversion.
TEST_F(CryptTest, BoundsAreComparedAsWrittenWithoutTimeZoneConversion)
{
    TestCert t = installed({KeyAlg::Gost256, {{"CN", "Граница"}}, QByteArray::fromHex("03"), "20300601070000Z",
                            "20300601100000Z"});
    // A clock three hours ahead of universal time: 10:00 there is 07:00 universal time.
    const QTimeZone moscow("Europe/Moscow");
    ASSERT_TRUE(moscow.isValid());
    const auto at = [&](int h, int m, int s) { return QDateTime(QDate(2030, 6, 1), QTime(h, m, s), moscow); };
    const auto opens = [&](const QDateTime& moment) {
        return messageOf([&] { OpenStoreAndCertificateContext(t.der, moment); });
    };
    // 07:00 in Moscow is 04:00 UTC, before notBefore if converted, yet it opens: only the clock
    // reading 07:00 is compared.
    EXPECT_EQ(opens(at(7, 0, 0)), std::string("<no error>"));  // equal to notBefore
    EXPECT_EQ(opens(at(10, 0, 0)), std::string("<no error>")); // equal to notAfter
    // 10:00:01 in Moscow is 07:00:01 UTC, within the period in UTC, yet it is refused as expired.
    EXPECT_EQ(opens(at(10, 0, 1)),
              "Срок действия сертификата ЭП (с 01.06.2030 07:00:00 по 01.06.2030 10:00:00) уже истек!");
    EXPECT_EQ(opens(at(6, 59, 59)),
              "Срок действия сертификата ЭП (с 01.06.2030 07:00:00 по 01.06.2030 10:00:00) еще не наступил!");
}

TEST_F(CryptTest, StoreAndKeyContainerFailuresCarryTheSystemCode)
{
    TestCert t = installed();
    const QString name = CertStore::thumbprint(t.cert.get());
    // The key sits beside the certificate in the store folder, in a file named by the thumbprint.
    const QString keyFile = QDir(store().folder()).filePath(name + QStringLiteral(".key"));

    // A key of another certificate: the signer refuses, reported in the box, then raised.
    TestCert other = makeCert();
    {
        QFile f(keyFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(other.keyPkcs8);
    }
    EXPECT_EQ(messageOf([&] { SignPKCS7("text", t.der); }), std::string("Ошибка при создании подписи PKCS7!"));
    // This failure is shown once in a box and then raised again with a shorter message.
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].caption.toStdString(), "Ошибка");
    EXPECT_EQ(ui.shown[0].icon, MsgIcon::Error);
    EXPECT_TRUE(ui.shown[0].text.startsWith(
        QStringLiteral("Ошибка при определении размера подписи! (0x80090020)\r\nВнутренняя ошибка")))
        << ui.shown[0].text.toStdString();
    // The box text keeps the system code in brackets and ends with ")."; the exact middle is left
    // unchecked.
    EXPECT_TRUE(ui.shown[0].text.endsWith(QLatin1String(").")));

    {
        QFile f(keyFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("damaged");
    }
    EXPECT_EQ(messageOf([&] { SignPKCS7("text", t.der); }),
              "Ошибка открытия контейнера \"" + name.toStdString()
                  + "\"! (0x80090016)\r\nНабор ключей не существует.");

    QTemporaryDir elsewhere;
    // A plain file named "MY" stands where the store's folder would be, so opening the store
    // fails.
    QFile blocker(elsewhere.filePath(QStringLiteral("MY")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // SignPKCS7 reads the variable on each call, so pointing it elsewhere now changes which store
    // is opened; the fixture's destructor unsets it later.
    qputenv("NIRT_CERTSTORE_DIR", elsewhere.path().toUtf8());
    EXPECT_EQ(messageOf([&] { SignPKCS7("text", t.der); }),
              std::string("Ошибка при открытии личного хранилища ключей \"MY\"!"));
}

TEST_F(CryptTest, VerifyRaisesForWhatIsNotASignature)
{
    TestCert t = installed();
    EXPECT_EQ(messageOf([&] { VerifyPKCS7("text", "not a signature"); }),
              std::string("Ошибка при проверке подписи PKCS7! (0x8009310B)\r\nОбнаружен недопустимый тег ASN1."));
    // Certificate DER is not a signature either; only the message prefix is fixed, since its code
    // depends on how the bytes are parsed.
    EXPECT_EQ(messageOf([&] { VerifyPKCS7("text", t.der); }).rfind("Ошибка при проверке подписи PKCS7! (0x", 0), 0u);
}

TEST_F(CryptTest, RaiseLastOSErrorITFormatsOrShowsInABox)
{
    const CryptError notFound(syserr::NotFound);
    // With true, the step name is raised as "step! (code)\r\ntext".
    EXPECT_EQ(messageOf([&] { RaiseLastOSErrorIT(QStringLiteral("Шаг"), true, notFound); }),
              std::string("Шаг! (0x80092004)\r\nНе удается найти объект или свойство."));
    // With false, nothing is raised; the same text goes to the UI instead, as the next checks
    // show.
    EXPECT_EQ(messageOf([&] { RaiseLastOSErrorIT(QStringLiteral("Шаг"), false, notFound); }),
              std::string("<no error>"));
    ASSERT_EQ(ui.messages().size(), 1);
    EXPECT_EQ(ui.messages()[0].toStdString(), std::string("Шаг! (0x80092004)\r\nНе удается найти объект или свойство."));
}

TEST_F(CryptTest, Gost256CertificateOfA512BitAuthoritySignsAndItsChainVerifies)
{
    QTemporaryDir dir;
    // The authority's key is gost2012_512 and the user's key is gost2012_256, signed with a
    // 512-bit digest.
    const OpensslChain chain = makeOpensslChain(dir, QStringLiteral("gost2012_512"), QStringLiteral("gost2012_256"),
                                                QStringLiteral("-md_gost12_512"));
    store().addWithPlainKey(chain.user.cert.get(), chain.user.key.get());
    const QByteArray text = "<ClinicalDocument>ЭМД</ClinicalDocument>";
    // The certificate is valid from this moment on in universal time, so the validity check
    // gets that moment whatever the machine's time zone.
    SignContext ctx = OpenStoreAndCertificateContext(chain.user.der, QDateTime::currentDateTimeUtc().addSecs(1));
    // Opening the context, signing on it and destroying it happen in that order; SignPKCS7 runs
    // the same steps in a single call.
    const QByteArray sig = SignPKCS7OnProv(text, ctx);
    SignDestroyProv(ctx);
    EXPECT_TRUE(VerifyPKCS7(text, sig));
    // chain.caFile lets openssl check the user certificate up to its authority as well as the
    // signature.
    const OpensslRun run = opensslVerify(sig, text, chain.caFile);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(ui.shown.isEmpty());
}

class CryptPasswordTest : public CryptTest {
protected:
    // pKeyPasswords is shared by every signing in the process, so it is emptied before and after
    // each test to keep passwords from carrying over.
    CryptPasswordTest() { pKeyPasswords.clear(); }
    ~CryptPasswordTest() override { pKeyPasswords.clear(); }

    // A certificate in "MY" whose key is kept encrypted with the password.
    TestCert protectedCert(const char* cn, const QString& password, CertSpec spec = {})
    {
        // The subject is reduced to the CN alone, which is the name shown in the password prompt.
        spec.subject = {{QStringLiteral("CN"), QString::fromUtf8(cn)}};
        TestCert t = makeCert(spec);
        // The store keeps only the encrypted key, so signing must obtain the password to open it.
        store().addWithEncryptedKey(t.cert.get(), CertStore::encryptKey(t.key.get(), password), password);
        return t;
    }
    qsizetype prompts() const
    {
        // Counts only password prompts among the recorded UI entries, so message boxes are not
        // counted.
        return std::count_if(ui.shown.begin(), ui.shown.end(), [](const auto& s) { return s.kind == QLatin1String("input"); });
    }
};

TEST_F(CryptPasswordTest, PasswordIsAskedMaskedOncePerRunAndKey)
{
    TestCert a = protectedCert("Иванова Мария Ивановна", QStringLiteral("пароль А"));
    TestCert b = protectedCert("Петров Алексей", QStringLiteral("пароль Б"), {KeyAlg::Gost512});
    ui.inputs = {QStringLiteral("пароль А"), QStringLiteral("пароль Б")};
    const QByteArray text = "<doc/>";
    // Two rounds over two keys make four signatures; only the first use of each key prompts.
    for (int round = 0; round < 2; ++round)
        for (const TestCert* t : {&a, &b}) {
            const QByteArray sig = SignPKCS7(text, t->der);
            EXPECT_EQ(opensslVerify(sig, text).exitCode, 0);
        }
    ASSERT_EQ(ui.shown.size(), 2);
    for (const auto& shown : ui.shown) {
        EXPECT_EQ(shown.kind.toStdString(), "input");
        EXPECT_EQ(shown.caption.toStdString(), "Введите пароль для доступа к ключу");
        EXPECT_TRUE(shown.masked);
        // The prompt is not pre-filled, unlike the token PIN prompt.
        EXPECT_TRUE(shown.value.isEmpty());
    }
    EXPECT_EQ(ui.shown[0].text.toStdString(), "Пароль ключа сертификата \"Иванова Мария Ивановна\":");
    EXPECT_EQ(ui.shown[1].text.toStdString(), "Пароль ключа сертификата \"Петров Алексей\":");
    // Both passwords are now remembered, one per key.
    EXPECT_EQ(pKeyPasswords.size(), 2);
}

TEST_F(CryptPasswordTest, CancelledPromptSignsNothingAndIsAskedAgain)
{
    TestCert t = protectedCert("Иванова", QStringLiteral("p"));
    // nullopt plays a cancelled prompt: the signature is empty, no message is shown and no
    // password is remembered.
    ui.inputs = {std::nullopt, QStringLiteral("p")};
    EXPECT_TRUE(SignPKCS7("text", t.der).isEmpty());
    EXPECT_TRUE(ui.messages().isEmpty());
    EXPECT_TRUE(pKeyPasswords.isEmpty());
    EXPECT_TRUE(VerifyPKCS7("text", SignPKCS7("text", t.der)));
    EXPECT_EQ(prompts(), 2);

    // Validity is checked before any password is asked.
    TestCert expired = protectedCert("Истек", QStringLiteral("p"),
                                     {KeyAlg::Gost256, {}, QByteArray::fromHex("05"), "20200101000000Z", "20201231000000Z"});
    EXPECT_EQ(messageOf([&] { SignPKCS7("text", expired.der); }),
              std::string("Срок действия сертификата ЭП (с 01.01.2020 по 31.12.2020) уже истек!"));
    // The expired certificate is refused by the validity check, and the prompt count stays at 2.
    EXPECT_EQ(prompts(), 2);
}

TEST_F(CryptPasswordTest, WrongPasswordIsReportedAndForgotten)
{
    TestCert t = protectedCert("Иванова Мария", QStringLiteral("верный"));
    const std::string wrong = "Неверный пароль закрытого ключа сертификата \"Иванова Мария\"!\r\n"
                              "Подпись не создана; при следующей подписи пароль будет запрошен снова.";
    ui.inputs = {QStringLiteral("неверный"), QStringLiteral("верный")};
    // A wrong password raises, is not remembered, and the next signing prompts again.
    EXPECT_EQ(messageOf([&] { SignPKCS7("text", t.der); }), wrong);
    EXPECT_TRUE(pKeyPasswords.isEmpty());
    EXPECT_TRUE(ui.messages().isEmpty());
    EXPECT_TRUE(VerifyPKCS7("text", SignPKCS7("text", t.der)));
    EXPECT_EQ(prompts(), 2);

    // A remembered password that no longer opens the key (it was imported again with
    // another) is refused without a prompt and forgotten.
    KeyPasswords remembered{{CertStore::thumbprint(t.cert.get()), QStringLiteral("старый")}};
    // Passing a map explicitly lets the test seed a stale password; it is tried without a prompt,
    // refused, and its entry is removed from that map.
    EXPECT_EQ(messageOf([&] { SignPKCS7("text", t.der, remembered); }), wrong);
    EXPECT_TRUE(remembered.isEmpty());
    EXPECT_EQ(prompts(), 2);
}

TEST(CertificateSerialNumber, GroupsOfTwoBytesCountedFromTheEnd)
{
    const struct {
        // The expected text groups the number in pairs of bytes from the right, so an odd byte
        // count leaves one lone byte at the front.
        const char* serialHex; // most significant byte first
        const char* text;
    } cases[] = {
        {"1234ABCD", "1234 ABCD"},
        {"011234ABCD", "01 1234 ABCD"},
        {"7F0102030405060708090A0B0C0D0E0F", "7F01 0203 0405 0607 0809 0A0B 0C0D 0E0F"},
        {"117F0102030405060708090A0B0C0D0E0F", "11 7F01 0203 0405 0607 0809 0A0B 0C0D 0E0F"},
        // The octets of the encoded number: a set top bit is preceded by a zero octet.
        {"80000001", "00 8000 0001"},
    };
    for (const auto& c : cases) {
        TestCert t = makeCert({KeyAlg::Gost256, {{"CN", "Номер"}}, QByteArray::fromHex(c.serialHex)});
        EXPECT_EQ(GetCertificateSerialNumber(t.der), QString::fromLatin1(c.text)) << c.serialHex;
    }
    EXPECT_EQ(ByteArrayToStr(QByteArray()), QString());
    // Bytes that do not parse as a certificate raise Error instead of giving an empty number.
    EXPECT_THROW(GetCertificateSerialNumber(QByteArray("MIIB")), Error);
}

} // namespace
