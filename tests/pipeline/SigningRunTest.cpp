// "Подписать все" and "Отправить все" with a store key kept encrypted: the key is asked for and
// opened once, before the run's progress window, and held for the run alone; a cancelled or
// refused prompt changes nothing.
#include "MessageOf.h"
#include "OutsideComponent.h"
#include "SigningFixture.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"

#include <QDir>

using namespace nirt::test;

namespace {

const QString kPassword = QStringLiteral("пароль ключа");

// Notes how many prompts had been shown when the run first asked, and acts at a document.
struct WatchingProgress final : RunProgress {
    nirt::ScriptedUi& ui;
    int promptsBeforeFirst = -1;
    int asked = 0;
    std::function<void(int done)> at;

    explicit WatchingProgress(nirt::ScriptedUi& u) : ui(u) {}
    bool proceed(int done, int) override
    {
        if (asked++ == 0)
            promptsBeforeFirst = prompts(ui);
        if (at)
            at(done);
        return true;
    }
    static int prompts(const nirt::ScriptedUi& ui)
    {
        return static_cast<int>(std::count_if(ui.shown.begin(), ui.shown.end(),
                                              [](const auto& s) { return s.kind == QLatin1String("input"); }));
    }
};

class SigningRunTest : public SigningFixture {
protected:
    QString keyFile;

    SigningRunTest() { pKeyPasswords.clear(); }
    ~SigningRunTest() override { pKeyPasswords.clear(); }

    // The user's certificate is replaced by one whose key the store keeps encrypted.
    void loginWithEncryptedKey(const QString& user)
    {
        CertSpec spec;
        spec.subject = {{QStringLiteral("CN"), user}, {QStringLiteral("OGRN"), QStringLiteral("1027700132195")}};
        spec.serial = QByteArray::fromHex("7700") + user.toLatin1();
        const TestCert t = makeCert(spec);
        const nirt::CertStore store = nirt::CertStore::open(storeRoot.path());
        const QString name = store.addWithEncryptedKey(t.cert.get(), nirt::CertStore::encryptKey(t.key.get(), kPassword),
                                                       kPassword);
        keyFile = QDir(store.folder()).filePath(name + QStringLiteral(".key"));
        certs.insert(user, t.der);
        loginAs(user);
    }
};

} // namespace

TEST_F(SigningRunTest, TheKeyIsAskedBeforeTheProgressAndHeldForTheWholeRun)
{
    QStringList ids;
    for (int i = 1; i <= 6; ++i) {
        ids.append(QStringLiteral("K%1").arg(i));
        addDocument(ids.back(), {QStringLiteral("U1")});
    }
    addDocument(QStringLiteral("LATER"), {QStringLiteral("U1")});
    loginWithEncryptedKey(QStringLiteral("IVANOVA"));
    ui.inputs = {kPassword};
    ListOf list;
    list.ids = ids;
    list.current = QStringLiteral("K4");
    WatchingProgress progress(ui);
    // The key container goes away after the first document: the run signs on with the key it opened.
    progress.at = [&](int done) {
        if (done == 1) {
            ASSERT_TRUE(QFile::remove(keyFile));
        }
    };
    SignAllListed(list, progress);

    EXPECT_EQ(progress.promptsBeforeFirst, 1);
    EXPECT_EQ(WatchingProgress::prompts(ui), 1);
    EXPECT_TRUE(ui.messages().isEmpty()) << ui.messages().join(QLatin1Char('|')).toStdString();
    for (const QString& id : ids)
        EXPECT_EQ(verifyRequest(storedXml(id), documentText(id)), 1) << id.toStdString();
    EXPECT_EQ(list.reopened, QStringList({QStringLiteral("K4")}));

    // A single signing opens the container itself, every time.
    list.ids = {QStringLiteral("LATER")};
    list.current = QStringLiteral("LATER");
    EXPECT_EQ(messageOf([&] { SignCurrentDocument(list); }),
              "Ошибка первого вызова CertGetCertificateContextProperty:\r\nНе найден закрытый ключ для сертификата!");
    EXPECT_FALSE(isSigned(QStringLiteral("LATER"), QStringLiteral("U1")));
}

TEST_F(SigningRunTest, ACancelledOrRefusedKeyPromptChangesNothing)
{
    enum class Action { Sign, SignAll, SendAll };
    const std::string wrong = "Неверный пароль закрытого ключа сертификата \"GLAVVRACH\"!\r\n"
                              "Подпись не создана; при следующей подписи пароль будет запрошен снова.";
    struct Case {
        Action action;
        std::optional<QString> typed; // nullopt: the prompt is cancelled
        std::string message;
        QStringList reopened;
    };
    const Case cases[] = {
        // A second "Подписать" must sign the document that was chosen: it stays current.
        {Action::Sign, std::nullopt, "<no error>", {QStringLiteral("B")}},
        {Action::SignAll, std::nullopt, "<no error>", {}},
        {Action::SendAll, std::nullopt, "Подпись не произведена!", {}},
        {Action::Sign, QStringLiteral("не тот"), wrong, {}},
        {Action::SignAll, QStringLiteral("не тот"), wrong, {}},
        {Action::SendAll, QStringLiteral("не тот"), wrong, {}},
    };
    // A and B wait for the chief's own signature; C and D for the organisation's.
    addDocument(QStringLiteral("A"), {QStringLiteral("O")});
    addDocument(QStringLiteral("B"), {QStringLiteral("O")});
    addDocument(QStringLiteral("C"), {});
    addDocument(QStringLiteral("D"), {});
    loginWithEncryptedKey(QStringLiteral("GLAVVRACH"));
    int row = 0;
    for (const Case& c : cases) {
        const std::string label = "row " + std::to_string(++row);
        ui.shown.clear();
        ui.inputs = {c.typed};
        ListOf list;
        const bool release = c.action == Action::SendAll;
        list.ids = release ? QStringList{QStringLiteral("C"), QStringLiteral("D")}
                           : QStringList{QStringLiteral("A"), QStringLiteral("B")};
        list.current = list.ids.back();
        WatchingProgress progress(ui);
        const std::string message = messageOf([&] {
            switch (c.action) {
            case Action::Sign: SignCurrentDocument(list); break;
            case Action::SignAll: SignAllListed(list, progress); break;
            case Action::SendAll: ReleaseAllListed(list, progress); break;
            }
        });
        EXPECT_EQ(message, c.message) << label;
        EXPECT_EQ(WatchingProgress::prompts(ui), 1) << label;
        EXPECT_EQ(progress.asked, 0) << label;
        EXPECT_EQ(list.reopened, c.reopened) << label;
        EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from SIGNS where TS_SIGN is not null")), QStringLiteral("0"))
            << label;
        EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from EMD where TS_MO_SIGN is not null")), QStringLiteral("0"))
            << label;
    }
}

TEST_F(SigningRunTest, TextsAndRequestsOfAnySizeAreSignedAsStored)
{
    // Below, at and above the size that comes with the row instead of as a blob of its own.
    const QList<int> sizes = {29990, 30000, 30001, 70000};
    QStringList ids;
    for (int n : sizes) {
        const QString id = QStringLiteral("S%1").arg(n);
        ids.append(id);
        addDocument(id, {QStringLiteral("U1")});
        QByteArray text = documentText(id);
        text += QByteArray(n - text.size(), '\xE9'); // Cyrillic in Windows-1251
        QByteArray xml = requestFor(id, {QStringLiteral("U1")});
        xml.insert(xml.indexOf("</ser:document>"), QByteArray(n - xml.size(), 'x'));
        db.exec(QStringLiteral("update EMD set TEXT=?, XML=? where ID=?"), {text, xml, id});
    }
    loginWithEncryptedKey(QStringLiteral("IVANOVA"));
    ui.inputs = {kPassword};
    ListOf list;
    list.ids = ids;
    CountingProgress progress;
    SignAllListed(list, progress);
    EXPECT_TRUE(ui.messages().isEmpty()) << ui.messages().join(QLatin1Char('|')).toStdString();
    for (const QString& id : ids) {
        nirt::store::Query q(db.dm().Transaction);
        q.setSql(QStringLiteral("select TEXT from EMD where ID=?"));
        q.open({id});
        EXPECT_EQ(verifyRequest(storedXml(id), q.field(QStringLiteral("TEXT")).asBytes()), 1) << id.toStdString();
    }

    // A document's blobs are its own when asked for after the same statement has read the others.
    SigningStatements st;
    std::vector<EmdDocument> read;
    for (const QString& id : ids)
        read.push_back(st.document(id));
    for (std::size_t i = 0; i < read.size(); ++i) {
        nirt::store::Query q(db.dm().Transaction);
        q.setSql(QStringLiteral("select TEXT from EMD where ID=?"));
        q.open({ids[i]});
        EXPECT_EQ(read[i].text(), q.field(QStringLiteral("TEXT")).asBytes()) << ids[i].toStdString();
        EXPECT_EQ(read[i].xml(), storedXml(ids[i])) << ids[i].toStdString();
    }
}

// Once the key is open a run reads each row under its lock: a row changed before that is signed
// as it now stands, and a row another workstation holds is waited for and then stops the run
// with nothing of it written.
TEST_F(SigningRunTest, LaterDocumentsAreSignedAsTheyStandWhenReadAndAHeldRowStopsTheRun)
{
    const QStringList ids = {QStringLiteral("H1"), QStringLiteral("H2"), QStringLiteral("H3"), QStringLiteral("H4")};
    for (const QString& id : ids)
        addDocument(id, {QStringLiteral("U1")});
    loginWithEncryptedKey(QStringLiteral("IVANOVA"));
    ui.inputs = {kPassword};
    OutsideComponent outside{db};
    ListOf list;
    list.ids = ids;
    list.current = ids[0];
    WatchingProgress progress(ui);
    progress.at = [&](int done) {
        if (done == 1) {
            ASSERT_TRUE(outside.act(Move::ChangesText, ids[1]));
            ASSERT_TRUE(outside.act(Move::Locks, ids[2]));
        }
    };
    const std::string message = messageOf([&] { SignAllListed(list, progress); });
    outside.release();

    EXPECT_FALSE(message.empty());
    EXPECT_EQ(verifyRequest(storedXml(ids[0]), documentText(ids[0])), 1);
    EXPECT_EQ(verifyRequest(storedXml(ids[1]), kTheirText), 1);
    EXPECT_FALSE(isSigned(ids[2], QStringLiteral("U1")));
    EXPECT_FALSE(isSigned(ids[3], QStringLiteral("U1")));
}
