#include "ActAtPinPrompt.h"
#include "Relay.h"
#include "RegistryKeys.h"
#include "RelayedDatabase.h"
#include "SigningFixture.h"
#include "app/Config.h"
#include "pipeline/ConnectionLoss.h"
#include "pipeline/ErrorReport.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"
#include "pipeline/TfmAutoSend.h"
#include "pipeline/TfmIBErrDlg.h"
#include "store/Database.h"
#include "store/Query.h"
#include "store/Transaction.h"

#include <QPlainTextEdit>
#include <functional>

using namespace nirt;
using namespace nirt::test;

namespace {

const QString kLostWarning = QStringLiteral(
    "Отсутствует соединение с сервером! Все несохраненные данные будут потеряны.\r\n\r\nИсходное сообщение об ошибке: ");

// What a signing or a release may change of a document, as another attachment reads it.
struct Stored {
    QByteArray xml;
    QString tsSign, signText, tsPersSign, tsMoSign;
    bool operator==(const Stored&) const = default;
};

// The network goes down while the PIN is typed: after the document was read, before anything
// is written. The program is connected through a relay; the test's own attachment is untouched.
class ConnectionFaultTest : public SigningFixture {
protected:
    TokenFolder token;
    const TokenCert& cert = tokenCert(1);
    QTemporaryDir home;
    QList<int> exits;
    int errorDialogs = 0;

    ConnectionFaultTest()
    {
        token.addSlot(QStringLiteral("a"), {QStringLiteral("label=main"), QStringLiteral("pin=12345678")}, {&cert});
        qputenv("NIRT_SETTINGS_DIR", home.path().toUtf8());
        setExecutablePathForConfig(home.filePath(QStringLiteral("NIRT")));
        nirt::test::writeRegistryKeys();
        setErrorDialogShower([this](TfmIBErrDlg&) { ++errorDialogs; });
        setProcessExit([this](int code) { exits.append(code); });
    }
    ~ConnectionFaultTest() override
    {
        setProcessExit({});
        setErrorDialogShower({});
        setExecutablePathForConfig({});
        qunsetenv("NIRT_SETTINGS_DIR");
    }

    void loginWithToken(const QString& user)
    {
        loginAs(user);
        pSERT = cert.serialText.toLatin1();
    }

    Stored stored(const QString& id)
    {
        store::Database fresh;
        fresh.setDatabaseName(db.path());
        fresh.setUserName(db.server().user);
        fresh.setPassword(db.server().password);
        fresh.open();
        store::Transaction tr(fresh);
        store::Query q(tr);
        q.setSql(QStringLiteral("select E.XML, S.TS_SIGN, S.TEXT, E.TS_PERS_SIGN, E.TS_MO_SIGN from EMD E "
                                "left join SIGNS S on S.EMDID = E.ID where E.ID = ?"));
        q.open({id});
        Stored s{q.field(0, 0).asBytes(), q.field(0, 1).asString(), q.field(0, 2).asString(), q.field(0, 3).asString(),
                 q.field(0, 4).asString()};
        q.close();
        tr.commit();
        return s;
    }

    // Runs the action on a data module connected through a relay that is cut at the PIN prompt;
    // what it raises goes to the program's handler, as from the event loop.
    void cutAtThePin(const std::function<void()>& action)
    {
        Relay relay(serverHost(db), serverPort(db));
        ASSERT_NE(relay.port(), 0);
        TDM remote;
        remote.Database.setDatabaseName(relayedPath(db, relay.port()));
        remote.Database.setUserName(db.server().user);
        remote.Database.setPassword(db.server().password);
        remote.Database.setAnswerTimeout(10); // a line that goes silent instead of dead still ends the wait
        remote.Transaction.start();
        TDM* const own = DM;
        DM = &remote;
        {
            ActAtPinPrompt cut(ui, [&] { relay.cut(); });
            ui.inputs.push_back(QStringLiteral("12345678"));
            try {
                action();
            } catch (...) {
                ApplicationEvents1Exception(std::current_exception());
            }
        }
        delete fmAutoSend; // its statement belongs to the relayed module
        DM = own;
    }
};

} // namespace

TEST_F(ConnectionFaultTest, ACutInTheMiddleEndsTheProgramWithNothingHalfDone)
{
    struct Case {
        const char* name;
        QStringList signers;
        QString user;
        std::function<void()> action;
    };
    const QString id = QStringLiteral("C1");
    const Case cases[] = {
        {"signing", {QStringLiteral("U1")}, QStringLiteral("IVANOVA"),
         [&] {
             ListOf list;
             list.ids = {id};
             list.current = id;
             SignCurrentDocument(list);
         }},
        {"release", {}, QStringLiteral("GLAVVRACH"),
         [&] {
             ListOf list;
             list.ids = {id};
             CountingProgress progress;
             ReleaseAllListed(list, progress);
         }},
        {"automatic run", {}, QStringLiteral("GLAVVRACH"),
         [&] {
             ShowAutoSendIfAllowed([](const QString& doc) { return SendToNIRT(doc); });
             ASSERT_TRUE(fmAutoSend);
             // One attempt: a dead connection is not retried nor taken for the document's fault.
             EXPECT_FALSE(fmAutoSend->Memo1->toPlainText().contains(QStringLiteral("Ошибка при отправке")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.exec(QStringLiteral("delete from SIGNS"));
        db.exec(QStringLiteral("delete from EMD"));
        addDocument(id, c.signers);
        db.dm().commit();
        loginWithToken(c.user);
        ui.shown.clear();
        exits.clear();
        errorDialogs = 0;
        const Stored before = stored(id);

        cutAtThePin(c.action);

        EXPECT_EQ(exits, QList<int>{0});
        ASSERT_EQ(ui.messages().size(), 1) << ui.messages().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(ui.messages()[0].startsWith(kLostWarning)) << ui.messages()[0].toStdString();
        EXPECT_EQ(errorDialogs, 0);
        const Stored after = stored(id);
        EXPECT_TRUE(after == before);
        EXPECT_TRUE(after.tsSign.isEmpty() && after.tsMoSign.isEmpty() && after.tsPersSign.isEmpty());
        EXPECT_EQ(after.xml, requestFor(id, c.signers));
        EXPECT_FALSE(tokenLibraryLoaded());
    }
}
