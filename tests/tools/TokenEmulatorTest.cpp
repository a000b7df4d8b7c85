// The software token as a PKCS#11 module of its own: OpenSC's tool lists it, its certificate
// text has the features the token signer relies on, its PIN counter holds between loads.
#include "ToolEnvironment.h"
#include "TokenFixture.h"
#include "signature/Pkcs11Extensions.h"

#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace nirt::test;

namespace {

// Both paths come from build-time macros. kModule is the emulator library that Module loads and
// pkcs11-tool is given; kMakeToken is the script that lays out a slot folder.
const QString kModule = QStringLiteral(NIRT_BINARY_DIR "/tools/token-emulator/lib/librtpkcs11ecp.so");
const QString kMakeToken = QStringLiteral(NIRT_SOURCE_DIR "/tools/token-emulator/make-token.sh");

// The emulator opened by its path, initialised for the life of the object.
class Module {
public:
    // RTLD_NOW resolves every symbol at load, so a broken library fails here rather than mid-test.
    // Any failure after loading is thrown as "C_Initialize", whether it comes from the lookup,
    // C_GetFunctionList or C_Initialize.
    Module()
    {
        handle_ = dlopen(kModule.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            throw std::runtime_error(dlerror());
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
        if (!getList || getList(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK)
            throw std::runtime_error("C_Initialize");
    }
    // C_Finalize runs before dlclose because f points into the loaded library.
    ~Module()
    {
        f->C_Finalize(nullptr);
        dlclose(handle_);
    }
    // Looks up a vendor extension that is not part of the standard function list; dlsym yields
    // nullptr when the name is absent.
    template <class F> F ext(const char* name) { return reinterpret_cast<F>(dlsym(handle_, name)); }

    CK_FUNCTION_LIST_PTR f = nullptr;

private:
    void* handle_ = nullptr;
};

// Output is merged, so the returned text holds stderr as well, which the PIN-refusal check needs.
// When exitCode is given, a non-zero exit is left to the caller; otherwise exit code 0 is
// expected. The wait is capped at 60 s.
QString run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(nirt::test::toolEnvironment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    if (exitCode)
        *exitCode = p.exitCode();
    else
        EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAll().toStdString();
    return QString::fromUtf8(p.readAll());
}

// Opens a serial session without logging in, so only public objects are visible until C_Login.
CK_SESSION_HANDLE openSession(Module& m, CK_SLOT_ID slot)
{
    CK_SESSION_HANDLE s = 0;
    EXPECT_EQ(m.f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s), CKR_OK);
    return s;
}

// Collects at most 10 certificate handles in one C_FindObjects call; n trims the vector to those
// actually found.
std::vector<CK_OBJECT_HANDLE> certificates(Module& m, CK_SESSION_HANDLE s)
{
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}};
    std::vector<CK_OBJECT_HANDLE> found(10);
    CK_ULONG n = 0;
    EXPECT_EQ(m.f->C_FindObjectsInit(s, tmpl, 1), CKR_OK);
    EXPECT_EQ(m.f->C_FindObjects(s, found.data(), found.size(), &n), CKR_OK);
    EXPECT_EQ(m.f->C_FindObjectsFinal(s), CKR_OK);
    found.resize(n);
    return found;
}

// The module allocates the text. It is copied into a QString and then handed back through
// C_EX_FreeBuffer.
QString infoText(Module& m, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE cert)
{
    CK_CHAR_PTR text = nullptr;
    CK_ULONG size = 0;
    EXPECT_EQ(m.ext<CK_C_EX_GetCertificateInfoText>("C_EX_GetCertificateInfoText")(s, cert, &text, &size), CKR_OK);
    const QString out = QString::fromUtf8(reinterpret_cast<const char*>(text), static_cast<qsizetype>(size));
    EXPECT_EQ(m.ext<CK_C_EX_FreeBuffer>("C_EX_FreeBuffer")(text), CKR_OK);
    return out;
}

} // namespace

TEST(TokenEmulator, OpenScToolListsWhatMakeTokenLaidOut)
{
    TokenFolder token;
    const TokenCert& cert = tokenCert(0);
    run(kMakeToken, {token.path(), QStringLiteral("slot1"), cert.certPath, cert.keyPath, QStringLiteral("24681357"),
                     QStringLiteral("Demo token")});
    // A slot marked present=no, which pkcs11-tool lists as "(empty)".
    token.addSlot(QStringLiteral("slot2"), {QStringLiteral("present=no")}, {});

    const QString out = run(QStringLiteral("pkcs11-tool"),
                            {QStringLiteral("--module"), kModule, QStringLiteral("--list-slots"),
                             QStringLiteral("--list-objects"), QStringLiteral("--login"), QStringLiteral("--pin"),
                             QStringLiteral("24681357")});
    EXPECT_TRUE(out.contains(QStringLiteral("token label        : Demo token"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("(empty)"))) << out.toStdString(); // the slot without a token
    EXPECT_TRUE(out.contains(QStringLiteral("Certificate Object; type = X.509 cert"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Private Key Object"))) << out.toStdString();
    // The certificate's serial text has colons that the tool's output lacks, and the tool prints
    // it in upper case, e.g. "0a:1b" becomes "0A1B".
    EXPECT_TRUE(out.contains(QString(cert.serialText).remove(':').toUpper())) << out.toStdString();

    // Passing rc keeps run from failing on the expected non-zero exit.
    int rc = 0;
    const QString refused = run(QStringLiteral("pkcs11-tool"),
                                {QStringLiteral("--module"), kModule, QStringLiteral("--list-objects"),
                                 QStringLiteral("--login"), QStringLiteral("--pin"), QStringLiteral("00000000")},
                                &rc);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(refused.contains(QStringLiteral("CKR_PIN_INCORRECT"))) << refused.toStdString();
}

TEST(TokenEmulator, CertificateTextHasTheSerialOnTheNextLine)
{
    // OpenSSL itself prints short serials in decimal on the marker's line.
    for (const int bytes : {4, 5, 16, 17}) {
        TokenFolder token;
        const TokenCert& cert = tokenCert(2, bytes);
        token.addSlot(QStringLiteral("a"), {QStringLiteral("pin=1234")}, {&cert});
        Module m;
        // Slot 0 is the only slot added to this token folder.
        const CK_SESSION_HANDLE s = openSession(m, 0);
        const auto certs = certificates(m, s);
        ASSERT_EQ(certs.size(), 1u);
        const QString text = infoText(m, s, certs[0]);
        EXPECT_TRUE(text.contains(QStringLiteral("Serial Number:\n            ") + cert.serialText + QLatin1Char('\n')))
            << bytes << "\n" << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Not After : "))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Subject: C=RU, O=ГБУЗ Тестовая больница 2, CN=Иванов Иван, OGRN=")))
            << text.toStdString();
    }
}

// The PIN is 1234 and only two wrong tries are allowed.
TEST(TokenEmulator, PinCounterLocksAndSigningNeedsLogin)
{
    TokenFolder token;
    const TokenCert& cert = tokenCert(0);
    const QString slot =
        token.addSlot(QStringLiteral("a"), {QStringLiteral("pin=1234"), QStringLiteral("max_retries=2")}, {&cert});
    // Each login loads a fresh Module, so the try counter has to live in the slot's token.conf, as
    // checked below, rather than in memory.
    auto login = [](const char* pin) {
        Module m;
        const CK_SESSION_HANDLE s = openSession(m, 0);
        return m.f->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)), strlen(pin));
    };
    EXPECT_EQ(login("9999"), CKR_PIN_INCORRECT);
    EXPECT_EQ(login("1234"), CKR_OK); // a right PIN restores the tries
    EXPECT_EQ(login("9999"), CKR_PIN_INCORRECT);
    EXPECT_EQ(login("9999"), CKR_PIN_INCORRECT);
    // After two wrong PINs in a row even the right one is refused, and token.conf then records
    // retries=0.
    EXPECT_EQ(login("1234"), CKR_PIN_LOCKED);
    QFile conf(slot + QStringLiteral("/token.conf"));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(conf.readAll().contains("retries=0\n"));

    Module m;
    const CK_SESSION_HANDLE s = openSession(m, 0);
    const auto certs = certificates(m, s);
    ASSERT_EQ(certs.size(), 1u);
    CK_BYTE data[] = {'x'};
    CK_BYTE_PTR sig = nullptr;
    CK_ULONG size = 0;
    // This session never logged in, so signing is refused before any signature is made.
    EXPECT_EQ(m.ext<CK_C_EX_PKCS7Sign>("C_EX_PKCS7Sign")(s, data, 1, certs[0], &sig, &size, 0, nullptr, 0, 1),
              CKR_USER_NOT_LOGGED_IN);
    CK_BYTE notOurs[4] = {};
    // A buffer the module did not allocate is rejected rather than freed.
    EXPECT_EQ(m.ext<CK_C_EX_FreeBuffer>("C_EX_FreeBuffer")(notOurs), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(m.f->C_Encrypt(s, data, 1, data, &size), CKR_FUNCTION_NOT_SUPPORTED);
}
