// "Подписать все" with a token certificate against the token's own time: one login and the
// signatures made one after another in one session by a bare loop of the token library's calls.
// The software token is given a real token's latencies (NIRT_TOKEN_LOGIN_MS, NIRT_TOKEN_SIGN_MS),
// so that the ratio shows what the program adds around the token. A second ratio adds the one
// update and commit per document that any run must make.
//
//     LD_LIBRARY_PATH=build/tools/token-emulator/lib build/bench/bench_token_signing_run [documents=200] [login_ms=300] [sign_ms=40]
#include "TestDatabase.h"
#include "TokenFixture.h"
#include "app/Session.h"
#include "pipeline/PersonalSigning.h"
#include "platform/Error.h"
#include "platform/Ui.h"
#include "signature/Pkcs11.h"
#include "signature/Pkcs11Extensions.h"
#include "store/Query.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <dlfcn.h>

using namespace nirt;

namespace {

// A list whose current document is the first listed id (an empty string when there is none) and
// whose reopen does nothing; main puts every seeded document in ids, so SignAllListed is handed
// all of them.
struct List final : DocumentListView {
    QStringList ids;
    QString currentId() const override { return ids.value(0); }
    QStringList listedIds() const override { return ids; }
    void reopenAt(const QString&) override {}
};

// Lets the run go on at every step, so no progress prompt can stop it or add time.
struct NoProgress final : RunProgress {
    bool proceed(int, int) override { return true; }
};

// Answers every input request with the same string as the slot's pin in main, so a request during
// signing returns at once; questions get Cancel, file and folder pickers get nothing, messages go
// to stderr.
struct Pin final : Ui {
    void message(const QString&, const QString& t, MsgIcon) override { std::fprintf(stderr, "%s\n", qPrintable(t)); }
    Answer ask(const QString&, const QString&, MsgIcon, Buttons) override { return Answer::Cancel; }
    std::optional<QString> input(const QString&, const QString&, const QString&, bool) override
    {
        return QStringLiteral("12345678");
    }
    QString openFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString saveFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString folderName(const QString&, const QString&) override { return {}; }
    bool openWithDefaultApplication(const QString&) override { return false; }
};

// About 3 000 bytes per document: 3000 't' bytes, then the index, then a CRLF line and a LF line;
// i = 7 gives 3000 't' followed by "7\r\nТекст\n". The index makes each text distinct, and main
// calls this twice with the same i, so the stored text and the floor's text are equal.
QByteArray text(int i) { return QByteArray(3000, 't') + QByteArray::number(i) + "\r\nТекст\n"; }

// Looks a function up in the loaded library and casts it to F; a missing symbol throws with its
// name, so a library without the extension fails before any timing starts.
template <class F> F sym(void* lib, const char* name)
{
    auto* f = reinterpret_cast<F>(dlsym(lib, name));
    if (!f)
        throw Error(QStringLiteral("no %1").arg(QLatin1String(name)));
    return f;
}

// Turns any return other than CKR_OK into an Error carrying the call's name and the code in hex.
void check(CK_RV rv, const char* what)
{
    if (rv != CKR_OK)
        throw Error(QStringLiteral("%1: 0x%2").arg(QLatin1String(what)).arg(rv, 0, 16));
}

// The token's own time: a login and the signatures in one session, nothing else.
double tokenFloor(const QList<QByteArray>& texts)
{
    // The library is found by name through the loader's search path, hence the LD_LIBRARY_PATH in
    // the usage line.
    void* lib = dlopen(pkcs11::kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        throw Error(QStringLiteral("the token library is not on LD_LIBRARY_PATH"));
    check(sym<CK_C_Initialize>(lib, "C_Initialize")(nullptr), "C_Initialize");
    CK_SLOT_ID slot = 0;
    // count is in and out: 1 goes in as the room in slot, the number found comes back; only the
    // first slot with a token is used.
    CK_ULONG count = 1;
    check(sym<CK_C_GetSlotList>(lib, "C_GetSlotList")(CK_TRUE, &slot, &count), "C_GetSlotList");
    CK_SESSION_HANDLE session = 0;
    check(sym<CK_C_OpenSession>(lib, "C_OpenSession")(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
          "C_OpenSession");
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}};
    CK_OBJECT_HANDLE cert = 0;
    // The template matches on class alone, so the first certificate object found is the one signed
    // with.
    check(sym<CK_C_FindObjectsInit>(lib, "C_FindObjectsInit")(session, tmpl, 1), "C_FindObjectsInit");
    check(sym<CK_C_FindObjects>(lib, "C_FindObjects")(session, &cert, 1, &count), "C_FindObjects");
    check(sym<CK_C_FindObjectsFinal>(lib, "C_FindObjectsFinal")(session), "C_FindObjectsFinal");
    const auto pkcs7 = sym<CK_C_EX_PKCS7Sign>(lib, "C_EX_PKCS7Sign");
    const auto release = sym<CK_C_EX_FreeBuffer>(lib, "C_EX_FreeBuffer");

    // Timing starts after loading, initialising, opening the session, finding the certificate and
    // looking up the symbols, so the floor holds only the login and the signatures.
    QElapsedTimer t;
    t.start();
    QByteArray pin("12345678");
    check(sym<CK_C_Login>(lib, "C_Login")(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
                                          static_cast<CK_ULONG>(pin.size())),
          "C_Login");
    // Each text is taken by value so that data() can give the library a writable pointer without
    // touching texts.
    for (QByteArray data : texts) {
        CK_BYTE_PTR out = nullptr;
        CK_ULONG size = 0;
        check(pkcs7(session, reinterpret_cast<CK_BYTE_PTR>(data.data()), static_cast<CK_ULONG>(data.size()), cert,
                    &out, &size, 0, nullptr, 0, PKCS7_DETACHED_SIGNATURE),
              "C_EX_PKCS7Sign");
        // The signature buffer is allocated by the library and handed back through its own release
        // call, once per document.
        release(out);
    }
    // Taken before C_Finalize, so the library's teardown stays out of the floor.
    const double s = double(t.nsecsElapsed()) / 1e9;
    sym<CK_C_Finalize>(lib, "C_Finalize")(nullptr);
    dlclose(lib);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    // Keeps a platform already set, else offscreen, so the bench runs without a display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Positional arguments; a documents argument that is not a number gives 0 through toInt.
    const int documents = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const QByteArray loginMs = argc > 2 ? QByteArray(argv[2]) : QByteArray("300");
    const QByteArray signMs = argc > 3 ? QByteArray(argv[3]) : QByteArray("40");
    // Set before any token call, so the software token's login and signing carry these latencies.
    qputenv("NIRT_TOKEN_LOGIN_MS", loginMs);
    qputenv("NIRT_TOKEN_SIGN_MS", signMs);
    try {
        test::TokenFolder token;
        const test::TokenCert& cert = test::tokenCert(0);
        // The pin here matches both tokenFloor's login and the Pin answer.
        token.addSlot(QStringLiteral("a"), {QStringLiteral("serial=B0000001"), QStringLiteral("pin=12345678")}, {&cert});
        test::TestDatabase db;
        db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Эпикриз', 2)"));
        db.exec(QStringLiteral("insert into S_USER (NAME, LOCALID, FAM, IM, OT, SIGN_ORGANIZATION, ORGANIZATION_ID) "
                               "values ('PETROV', 'U1', 'Петров', 'П', 'П', '-', 'ORG1')"));
        List list;
        QList<QByteArray> texts;
        {
            // A second signer keeps each request waiting: the run stores signatures, as a countersigning employee's does.
            store::Query emd(db.dm().Transaction), signs(db.dm().Transaction);
            emd.setSql(QStringLiteral("insert into EMD (ID, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, "
                                      "DESCRIPTION, XML, TEXT) values (?, ?, '1', 'ORG1', ?, current_timestamp, 'Эпикриз', '<x/>', ?)"));
            signs.setSql(QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID) values (?, ?)"));
            // Ids are zero-padded to five digits (i = 42 gives D00042); every document gets a row
            // for U1 and one for U2, and only U1 signs.
            for (int i = 0; i < documents; ++i) {
                const QString id = QStringLiteral("D%1").arg(i, 5, 10, QLatin1Char('0'));
                emd.execute({id, id, id, text(i)});
                signs.execute({id, QStringLiteral("U1")});
                signs.execute({id, QStringLiteral("U2")});
                list.ids.append(id);
                texts.append(text(i));
            }
            // One commit for all the inserts, outside any timing.
            db.dm().commit();
        }
        // Session globals: the run signs as U1 of ORG1 with the certificate's serial.
        pORGANIZATION_ID = QStringLiteral("ORG1");
        pSIGNER_ID = QStringLiteral("U1");
        pSERT = cert.serialText.toLatin1();
        Pin pinUi;
        setUi(&pinUi);

        // With the defaults the latencies alone make the floor at least 0.3 s + 200 × 0.04 s = 8.3
        // s.
        const double floor = tokenFloor(texts);
        // The database's share that no signing run can avoid: one update and commit per document.
        QElapsedTimer t;
        t.start();
        {
            store::Query q(db.dm().Transaction);
            q.setSql(QStringLiteral("update signs set text=?, ts_sign=current_timestamp where emdid=? and signer_id=?"));
            const QByteArray signature(1200, 's');
            // A commit after each update, as the run makes one per document; the signature is a
            // fixed 1200-byte value.
            for (int i = 0; i < documents; ++i) {
                q.execute({signature, list.ids[i], pSIGNER_ID});
                db.dm().commit();
            }
        }
        const double updates = double(t.nsecsElapsed()) / 1e9;
        // Clears what the update pass wrote, so SignAllListed finds every U1 row unsigned again.
        db.exec(QStringLiteral("update signs set text=null, ts_sign=null"));
        NoProgress progress;
        t.restart();
        SignAllListed(list, progress);
        const double run = double(t.nsecsElapsed()) / 1e9;
        // Any U1 row left without TS_SIGN fails the bench instead of reporting the time of a
        // partial run.
        if (db.scalar(QStringLiteral("select count(*) from SIGNS where SIGNER_ID='U1' and TS_SIGN is null")) !=
            QLatin1String("0"))
            throw Error(QStringLiteral("not every document was signed"));

        // The frame of a single "Подписать" (load, log in, sign, unload) for a few documents, for comparison.
        const int singles = std::min(documents, 10);
        t.restart();
        for (int i = 0; i < singles; ++i)
            (void)PKCS11SignPKCS7(texts[i], cert.serialText, pSERT_Password);
        const double single = double(t.nsecsElapsed()) / 1e9 / singles;

        std::printf("documents: %d, token login %s ms, signature %s ms\n", documents, loginMs.constData(),
                    signMs.constData());
        std::printf("Подписать все (token): %.2f s; the token's own time %.2f s, ratio (limit 1.3): %.3f\n", run,
                    floor, run / floor);
        std::printf("against the token's own time plus one update and commit per document (%.2f s): %.3f\n",
                    floor + updates, run / (floor + updates));
        std::printf("one signature in the single frame: %.1f ms; in the run: %.1f ms\n", single * 1000,
                    run * 1000 / documents);
        // Unsets the Ui before pinUi leaves scope, so the global never points at a destroyed
        // object.
        setUi(nullptr);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
