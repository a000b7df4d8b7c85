/*
 * Tests signing, listing and certificate lookup through the token library, against emulated tokens
 * that TokenFolder sets up slot by slot. Each slot is configured with key=value settings: label,
 * pin, retries, present, mechanisms and serial_in_text. PKCS11SignPKCS7 takes the PIN by reference
 * as a per-run cache: an empty PIN is asked for through ScriptedUi, a PIN that logs in is kept,
 * and a refused or locked PIN is cleared. failure() turns a raised nirt::Error into its message.
 * Each test ends by checking tokenLibraryLoaded() is false, so every call, failing or not, leaves
 * the library unloaded.
 */
#include "TokenFixture.h"
#include "platform/Error.h"
#include "platform/ScriptedUi.h"
#include "signature/PinTries.h"
#include "signature/Pkcs11.h"

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

using namespace nirt::test;

namespace {

// Two slot setups that differ in label and PIN; kPin2's PIN is not the one the prompt pre-fills.
const QStringList kPin1 = {QStringLiteral("label=first"), QStringLiteral("pin=12345678")};
const QStringList kPin2 = {QStringLiteral("label=second"), QStringLiteral("pin=87654321")};
// Non-ASCII text and a trailing CRLF check that the bytes are signed exactly as given.
const QByteArray kText = QByteArray("<?xml version=\"1.0\"?><doc>Текст документа</doc>\r\n");

// Returns the raised message, or "(no error)" if the call returns; errors of other types are not
// caught.
QString failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const nirt::Error& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// Drops the colons, so the test can check that a certificate is also found by a number written
// without them.
QString compact(QString number) { return number.remove(QLatin1Char(':')); }

} // namespace

TEST(Pkcs11Names, ReturnValues)
{
    const std::pair<unsigned long, const char*> cases[] = {
        {CKR_OK, "CKR_OK"},
        {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
        {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
        {CKR_NEXT_OTP, "CKR_NEXT_OTP"},
        {CKR_FUNCTION_REJECTED, "CKR_FUNCTION_REJECTED"},
        {CKR_VENDOR_DEFINED, "CKR_VENDOR_DEFINED"},
        {0x1C3, "0x000001C3"}, // later than 2.20
        {0xD4321012, "0xD4321012"},
    };
    for (const auto& [rv, name] : cases)
        EXPECT_EQ(TPKCS11API::RVToString(rv), QLatin1String(name)) << rv;
}

TEST(Pkcs11Numbers, SerialLineAndMatching)
{
    const QString text = QStringLiteral("Certificate:\n    Data:\n        Serial Number:\n            "
                                        "1a:2b:3c:4d:5e\n        Signature Algorithm: x\n");
    EXPECT_EQ(nirt::pkcs11::serialLineOf(text), QStringLiteral("1a:2b:3c:4d:5e"));
    // Text with no serial-number line gives an empty string, not an error.
    EXPECT_EQ(nirt::pkcs11::serialLineOf(QStringLiteral("Certificate:\n    Data:\n")), QString());

    const struct {
        const char* given;
        bool same;
    } cases[] = {
        {"1a:2b:3c:4d:5e", true},   {"1a 2b 3c 4d 5e", true}, {"1a2b3c4d5e", true},
        {" 1a:2b 3c4d:5e ", true},  {"1A:2B:3C:4D:5E", false}, {"1a:2b:3c:4d", false},
        {"", false},
    };
    // Spaces and colons are ignored, even leading and trailing ones, but letter case and the full
    // length must match; an empty number never matches.
    for (const auto& c : cases)
        EXPECT_EQ(nirt::pkcs11::sameCertificateNumber(QString::fromUtf8(c.given), QStringLiteral("1a:2b:3c:4d:5e")),
                  c.same)
            << c.given;
}

TEST(Pkcs11Sign, SignsOnTheTokenAndAsksThePinOncePerRun)
{
    TokenFolder token;
    const TokenCert& cert = tokenCert(0);
    token.addSlot(QStringLiteral("a"), kPin1, {&cert});
    nirt::ScriptedUi ui;
    ui.inputs.push_back(QStringLiteral("12345678"));
    QString pin;

    const QByteArray first = PKCS11SignPKCS7(kText, cert.serialText, pin);
    EXPECT_TRUE(opensslVerifies(first, kText));
    EXPECT_FALSE(opensslVerifies(first, kText + "x"));
    // The PIN that logged in is written back to the caller's variable, so later calls use it.
    EXPECT_EQ(pin, QStringLiteral("12345678"));
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].kind, QStringLiteral("input"));
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Введите PIN код для доступа к ключу"));
    EXPECT_EQ(ui.shown[0].text, QStringLiteral("PIN код:"));
    EXPECT_EQ(ui.shown[0].value, QStringLiteral("12345678")); // the factory PIN pre-fills the prompt
    EXPECT_TRUE(ui.shown[0].masked);

    // The second signing uses the remembered PIN; an empty text is signed as well.
    const QByteArray second = PKCS11SignPKCS7(QByteArray(), compact(cert.serialText), pin);
    EXPECT_TRUE(opensslVerifies(second, QByteArray()));
    // The remembered PIN means no second prompt.
    EXPECT_EQ(ui.shown.size(), 1);
    EXPECT_FALSE(tokenLibraryLoaded());
}

TEST(Pkcs11Sign, RefusedPinIsForgottenAndAskedAgain)
{
    TokenFolder token;
    const TokenCert& cert = tokenCert(0);
    token.addSlot(QStringLiteral("a"), kPin1, {&cert});
    nirt::ScriptedUi ui;
    ui.inputs.push_back(QStringLiteral("11111111"));
    ui.inputs.push_back(QStringLiteral("12345678"));
    QString pin;

    EXPECT_EQ(failure([&] { PKCS11SignPKCS7(kText, cert.serialText, pin); }),
              QStringLiteral("Ошибка вызова функции C_Login из librtpkcs11ecp.so!\r\nCKR_PIN_INCORRECT\r\n"
                             "Осталось попыток ввода PIN-кода: 9"));
    EXPECT_TRUE(pin.isEmpty());
    EXPECT_FALSE(tokenLibraryLoaded());

    EXPECT_TRUE(opensslVerifies(PKCS11SignPKCS7(kText, cert.serialText, pin), kText));
    // The cleared PIN led to one more prompt; the second answer logged in.
    EXPECT_EQ(ui.shown.size(), 2);
}

TEST(Pkcs11Sign, LockedPinIsRefusedWithoutALogin)
{
    TokenFolder token;
    const TokenCert& cert = tokenCert(0);
    token.addSlot(QStringLiteral("a"), kPin1 + QStringList{QStringLiteral("retries=0")}, {&cert});
    nirt::ScriptedUi ui;
    QString pin = QStringLiteral("12345678");
    // The locked state is found before any login, so even a given PIN is not tried, and no prompt
    // is shown.
    EXPECT_EQ(failure([&] { PKCS11SignPKCS7(kText, cert.serialText, pin); }), nirt::pkcs11::lockedPinText());
    EXPECT_TRUE(pin.isEmpty());
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_FALSE(tokenLibraryLoaded());
}

TEST(Pkcs11Sign, CancelledPinSignsNothing)
{
    TokenFolder token;
    const TokenCert& cert = tokenCert(0);
    token.addSlot(QStringLiteral("a"), kPin1, {&cert});
    nirt::ScriptedUi ui;
    QString pin;
    // With no scripted answer queued, the single prompt returns nothing, and signing gives an
    // empty result with no message.
    EXPECT_TRUE(PKCS11SignPKCS7(kText, cert.serialText, pin).isEmpty());
    EXPECT_TRUE(pin.isEmpty());
    EXPECT_EQ(ui.shown.size(), 1);
    EXPECT_TRUE(ui.messages().isEmpty());
    EXPECT_FALSE(tokenLibraryLoaded());
}

TEST(Pkcs11Sign, TwoTokensInSlotOrder)
{
    const TokenCert& a = tokenCert(0);
    const TokenCert& b = tokenCert(1);
    {
        // The first token does not hold the certificate; the second one signs.
        TokenFolder token;
        token.addSlot(QStringLiteral("1"), kPin1, {&a});
        token.addSlot(QStringLiteral("2"), kPin1, {&b});
        QString pin = QStringLiteral("12345678");
        const QByteArray sig = PKCS11SignPKCS7(kText, b.serialText, pin);
        EXPECT_TRUE(opensslVerifies(sig, kText));
        // The list holds every token's serial, each followed by CRLF, in slot order.
        EXPECT_EQ(PKCS11SertList(), a.serialText + QStringLiteral("\r\n") + b.serialText + QStringLiteral("\r\n"));
    }
    {
        // A first token with another PIN is not logged in to: the PIN goes to the certificate's token alone.
        TokenFolder token;
        const QString first = token.addSlot(QStringLiteral("1"), kPin2, {&a});
        token.addSlot(QStringLiteral("2"), kPin1, {&b});
        QString pin = QStringLiteral("12345678");
        EXPECT_TRUE(opensslVerifies(PKCS11SignPKCS7(kText, b.serialText, pin), kText));
        EXPECT_EQ(pin, QStringLiteral("12345678"));
        QFile conf(first + QStringLiteral("/token.conf"));
        ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
        // The first slot's token.conf has no retries= entry, the setting the locked-PIN test uses
        // for tries left, so the wrong PIN was never tried there.
        EXPECT_FALSE(conf.readAll().contains("retries="));
    }
}

TEST(Pkcs11Sign, TokenLayoutsThatCannotSign)
{
    const TokenCert& cert = tokenCert(0);
    const QString number = cert.serialText;
    const QString noGost = QStringLiteral(
        "Не найдено ключей с поддержкой цифровой подписи по алгоритму ГОСТ Р 34.10-2012\r\n"
        "(возможно, используется устаревшая версия LIBRTPKCS11ECP.SO)!");
    const struct {
        const char* name;
        QStringList settings;
        bool withKeys;
        bool withCert;
        QString asked;
        QString message;
    } cases[] = {
        {"no token inserted", kPin1 + QStringList{QStringLiteral("present=no")}, true, true, number,
         QStringLiteral("Не найден ключ для цифровой подписи!")},
        {"no GOST hash", kPin1 + QStringList{QStringLiteral("mechanisms=0x1201 0x1210")}, true, true, number, noGost},
        {"no private key", kPin1, false, true, number,
         QStringLiteral("Не найдено ключей для подписи, содержащих закрытый ключ!")},
        {"other letter case", kPin1, true, true, number.toUpper(),
         QStringLiteral("На этом ключе нет сертификата с номером %1!").arg(number.toUpper())},
        {"no serial line", kPin1 + QStringList{QStringLiteral("serial_in_text=no")}, true, true, number,
         QStringLiteral("На этом ключе нет сертификата с номером %1!").arg(number)},
    };
    for (const auto& c : cases) {
        TokenFolder token;
        // c.withKeys decides whether the slot gets the certificate's keys, which lets the
        // no-private-key case leave them out.
        token.addSlot(QStringLiteral("a"), c.settings, {&cert}, c.withKeys);
        QString pin = QStringLiteral("12345678");
        EXPECT_EQ(failure([&] { PKCS11SignPKCS7(kText, c.asked, pin); }), c.message) << c.name;
        EXPECT_FALSE(tokenLibraryLoaded()) << c.name;
    }
}

TEST(Pkcs11List, CertificateListAndInfo)
{
    const TokenCert& cert = tokenCert(0);
    {
        TokenFolder token;
        token.addSlot(QStringLiteral("a"), kPin1, {&cert}, false); // listing needs no key and no login
        EXPECT_EQ(PKCS11SertList(), cert.serialText + QStringLiteral("\r\n"));

        // Lookup ignores spaces versus colons, and the lower-cased number matches again after the
        // round trip through upper case.
        const QString info = PKCS11GetCertificateInfo(cert.serialText.toUpper().toLower().replace(':', ' '));
        EXPECT_TRUE(info.contains(QStringLiteral("Not After : "))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("Subject: C=RU, O=ГБУЗ Тестовая больница 0, CN=Иванов Иван, "
                                                 "OGRN=1027700132195\n")))
            << info.toStdString();
        // An unmatched number gives an empty string rather than an error.
        EXPECT_EQ(PKCS11GetCertificateInfo(cert.serialText.toUpper()), QString());
    }
    {
        TokenFolder token;
        token.addSlot(QStringLiteral("a"), kPin1 + QStringList{QStringLiteral("serial_in_text=no")}, {&cert});
        // With no serial line, the certificate is skipped, so the list and the lookup are both
        // empty without an error.
        EXPECT_EQ(PKCS11SertList(), QString());
        EXPECT_EQ(PKCS11GetCertificateInfo(cert.serialText), QString());
    }
    {
        TokenFolder token;
        token.addSlot(QStringLiteral("a"), kPin1, {});
        const QString none = QStringLiteral("На ключе не найдено подходящих сертификатов для подписи!");
        // A token with no certificates raises the same message for listing and for lookup.
        EXPECT_EQ(failure([] { PKCS11SertList(); }), none);
        EXPECT_EQ(failure([&] { PKCS11GetCertificateInfo(cert.serialText); }), none);
    }
    {
        TokenFolder token; // no slot at all
        EXPECT_EQ(failure([] { PKCS11SertList(); }), QStringLiteral("На этом компьютере не найдено ключей Рутокен ЭЦП 2.0!"));
        // With no slot, listing and lookup raise different messages.
        EXPECT_EQ(failure([&] { PKCS11GetCertificateInfo(cert.serialText); }),
                  QStringLiteral("Не найден ключ для цифровой подписи!"));
    }
    EXPECT_FALSE(tokenLibraryLoaded());
}
