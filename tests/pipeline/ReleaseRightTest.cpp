// Releasing puts the organisation's signature on a document: on every road, with either form of
// certificate, only for a user who may sign for the organisation and only with a certificate
// that names the organisation.
#include "MessageOf.h"
#include "SigningFixture.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/TfmAutoSend.h"

#include <QDir>

using namespace nirt::test;

namespace {

// This is the PIN of token slot "a"; it is also queued as UI input, so any prompt would be
// answered and would show in ui.shown.
const QString kPin = QStringLiteral("12345678");
const std::string kNoRight = "У вас нет прав на подпись ЭП организации и отправку в НИРТ!";
const std::string kNoOgrn =
    "Невозможно подписать документ подписью организации, так как в вашем сертификате не найден ОГРН организации!";

// The three starts of a release map to ReleaseAllListed, ShowAutoSendIfAllowed and ShowAutoSend,
// as release() switches on them.
enum class Road { SendAll, AutoSendButton, AutoSendStart };
// Store uses a certificate DER from the fixture's store; Token selects a certificate in the token
// slot by its serial text.
enum class Form { Store, Token };

class ReleaseRightTest : public SigningFixture {
protected:
    TokenFolder token;
    QTemporaryDir files;
    // In the cases below, this token certificate counts as naming the organisation.
    TokenCert withOgrn = tokenCert(1);
    TokenCert withoutOgrn;
    // Token calls are logged to this file; logins() counts " C_Login " in it.
    QString trace = files.filePath(QStringLiteral("trace"));

    ReleaseRightTest()
    {
        // A token certificate of a person alone: no organisation in it.
        CertSpec spec;
        // The serial 5A0017 matches the serial text "5a:00:17" used to select it.
        spec.serial = QByteArray::fromHex("5A0017");
        const TestCert t = makeCert(spec);
        withoutOgrn = {files.filePath(QStringLiteral("person.der")), files.filePath(QStringLiteral("person.key")),
                       QStringLiteral("5a:00:17")};
        writeFile(withoutOgrn.certPath, t.der);
        writeFile(withoutOgrn.keyPath, t.keyPkcs8);
        // Slot "a" takes the PIN and holds both token certificates.
        token.addSlot(QStringLiteral("a"), {QStringLiteral("pin=") + kPin}, {&withOgrn, &withoutOgrn});
        // The token trace goes to the file, and settings are kept inside the temporary directory.
        qputenv("NIRT_TOKEN_TRACE", trace.toLocal8Bit());
        qputenv("NIRT_TOKEN_CALLS", "0");
        qputenv("NIRT_SETTINGS_DIR", files.path().toUtf8());
    }
    ~ReleaseRightTest() override
    {
        qunsetenv("NIRT_TOKEN_TRACE");
        qunsetenv("NIRT_TOKEN_CALLS");
        qunsetenv("NIRT_SETTINGS_DIR");
        // If a road created the auto-send window, WantClose is set before the window is deleted.
        if (fmAutoSend) {
            fmAutoSend->WantClose = true;
            delete fmAutoSend;
        }
    }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    int logins() const
    {
        QFile f(trace);
        // A missing trace file counts as no logins.
        return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count(" C_Login ")) : 0;
    }
    // Runs one road over D1 and D2 and returns the thrown message, or "<no error>".
    std::string release(Road road)
    {
        ListOf list;
        list.ids = {QStringLiteral("D1"), QStringLiteral("D2")};
        CountingProgress progress;
        return messageOf([&] {
            switch (road) {
            case Road::SendAll: ReleaseAllListed(list, progress); break;
            // Both auto-send roads are given the same per-document sender.
            case Road::AutoSendButton: ShowAutoSendIfAllowed([](const QString& id) { return SendToNIRTInRun(id); }); break;
            case Road::AutoSendStart: ShowAutoSend([](const QString& id) { return SendToNIRTInRun(id); }); break;
            }
        });
    }
};

} // namespace

TEST_F(ReleaseRightTest, RefusedOnEveryRoadWithEitherCertificateFormAndTheRowsStayUnchanged)
{
    addDocument(QStringLiteral("D1"), {});
    addDocument(QStringLiteral("D2"), {});
    const QByteArray xml1 = storedXml(QStringLiteral("D1"));
    const QByteArray xml2 = storedXml(QStringLiteral("D2"));
    struct Case {
        const char* user;
        Form form;
        bool namesTheOrganisation; // the certificate used
        std::string message;
    };
    // IVANOVA lacks the right whatever her certificate. GLAVVRACH has the right, but each case
    // gives him a certificate without the organisation: PETROV's store DER, or the token
    // certificate of a person alone.
    const Case cases[] = {
        {"IVANOVA", Form::Store, false, kNoRight},
        {"IVANOVA", Form::Token, true, kNoRight},
        {"GLAVVRACH", Form::Store, false, kNoOgrn},
        {"GLAVVRACH", Form::Token, false, kNoOgrn},
    };
    for (const Road road : {Road::SendAll, Road::AutoSendButton, Road::AutoSendStart}) {
        for (const Case& c : cases) {
            const std::string label = std::string(c.user) + " road " + std::to_string(static_cast<int>(road)) +
                                      (c.form == Form::Store ? " store" : " token");
            loginAs(QString::fromLatin1(c.user));
            // pSERT holds either a token serial text or a certificate DER; with a store
            // certificate that names the organisation, the one from loginAs is kept.
            if (c.form == Form::Token)
                pSERT = (c.namesTheOrganisation ? withOgrn : withoutOgrn).serialText.toLatin1();
            else if (!c.namesTheOrganisation)
                pSERT = certs.value(QStringLiteral("PETROV"));
            ui.shown.clear();
            ui.inputs = {kPin};
            // The trace is removed so that logins() counts only this release.
            QFile::remove(trace);
            EXPECT_EQ(release(road), c.message) << label;
            // Refusal comes before any PIN or key password is asked, and before any token login.
            EXPECT_TRUE(ui.shown.isEmpty()) << label; // no PIN, no key password
            EXPECT_EQ(logins(), 0) << label;
            EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from EMD where TS_MO_SIGN is not null")),
                      QStringLiteral("0"))
                << label;
            EXPECT_EQ(storedXml(QStringLiteral("D1")), xml1) << label;
            EXPECT_EQ(storedXml(QStringLiteral("D2")), xml2) << label;
        }
    }

    // The organisation's signer with a certificate that names it releases, whichever form.
    for (const Form form : {Form::Store, Form::Token}) {
        // TS_MO_SIGN is reset so that both documents are released again in each form; the store
        // form keeps GLAVVRACH's own certificate, which names the organisation.
        db.exec(QStringLiteral("update EMD set TS_MO_SIGN=null"));
        loginAs(QStringLiteral("GLAVVRACH"));
        if (form == Form::Token)
            pSERT = withOgrn.serialText.toLatin1();
        ui.inputs = {kPin};
        EXPECT_EQ(release(Road::SendAll), "<no error>");
        EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from EMD where TS_MO_SIGN is not null")), QStringLiteral("2"));
    }
}

TEST_F(ReleaseRightTest, ARunReleasesOnlyWhatIsNotReleasedYet)
{
    // The automatic run selects none that the chief released; a document released by another
    // user after the run selected it is passed over, not signed again.
    addDocument(QStringLiteral("D1"), {});
    addDocument(QStringLiteral("D2"), {});
    addDocument(QStringLiteral("D3"), {});
    // D1 is released beforehand, so the run must not select it.
    db.exec(QStringLiteral("update EMD set TS_MO_SIGN='2024-01-02 03:04:05' where ID='D1'"));
    loginAs(QStringLiteral("GLAVVRACH"));
    QStringList attempted;
    // The sender marks D2 released, as another user would, after the run has selected it and
    // before the send.
    ShowAutoSend([&](const QString& id) {
        attempted.append(id);
        if (id == QLatin1String("D2"))
            db.exec(QStringLiteral("update EMD set TS_MO_SIGN='2024-01-02 03:04:06' where ID='D2'"));
        return SendToNIRTInRun(id);
    });
    // The order of sending is not asserted, so the list is sorted.
    attempted.sort();
    EXPECT_EQ(attempted, QStringList({QStringLiteral("D2"), QStringLiteral("D3")}));
    // D2 keeps the other user's timestamp: it was not signed again.
    EXPECT_EQ(column(QStringLiteral("D1"), "cast(TS_MO_SIGN as varchar(30))"), QStringLiteral("2024-01-02 03:04:05.0000"));
    EXPECT_EQ(column(QStringLiteral("D2"), "cast(TS_MO_SIGN as varchar(30))"), QStringLiteral("2024-01-02 03:04:06.0000"));
    EXPECT_FALSE(column(QStringLiteral("D3"), "TS_MO_SIGN").isEmpty());
    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("Отправка завершена, отправлено ЭМД: 1.\r\n"
                                                        "Уже отправлено другим пользователем: 1.")});
}
