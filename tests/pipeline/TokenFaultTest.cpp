#include "ActAtPinPrompt.h"
#include "SigningFixture.h"
#include "pipeline/ErrorReport.h"
#include "pipeline/PersonalSigning.h"
#include "signature/Pkcs11.h"

#include <p11-kit/pkcs11.h>


using namespace nirt::test;

namespace {

const QString kPin = QStringLiteral("12345678");

// The software token's injected failures and call trace, for the life of the object.
class InjectedFaults {
public:
    InjectedFaults()
    {
        qputenv("NIRT_TOKEN_TRACE", dir_.filePath(QStringLiteral("trace")).toLocal8Bit());
        fail(0, CKR_OK);
    }
    ~InjectedFaults()
    {
        for (const char* v : {"NIRT_TOKEN_TRACE", "NIRT_TOKEN_FAIL_CALL", "NIRT_TOKEN_FAIL_RV", "NIRT_TOKEN_CALLS"})
            qunsetenv(v);
    }
    InjectedFaults(const InjectedFaults&) = delete;
    InjectedFaults& operator=(const InjectedFaults&) = delete;

    // The n-th call from now fails with rv (and every later one when onward); 0 only counts.
    void fail(int n, CK_RV rv, bool onward = false)
    {
        qputenv("NIRT_TOKEN_FAIL_CALL", QByteArray::number(n) + (onward ? "-" : ""));
        qputenv("NIRT_TOKEN_FAIL_RV", "0x" + QByteArray::number(static_cast<qulonglong>(rv), 16));
        qputenv("NIRT_TOKEN_CALLS", "0");
        QFile::remove(dir_.filePath(QStringLiteral("trace")));
    }
    // Names of the calls made since the last fail(), in order.
    QStringList calls() const
    {
        QFile f(dir_.filePath(QStringLiteral("trace")));
        QStringList names;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    names.append(QString::fromLatin1(line.split(' ').value(1)));
        return names;
    }

private:
    QTemporaryDir dir_;
};

// One employee, one document waiting for her token signature alone.
class TokenFaultTest : public SigningFixture {
protected:
    TokenFolder token;
    const TokenCert& cert = tokenCert(1);
    QString slotFolder;
    QByteArray originalXml;

    TokenFaultTest()
    {
        slotFolder = token.addSlot(QStringLiteral("a"), {QStringLiteral("label=main"), QStringLiteral("pin=") + kPin},
                                   {&cert});
        addDocument(QStringLiteral("T1"), {QStringLiteral("U1")});
        originalXml = storedXml(QStringLiteral("T1"));
        loginAs(QStringLiteral("IVANOVA"));
    }

    // "Подписать" on T1 as the user does it, the error going to the program's handler.
    void signOnce()
    {
        pSERT = cert.serialText.toLatin1();
        pSERT_Password.clear();
        ui.inputs.clear();
        ui.shown.clear();
        ui.inputs.push_back(kPin);
        ListOf list;
        list.ids = {QStringLiteral("T1")};
        list.current = QStringLiteral("T1");
        try {
            SignCurrentDocument(list);
        } catch (...) {
            ApplicationEvents1Exception(std::current_exception());
        }
    }

    // Nothing of the signing reached the database, and the token library is unloaded.
    void expectNothingStored()
    {
        EXPECT_FALSE(isSigned(QStringLiteral("T1"), QStringLiteral("U1")));
        EXPECT_TRUE(db.scalar(QStringLiteral("select TEXT from SIGNS where EMDID='T1'")).isEmpty());
        EXPECT_TRUE(column(QStringLiteral("T1"), "TS_PERS_SIGN").isEmpty());
        EXPECT_EQ(storedXml(QStringLiteral("T1")), originalXml);
        EXPECT_FALSE(tokenLibraryLoaded());
    }
    void expectSigned()
    {
        EXPECT_TRUE(ui.messages().isEmpty()) << ui.messages().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(isSigned(QStringLiteral("T1"), QStringLiteral("U1")));
        EXPECT_EQ(verifyRequest(storedXml(QStringLiteral("T1")), documentText(QStringLiteral("T1"))), 1);
        EXPECT_FALSE(tokenLibraryLoaded());
    }
    void unsign()
    {
        db.exec(QStringLiteral("update SIGNS set TS_SIGN=null, TEXT=null"));
        db.exec(QStringLiteral("update EMD set XML=?, TS_PERS_SIGN=null where ID='T1'"), {originalXml});
        db.dm().commit();
    }
    // One box captioned "Ошибка" whose text names the failure.
    void expectOneMessage(const QString& part)
    {
        const QStringList shown = ui.messages();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(ui.shown.last().caption, QStringLiteral("Ошибка"));
        EXPECT_TRUE(shown[0].contains(part)) << shown[0].toStdString();
    }
};

} // namespace

TEST_F(TokenFaultTest, EveryCallOfASigningFailsInTurn)
{
    InjectedFaults faults;
    signOnce();
    expectSigned();
    const QStringList calls = faults.calls();
    // The certificate's expiry read, then the PIN, then the signature: two loads of the library.
    ASSERT_GE(calls.count(QStringLiteral("C_Initialize")), 2);
    ASSERT_TRUE(calls.contains(QStringLiteral("C_Login")) && calls.contains(QStringLiteral("C_EX_PKCS7Sign")));
    unsign();

    for (const CK_RV rv : {CKR_DEVICE_REMOVED, CKR_GENERAL_ERROR}) {
        for (int n = 1; n <= calls.size(); ++n) {
            SCOPED_TRACE(QStringLiteral("%1 at call %2 (%3)")
                             .arg(TPKCS11API::RVToString(rv))
                             .arg(n)
                             .arg(calls[n - 1])
                             .toStdString());
            faults.fail(n, rv);
            signOnce();
            EXPECT_EQ(faults.calls().value(n - 1), calls[n - 1]); // the same run up to the failure
            if (calls[n - 1] == QLatin1String("C_Finalize")) {
                // Its result is not looked at: the library is unloaded all the same.
                expectSigned();
                unsign();
                continue;
            }
            expectOneMessage(TPKCS11API::RVToString(rv));
            expectNothingStored();
        }
    }
    std::printf("[          ] token calls failed in turn: %lld\n", static_cast<long long>(calls.size()));
}

TEST_F(TokenFaultTest, ARefusedPinIsForgottenAndTheNextSigningAsksAgain)
{
    InjectedFaults faults;
    signOnce();
    const qsizetype login = faults.calls().indexOf(QStringLiteral("C_Login"));
    ASSERT_GE(login, 0);
    unsign();

    faults.fail(static_cast<int>(login) + 1, CKR_PIN_INCORRECT);
    signOnce();
    expectOneMessage(QStringLiteral("C_Login"));
    expectOneMessage(QStringLiteral("CKR_PIN_INCORRECT"));
    EXPECT_TRUE(pSERT_Password.isEmpty());
    expectNothingStored();

    faults.fail(0, CKR_OK);
    signOnce();
    expectSigned();
}

// The token leaves the reader while the PIN is typed, or after the PIN was accepted.
TEST_F(TokenFaultTest, ATokenPulledOutBetweenThePinAndTheSignatureStoresNothing)
{
    {
        QTemporaryDir outside;
        const QString away = outside.filePath(QStringLiteral("a"));
        ActAtPinPrompt pull(ui, [&] { ASSERT_TRUE(QDir().rename(slotFolder, away)); });
        signOnce();
        // The token was found before the prompt: its login is what fails.
        EXPECT_EQ(ui.messages(),
                  QStringList{QStringLiteral("Ошибка вызова функции C_Login из librtpkcs11ecp.so!\r\nCKR_DEVICE_REMOVED")});
        expectNothingStored();
        ASSERT_TRUE(QDir().rename(away, slotFolder));
    }

    InjectedFaults faults;
    signOnce();
    const qsizetype login = faults.calls().lastIndexOf(QStringLiteral("C_Login"));
    ASSERT_GE(login, 0);
    unsign();
    for (const CK_RV rv : {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT}) {
        SCOPED_TRACE(TPKCS11API::RVToString(rv).toStdString());
        faults.fail(static_cast<int>(login) + 2, rv, true);
        signOnce();
        expectOneMessage(TPKCS11API::RVToString(rv));
        expectNothingStored();
    }
}
