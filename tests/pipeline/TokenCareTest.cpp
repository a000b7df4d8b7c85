// The token as the employee meets it: PIN tries, a locked token, a token pulled out in a run,
// two tokens in the readers.
#include "ToolEnvironment.h"
#include "ActAtPinPrompt.h"
#include "SigningFixture.h"
#include "pipeline/ErrorReport.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"
#include "app/Config.h"
#include "signature/PinTries.h"

#include <QDir>
#include <QProcess>
#include <QThread>

using namespace nirt::test;

namespace {

// Slot a's PIN.
const QString kPin = QStringLiteral("12345678");
// PIN of the second token used in the tests with two tokens.
const QString kOtherPin = QStringLiteral("11223344");
// A PIN neither token accepts.
const QString kWrong = QStringLiteral("00000000");
// Box text expected after each refused login, before any line about tries left.
const QString kLoginFailure = QStringLiteral("Ошибка вызова функции C_Login из librtpkcs11ecp.so!\r\nCKR_PIN_INCORRECT");
// Follows the login failure after the second wrong PIN, and heads the prompt of the third try.
const QString kFinalTry =
    QStringLiteral("Осталась последняя попытка ввода PIN-кода: при ошибке токен будет заблокирован");
// Text of the OK/Cancel box a run shows when the token is gone.
const QString kInsert = QStringLiteral("Вставьте токен и нажмите OK");

// The emulator library is built under the module file name the program's messages quote.
QString emulatorPath()
{
    return qEnvironmentVariable("NIRT_BINARY_DIR") + QStringLiteral("/tools/token-emulator/lib/librtpkcs11ecp.so");
}

// pkcs11-tool run on the emulator; its output.
QString pkcs11Tool(const QStringList& args)
{
    // Waits at most a minute. Stdout and stderr are joined, so the tool's errors land in the same
    // string callers search.
    QProcess p;
    p.setProcessEnvironment(nirt::test::toolEnvironment());
    p.start(QStringLiteral("pkcs11-tool"), QStringList{QStringLiteral("--module"), emulatorPath()} + args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// Does something before the document numbered `at` of a run.
struct ActBeforeDocument final : RunProgress {
    // Left at -1 and without act, the object only lets the run go on.
    int at = -1;
    std::function<void()> act;
    // done is the count of documents already handled, so at=2 acts before the third document.
    // Returns true every time, so it never stops a run.
    bool proceed(int done, int) override
    {
        if (done == at && act)
            act();
        return true;
    }
};

// Slot a holds certificate 1 with a PIN and three tries. Four documents T1 to T4 each wait for
// U1's signature, and IVANOVA is logged in. The emulator's call trace goes to a file in outside.
class TokenCareTest : public SigningFixture {
protected:
    TokenFolder token;
    // A reference into the fixture's certificates, reused for every slot that should hold the
    // signing certificate.
    const TokenCert& cert = tokenCert(1);
    // Path of slot a's folder. Renaming it away and back pulls and reinserts the token.
    QString slotFolder;
    // Holds the trace file and the folder of a pulled token.
    QTemporaryDir outside;
    QString trace;

    TokenCareTest()
    {
        // max_retries=3 gives the countdown that the PIN test walks through.
        slotFolder = token.addSlot(QStringLiteral("a"),
                                   {QStringLiteral("serial=A0000001"), QStringLiteral("pin=") + kPin,
                                    QStringLiteral("max_retries=3")},
                                   {&cert});
        for (const QString id : {"T1", "T2", "T3", "T4"})
            addDocument(id, {QStringLiteral("U1")});
        loginAs(QStringLiteral("IVANOVA"));
        // pSERT is set to the certificate's serial text as Latin-1 bytes.
        pSERT = cert.serialText.toLatin1();
        trace = outside.filePath(QStringLiteral("trace"));
        // NIRT_TOKEN_CALLS is set to "0" here and again before every step whose calls are counted.
        qputenv("NIRT_TOKEN_TRACE", trace.toLocal8Bit());
        qputenv("NIRT_TOKEN_CALLS", "0");
    }
    // Unsets both variables so later tests do not trace into this test's removed directory.
    ~TokenCareTest() override
    {
        qunsetenv("NIRT_TOKEN_TRACE");
        qunsetenv("NIRT_TOKEN_CALLS");
    }

    // "Подписать" on one document, the error going to the program's handler.
    void signOne(const QString& id)
    {
        ListOf list;
        list.ids = {id};
        list.current = id;
        // Errors go through ApplicationEvents1Exception as in the program, so they appear in
        // ui.messages rather than failing the test.
        try {
            SignCurrentDocument(list);
        } catch (...) {
            ApplicationEvents1Exception(std::current_exception());
        }
    }
    // "Подписать все" over T1..T4.
    void signAll(RunProgress& progress)
    {
        ListOf list;
        list.ids = {QStringLiteral("T1"), QStringLiteral("T2"), QStringLiteral("T3"), QStringLiteral("T4")};
        list.current = QStringLiteral("T1");
        // Errors of the run go through the program's handler, the same as for a single signing.
        try {
            SignAllListed(list, progress);
        } catch (...) {
            ApplicationEvents1Exception(std::current_exception());
        }
    }
    // A missing trace file means the token was never called, so 0.
    int callsOf(const char* function) const
    {
        QFile f(trace);
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        // Spaces on both sides keep the name from matching inside a longer one.
        return static_cast<int>(f.readAll().count(QByteArray(" ") + function + " "));
    }
    // Collects the text, or the caption when text is false, of every shown item of one kind, e.g.
    // "input" for PIN prompts or "okcancel".
    QStringList shownOf(const char* kind, bool text = true) const
    {
        QStringList out;
        for (const auto& s : ui.shown)
            if (s.kind == QLatin1String(kind))
                out.append(text ? s.text : s.caption);
        return out;
    }
    // Cuts pkcs11-tool's slot listing to the line that starts at "token flags". Without that line
    // the whole output comes back, so a failing tool shows in the assertion messages.
    QString tokenFlags()
    {
        const QString out = pkcs11Tool({QStringLiteral("--list-token-slots")});
        const qsizetype at = out.indexOf(QStringLiteral("token flags"));
        return at < 0 ? out : out.mid(at, out.indexOf(QLatin1Char('\n'), at) - at);
    }
    // Counts signed SIGNS rows over all documents.
    int signedCount()
    {
        return db.scalar(QStringLiteral("select count(*) from SIGNS where TS_SIGN is not null")).toInt();
    }
};

} // namespace

TEST_F(TokenCareTest, PinTriesAreCountedDownShownAndALockedTokenIsNotTried)
{
    const QString full = QStringLiteral("PIN код:");
    const QString twoLeft = QStringLiteral("Осталось попыток ввода PIN-кода: 2\n\nPIN код:");
    const QString last = kFinalTry + QStringLiteral("\n\nPIN код:");
    // Round three types the right PIN on the last try, which restores three tries. Rounds four to
    // six then spend all three and lock the token.
    const struct {
        QString typed;
        QString prompt;  // the PIN prompt's label
        QString message; // empty: signed
        const char* flags; // pkcs11-tool's token flags afterwards
    } rounds[] = {
        {kWrong, full, kLoginFailure + QStringLiteral("\r\nОсталось попыток ввода PIN-кода: 2"), "user PIN count low"},
        {kWrong, twoLeft, kLoginFailure + QStringLiteral("\r\n") + kFinalTry, "final user PIN try"},
        {kPin, last, {}, nullptr},
        {kWrong, full, kLoginFailure + QStringLiteral("\r\nОсталось попыток ввода PIN-кода: 2"), "user PIN count low"},
        {kWrong, twoLeft, kLoginFailure + QStringLiteral("\r\n") + kFinalTry, "final user PIN try"},
        {kWrong, last, kLoginFailure + QStringLiteral("\r\n") + nirt::pkcs11::lockedPinText(), "user PIN locked"},
    };
    // T1 is signed in round three and taken off, so every later round tries T2.
    QStringList waiting = {QStringLiteral("T1"), QStringLiteral("T2")};
    int n = 0;
    for (const auto& r : rounds) {
        SCOPED_TRACE(++n);
        ui.shown.clear();
        ui.inputs = {r.typed};
        // Clearing the remembered PIN makes every round show the prompt.
        pSERT_Password.clear();
        signOne(waiting.first());
        // Exactly one prompt per round, its label showing the tries left before it.
        ASSERT_EQ(shownOf("input"), QStringList{r.prompt});
        if (r.message.isEmpty()) {
            EXPECT_TRUE(ui.messages().isEmpty()) << ui.messages().join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(isSigned(waiting.takeFirst(), QStringLiteral("U1")));
            // After a good login the tool reports no user PIN state at all.
            EXPECT_FALSE(tokenFlags().contains(QStringLiteral("user PIN"))) << tokenFlags().toStdString();
        } else {
            EXPECT_EQ(ui.messages(), QStringList{r.message});
            // A refused PIN is not kept for the next signing.
            EXPECT_TRUE(pSERT_Password.isEmpty());
            EXPECT_TRUE(tokenFlags().contains(QLatin1String(r.flags))) << tokenFlags().toStdString();
        }
    }

    // Locked: no prompt, no login, a message that says who can help; the remembered PIN is dropped.
    ui.shown.clear();
    // A remembered PIN is set so the test can check that a locked token drops it without using it.
    pSERT_Password = kPin;
    // Counter and trace restart so only this signing's calls are counted.
    qputenv("NIRT_TOKEN_CALLS", "0");
    QFile::remove(trace);
    signOne(QStringLiteral("T2"));
    EXPECT_TRUE(shownOf("input").isEmpty());
    EXPECT_EQ(ui.messages(), QStringList{nirt::pkcs11::lockedPinText()});
    // The lock is learned from token info, with no login tried.
    EXPECT_EQ(callsOf("C_Login"), 0);
    EXPECT_GT(callsOf("C_GetTokenInfo"), 0);
    EXPECT_TRUE(pSERT_Password.isEmpty());
    EXPECT_FALSE(isSigned(QStringLiteral("T2"), QStringLiteral("U1")));

    // The administrator unlocks it with the administrator PIN, as with a real token.
    pkcs11Tool({QStringLiteral("--login"), QStringLiteral("--login-type"), QStringLiteral("so"),
                QStringLiteral("--so-pin"), QStringLiteral("87654321"), QStringLiteral("--init-pin"),
                QStringLiteral("--new-pin"), kPin});
    // After the SO login and init-pin, the flags report no user PIN state.
    EXPECT_FALSE(tokenFlags().contains(QStringLiteral("user PIN"))) << tokenFlags().toStdString();
    ui.shown.clear();
    ui.inputs = {kPin};
    // The unlocked token accepts the typed PIN, and T2 gets signed.
    signOne(QStringLiteral("T2"));
    EXPECT_TRUE(ui.messages().isEmpty()) << ui.messages().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(isSigned(QStringLiteral("T2"), QStringLiteral("U1")));
}

TEST_F(TokenCareTest, ARunLogsInOnceAndATokenPutBackGoesOnOnlyWhenItIsTheSameOne)
{
    // The other token holds the same certificate and key under another serial number and PIN.
    TokenFolder spare;
    // The same certificate in its own folder under serial B0000002 and the other PIN.
    const QString other = spare.addSlot(QStringLiteral("b"),
                                        {QStringLiteral("serial=B0000002"), QStringLiteral("pin=") + kOtherPin}, {&cert});
    // Points the program at the first token's folder. The tests treat renaming a slot folder out
    // of or into it as pulling or inserting a token.
    qputenv("NIRT_TOKEN_DIR", token.path().toLocal8Bit());
    // Where the pulled folder waits.
    const QString away = outside.filePath(QStringLiteral("away"));

    // logins counts C_Login calls. The same token put back takes a second login with the
    // remembered PIN, while another token needs its own PIN typed. A cancel leaves the two
    // documents signed before the pull.
    const struct {
        const char* name;
        bool pull;             // the token leaves before the third document
        QString putBack;       // the folder put in its place at the prompt; empty: none
        nirt::Answer answer;   // to "Вставьте токен и нажмите OK"
        QStringList inputs;    // PINs typed
        int pinPrompts;
        int logins;
        int signedDocuments;
    } cases[] = {
        {"no pull-out: one load, one login", false, {}, nirt::Answer::Ok, {kPin}, 1, 1, 4},
        {"the same token back: the PIN goes on", true, QStringLiteral("same"), nirt::Answer::Ok, {kPin}, 1, 2, 4},
        {"another token: its own PIN is asked", true, other, nirt::Answer::Ok, {kPin, kOtherPin}, 2, 2, 4},
        {"cancelled: what was signed stays", true, {}, nirt::Answer::Cancel, {kPin}, 1, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All signatures are cleared and committed so every case starts with four to sign.
        db.exec(QStringLiteral("update SIGNS set TS_SIGN=null, TEXT=null"));
        db.dm().commit();
        ui.shown.clear();
        ui.inputs.assign(c.inputs.begin(), c.inputs.end());
        ui.answers = {c.answer};
        pSERT_Password.clear();
        // Calls are counted per case.
        qputenv("NIRT_TOKEN_CALLS", "0");
        QFile::remove(trace);
        ActBeforeDocument progress;
        if (c.pull) {
            // Renames slot a away after two documents, before T3.
            progress.at = 2;
            progress.act = [&] { ASSERT_TRUE(QDir().rename(slotFolder, away)); };
        }
        QString movedIn;
        // At the insert box, the pulled folder comes back, or the other token's folder takes slot
        // a's name, or nothing moves when putBack is empty.
        ActAtOkCancel atPrompt(ui, [&] {
            if (c.putBack == QLatin1String("same"))
                movedIn = away;
            else if (!c.putBack.isEmpty())
                movedIn = c.putBack;
            if (!movedIn.isEmpty()) {
                ASSERT_TRUE(QDir().rename(movedIn, slotFolder));
            }
        });
        signAll(progress);

        EXPECT_TRUE(ui.messages().isEmpty()) << ui.messages().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(shownOf("input").size(), c.pinPrompts);
        // The insert box appears once when the token is pulled, and never otherwise.
        EXPECT_EQ(shownOf("okcancel"), c.pull ? QStringList{kInsert} : QStringList{});
        EXPECT_EQ(callsOf("C_Login"), c.logins);
        EXPECT_EQ(signedCount(), c.signedDocuments);
        // T2 comes before the pull, so it is signed in every case.
        EXPECT_TRUE(isSigned(QStringLiteral("T2"), QStringLiteral("U1")));
        // The run leaves the library unloaded, cancelled or not.
        EXPECT_FALSE(tokenLibraryLoaded());
        // Neither token was offered a PIN it refused: both keep every try.
        for (const QString& folder : {slotFolder, away, other}) {
            QFile conf(folder + QStringLiteral("/token.conf"));
            if (conf.open(QIODevice::ReadOnly)) {
                EXPECT_FALSE(("\n" + conf.readAll()).contains("\nretries=")) << folder.toStdString();
            }
        }
        // The folders as they were.
        if (movedIn == other) {
            ASSERT_TRUE(QDir().rename(slotFolder, other) && QDir().rename(away, slotFolder));
        } else if (movedIn.isEmpty() && c.pull) {
            ASSERT_TRUE(QDir().rename(away, slotFolder));
        }
    }
}

TEST_F(TokenCareTest, WithTwoTokensOnlyTheOneHoldingTheCertificateIsLoggedInTo)
{
    // The first reader's token has another certificate and another PIN: a login there would cost a try.
    TokenFolder two;
    // Slot 1 holds certificate 2 under the other PIN; slot 2 holds the signing certificate.
    two.addSlot(QStringLiteral("1"), {QStringLiteral("serial=C0000003"), QStringLiteral("pin=") + kOtherPin},
                {&tokenCert(2)});
    two.addSlot(QStringLiteral("2"),
                                       {QStringLiteral("serial=A0000001"), QStringLiteral("pin=") + kPin}, {&cert});
    ui.inputs = {kPin};
    signOne(QStringLiteral("T1"));
    EXPECT_TRUE(ui.messages().isEmpty()) << ui.messages().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(isSigned(QStringLiteral("T1"), QStringLiteral("U1")));
    // One login in all, so slot 1 was never logged in to.
    EXPECT_EQ(callsOf("C_Login"), 1);
    // Neither slot's token.conf has a retries= line, so no PIN was refused.
    for (const QString& name : {QStringLiteral("1"), QStringLiteral("2")}) {
        QFile conf(two.path() + QLatin1Char('/') + name + QStringLiteral("/token.conf"));
        ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
        EXPECT_FALSE(conf.readAll().contains("retries=")) << name.toStdString();
    }
}

TEST_F(TokenCareTest, ARememberedPinGoesOnlyToTheTokenItWasTypedFor)
{
    // The other token holds a certificate of the same number, under another serial number or
    // another label, and its own PIN: the remembered one would cost it a try.
    ui.inputs = {kPin};
    // Signs T1 with slot a's PIN, so a PIN typed for that token is remembered.
    signOne(QStringLiteral("T1"));
    ASSERT_TRUE(isSigned(QStringLiteral("T1"), QStringLiteral("U1")));
    const QString away = outside.filePath(QStringLiteral("away"));
    // The first token leaves, and a new slot a with the same certificate takes its place.
    ASSERT_TRUE(QDir().rename(slotFolder, away));
    const struct {
        const char* name;
        QStringList settings;
    } others[] = {
        {"another serial", {QStringLiteral("serial=B0000002"), QStringLiteral("label=a")}},
        {"another label", {QStringLiteral("serial=A0000001"), QStringLiteral("label=spare")}},
    };
    for (const auto& o : others) {
        SCOPED_TRACE(o.name);
        // The same certificate, differing from the first token only by serial or label, with its
        // own PIN.
        token.addSlot(QStringLiteral("a"), o.settings + QStringList{QStringLiteral("pin=") + kOtherPin}, {&cert});
        // A single signing on the other token, then a run back on the first one: each asks.
        db.exec(QStringLiteral("update SIGNS set TS_SIGN=null, TEXT=null"));
        ui.shown.clear();
        ui.inputs = {kOtherPin};
        QFile::remove(trace);
        const QString single = QStringLiteral("T2");
        signOne(single);
        EXPECT_TRUE(ui.messages().isEmpty()) << ui.messages().join(QLatin1Char('|')).toStdString();
        // The other token shows its own prompt once and logs in once.
        EXPECT_EQ(shownOf("input").size(), 1);
        EXPECT_EQ(callsOf("C_Login"), 1);
        EXPECT_TRUE(isSigned(single, QStringLiteral("U1")));
        QFile conf(slotFolder + QStringLiteral("/token.conf"));
        ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
        EXPECT_FALSE(("\n" + conf.readAll()).contains("\nretries=")); // never offered the first token's PIN
        conf.close();
        // Deleted so the first token can come back under the same folder name.
        ASSERT_TRUE(QDir(slotFolder).removeRecursively());

        // Back on the first token, the run prompts once, since the remembered PIN was the other
        // token's. It signs all four with one login.
        ASSERT_TRUE(QDir().rename(away, slotFolder));
        ui.shown.clear();
        ui.inputs = {kPin};
        QFile::remove(trace);
        ActBeforeDocument progress;
        signAll(progress);
        EXPECT_TRUE(ui.messages().isEmpty()) << ui.messages().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(shownOf("input").size(), 1);
        EXPECT_EQ(callsOf("C_Login"), 1);
        EXPECT_EQ(signedCount(), 4);
        // The first token leaves again for the next case; the end of the test brings it back.
        ASSERT_TRUE(QDir().rename(slotFolder, away));
    }
    ASSERT_TRUE(QDir().rename(away, slotFolder));
}

TEST_F(TokenCareTest, ARunAsksForThePinOnlyWhenItHasADocumentToSign)
{
    // Every signature already exists, so the run has nothing to sign.
    db.exec(QStringLiteral("update SIGNS set TS_SIGN=current_timestamp, TEXT='x'"));
    ActBeforeDocument progress;
    signAll(progress);
    EXPECT_TRUE(ui.shown.isEmpty());
    // The fixture set a trace path, so a missing file shows the token was never called.
    EXPECT_FALSE(QFile::exists(trace)) << "the token was called";

    // Releasing documents whose signatures are not all there: refused before any PIN or login.
    addDocument(QStringLiteral("R1"), {QStringLiteral("U1"), QStringLiteral("U2")});
    loginAs(QStringLiteral("GLAVVRACH"));
    pSERT = cert.serialText.toLatin1();
    ListOf list;
    list.ids = {QStringLiteral("R1")};
    CountingProgress counting;
    try {
        ReleaseAllListed(list, counting);
    } catch (...) {
        ApplicationEvents1Exception(std::current_exception());
    }
    // The release is refused with this one box, with no PIN prompt and no login.
    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("Этот документ завизировали не все сотрудники!")});
    EXPECT_TRUE(shownOf("input").isEmpty());
    EXPECT_EQ(callsOf("C_Login"), 0);
}

TEST_F(TokenCareTest, AWorkstationWithoutTheRegistrySettingsIsToldBeforeThePin)
{
    // Config is read beside an executable path in an empty temporary folder, so no registry
    // setting is found.
    QTemporaryDir site;
    nirt::setExecutablePathForConfig(site.filePath(QStringLiteral("NIRT")));
    struct Restore {
        // Resets the config path when the test ends, also when an assertion returns early.
        ~Restore() { nirt::setExecutablePathForConfig({}); }
    } restore;
    ui.inputs = {kPin};
    signOne(QStringLiteral("T1")); // the last signature: it completes the request
    ActBeforeDocument progress;
    signAll(progress);
    ListOf list;
    list.ids = {QStringLiteral("T1")};
    // T1's signatures are marked done so the release has nothing left to wait for.
    db.exec(QStringLiteral("update SIGNS set TS_SIGN=current_timestamp, TEXT='x' where EMDID='T1'"));
    loginAs(QStringLiteral("GLAVVRACH"));
    pSERT = cert.serialText.toLatin1();
    CountingProgress counting;
    try {
        ReleaseAllListed(list, counting);
    } catch (...) {
        ApplicationEvents1Exception(std::current_exception());
    }
    const QStringList boxes = ui.messages();
    // One box each from the single signing, the run and the release, all naming the missing
    // setting.
    ASSERT_EQ(boxes.size(), 3) << boxes.join(QLatin1Char('|')).toStdString();
    for (const QString& box : boxes)
        EXPECT_TRUE(box.contains(QStringLiteral("RegistryClientEntityId"))) << box.toStdString();
    EXPECT_TRUE(shownOf("input").isEmpty());
    EXPECT_EQ(callsOf("C_Login"), 0);
    // No document got a personal or organisation timestamp.
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from EMD where TS_PERS_SIGN is not null or TS_MO_SIGN is not null")),
              QStringLiteral("0"));
}

TEST_F(TokenCareTest, ACertificateThatExpiresDuringARunSignsNothingAfterItsEnd)
{
    // Valid for a few seconds more, by the clock the check reads.
    const QDateTime end = QDateTime::currentDateTime().addSecs(3);
    CertSpec spec;
    // The serial bytes match the colon form "7e:00:01" that the expiry message quotes.
    spec.serial = QByteArray::fromHex("7E0001");
    spec.notAfter = end.toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char('Z');
    const TestCert t = makeCert(spec);
    // Certificate and key files are written into outside and then put on the token.
    TokenCert shortLived{outside.filePath(QStringLiteral("short.der")), outside.filePath(QStringLiteral("short.key")),
                         QStringLiteral("7e:00:01")};
    for (const auto& [path, bytes] : {std::pair{shortLived.certPath, t.der}, std::pair{shortLived.keyPath, t.keyPkcs8}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Slot a is rebuilt holding only the short-lived certificate.
    ASSERT_TRUE(QDir(slotFolder).removeRecursively());
    token.addSlot(QStringLiteral("a"), {QStringLiteral("pin=") + kPin}, {&shortLived});
    pSERT = shortLived.serialText.toLatin1();
    ui.inputs = {kPin};
    ActBeforeDocument progress;
    // Before the second document, the run waits until one second past the end. So T1 is signed
    // while valid and T2 after the expiry.
    progress.at = 1;
    progress.act = [&] {
        while (QDateTime::currentDateTime() <= end.addSecs(1))
            QThread::msleep(100);
    };
    signAll(progress);
    // The run stops at T2 with the expiry box, and only T1's signature is stored.
    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("Срок действия вашего сертификата (7e:00:01) истек!")});
    EXPECT_TRUE(isSigned(QStringLiteral("T1"), QStringLiteral("U1")));
    EXPECT_EQ(signedCount(), 1);
}
