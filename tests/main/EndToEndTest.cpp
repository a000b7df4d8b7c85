// A document's whole life through the real windows: two employees sign it (token and store),
// the organisation releases it, the outside component transmits it and the registry answers.
#include "../pipeline/SigningFixture.h"
#include "RegistryKeys.h"
#include "Transmitter.h"
#include "app/Config.h"
#include "desk/DocumentList.h"
#include "desk/TfmMain.h"
#include "main/Wiring.h"
#include "store/Database.h"

#include <QComboBox>
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace nirt;
using namespace nirt::test;

namespace {

// Matches the pin attribute of the token slot. It is also pushed as the answer to the PIN prompt.
const QString kPin = QStringLiteral("12345678");
using desk::Folder;

class EndToEndTest : public SigningFixture {
protected:
    QTemporaryDir configDir;
    TokenFolder token;
    // Points at tokenCert(1). The slot holds this certificate, and its serialText is registered
    // for the token user.
    const TokenCert& tokenCertificate = tokenCert(1);
    // A second connection with the same credentials, opened in the constructor. The transmitter
    // and direct edits go through it, apart from the window's connection.
    store::Database outside; // the outside component's own connection
    std::unique_ptr<TfmMain> w;

    EndToEndTest()
    {
        // Config is read beside a program path inside configDir.
        nirt::setExecutablePathForConfig(configDir.filePath(QStringLiteral("NIRT")));
        nirt::test::writeRegistryKeys();
        token.addSlot(QStringLiteral("a"), {QStringLiteral("label=main"), QStringLiteral("pin=") + kPin},
                      {&tokenCertificate});
        outside.setDatabaseName(db.path());
        outside.setUserName(db.server().user);
        outside.setPassword(db.server().password);
        outside.open();
    }
    ~EndToEndTest() override
    {
        // The window is destroyed before the config path is reset.
        w.reset();
        nirt::setExecutablePathForConfig({});
    }

    // A fresh main window for the user now logged in, as the program opens it.
    void openAs(const QString& user, bool withToken = false)
    {
        // The previous window is dropped first, so only one main window exists at a time.
        w.reset();
        // A login with the token registers its certificate number for the user, as the program's does.
        if (withToken)
            db.exec(QStringLiteral("update S_USER set SERT=? where NAME=?"), {tokenCertificate.serialText.toLatin1(), user});
        loginAs(user);
        if (withToken)
            pSERT = tokenCertificate.serialText.toLatin1();
        // Cleared first so the assertion checks only this window's construction.
        CreateError = false;
        w = std::make_unique<TfmMain>();
        wiring::wireAll(*w);
        ASSERT_FALSE(CreateError);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        ASSERT_TRUE(w->waitForStatements());
    }
    QStringList showing(Folder folder)
    {
        w->cbFolder->setCurrentIndex(desk::folderIndex(folder));
        // setCurrentIndex alone does not emit activated, because Qt emits it only for user
        // interaction. The emit runs the window's folder switch.
        emit w->cbFolder->activated(desk::folderIndex(folder));
        EXPECT_TRUE(w->waitForStatements());
        QStringList out;
        // Returns the IDs in row order, so an index in this list is a row number.
        for (int r = 0; r < w->documents->query().recordCount(); ++r)
            out << w->documents->query().field(r, w->documents->query().fieldIndex(QStringLiteral("ID"))).asString();
        return out;
    }
    void select(const QString& id)
    {
        const QStringList ids = showing(w->folder());
        ASSERT_TRUE(ids.contains(id)) << id.toStdString();
        // Relies on showing returning rows in the window's order.
        w->setCurrentRow(static_cast<int>(ids.indexOf(id)));
        ASSERT_EQ(w->currentId(), id);
    }
    // Both employees sign the document, the token one first; the chief releases everything signed.
    void signAndRelease(const QStringList& ids)
    {
        openAs(QStringLiteral("IVANOVA"), true);
        for (const QString& id : ids) {
            showing(Folder::ToSign);
            select(id);
            // The PIN is queued before the click. An empty queue afterwards shows that the signing
            // asked for it.
            ui.inputs.push_back(kPin);
            w->btnSign->click();
            ASSERT_TRUE(ui.inputs.empty()) << "the token's PIN was not asked";
            ASSERT_TRUE(isSigned(id, QStringLiteral("U1"))) << id.toStdString();
            // The document leaves the list; the status bar says it was signed.
            EXPECT_EQ(w->lblDone->text(), QStringLiteral("Подписано документов: 1"));
        }
        openAs(QStringLiteral("PETROV"));
        for (const QString& id : ids) {
            showing(Folder::ToSign);
            select(id);
            w->btnSign->click();
            ASSERT_TRUE(isSigned(id, QStringLiteral("U2"))) << id.toStdString();
        }
        EXPECT_EQ(w->lblDone->text(), QStringLiteral("Подписано документов: 1"));
        // Refresh clears the label, so a result is shown only until the next action.
        w->miRefresh->trigger();
        EXPECT_TRUE(w->lblDone->text().isEmpty()) << "said until the next action";
        openAs(QStringLiteral("GLAVVRACH"));
        // The Signed folder must list exactly ids, in the same order.
        ASSERT_EQ(showing(Folder::Signed), ids);
        w->btnSend->click();
        // One click releases every signed document, so the count equals ids.size().
        EXPECT_EQ(w->lblDone->text(), QStringLiteral("Отправлено документов: %1").arg(ids.size()));
        EXPECT_TRUE(w->lblDone->isVisible());
        for (const QString& id : ids) {
            ASSERT_FALSE(column(id, "TS_MO_SIGN").isEmpty()) << id.toStdString();
            EXPECT_EQ(verifyRequest(storedXml(id), documentText(id)), 3) << id.toStdString();
        }
    }
    sim::PassResult pass(sim::TransmitOptions o = {})
    {
        // The window's transaction is committed before and after the pass. This way the outside
        // connection can change the rows, and the window then sees those changes.
        DM->Transaction.commitRetaining(); // the window's writes must not hold the component's rows
        const sim::PassResult r = sim::Transmitter(outside, o).pass();
        DM->Transaction.commitRetaining();
        return r;
    }
    // Empty when no message has been shown yet.
    QString lastMessage() const { return ui.shown.isEmpty() ? QString() : ui.shown.last().text; }
};

} // namespace

TEST_F(EndToEndTest, SignedReleasedTransmittedAndRegistered)
{
    addDocument(QStringLiteral("D1"), {QStringLiteral("U1"), QStringLiteral("U2")});
    signAndRelease({QStringLiteral("D1")});

    // Not accepted: nothing is sent and the box gives the service's answer.
    const struct {
        // A pointer to a member of Failures. Each case sets a different member to 1 on fresh
        // options.
        double sim::Failures::*failure;
        QString shown;
    } notAccepted[] = {
        {&sim::Failures::fault, QStringLiteral("Внутренняя ошибка сервиса при приеме запроса")},
        {&sim::Failures::unavailable,
         QStringLiteral("Сервис вернул ошибку!\r\nСервис предоставляющей ИС не доступен, повторите попытку позже")},
    };
    for (const auto& c : notAccepted) {
        SCOPED_TRACE(c.shown.toStdString());
        sim::TransmitOptions o;
        o.failures.*c.failure = 1;
        EXPECT_EQ(pass(o).sent, 0);
        // A request that was not accepted has no TS_SEND but is still listed under Sent. Its last
        // error shows the service's answer.
        EXPECT_TRUE(column(QStringLiteral("D1"), "TS_SEND").isEmpty());
        EXPECT_EQ(showing(Folder::Sent), QStringList{"D1"});
        select(QStringLiteral("D1"));
        const qsizetype before = ui.shown.size();
        w->btnLastError->click();
        ASSERT_EQ(ui.shown.size(), before + 1);
        EXPECT_TRUE(lastMessage().contains(c.shown)) << lastMessage().toStdString();
    }

    // Sent, then registered on the next pass.
    EXPECT_EQ(pass().sent, 1);
    EXPECT_EQ(showing(Folder::Sent), QStringList{"D1"});
    select(QStringLiteral("D1"));
    // Once sent, the stored answer is not an error, so the button is disabled.
    EXPECT_FALSE(w->btnLastError->isEnabled()); // the answer of a sent request is no error to show
    EXPECT_TRUE(showing(Folder::Registered).isEmpty());
    // The first successful pass only sends, and a later pass registers.
    EXPECT_EQ(pass().registered, 1);
    EXPECT_EQ(showing(Folder::Registered), QStringList{"D1"});

    // A transient rejection: the employee who made it clears the error, and released
    // again it is sent and registered.
    addDocument(QStringLiteral("D2"), {QStringLiteral("U1"), QStringLiteral("U2")});
    // D2's signer becomes U1, the user IVANOVA signs as, so she is the one shown its error.
    db.exec(QStringLiteral("update EMD set SIGNER_ID='U1' where ID='D2'"));
    signAndRelease({QStringLiteral("D2")});
    sim::TransmitOptions transient;
    transient.failures.transient = 1;
    // The options set immediate, so the rejection comes in the same pass.
    transient.immediate = true;
    EXPECT_EQ(pass(transient).rejected, 1);
    EXPECT_EQ(showing(Folder::SentWithError), QStringList{"D2"});

    openAs(QStringLiteral("IVANOVA"));
    EXPECT_EQ(showing(Folder::SentWithError), QStringList{"D2"});
    w->btnClearErrors->click();
    ASSERT_TRUE(w->waitForStatements());
    // Clearing reports one processed document, and the SentWithError folder empties.
    EXPECT_EQ(lastMessage(), QStringLiteral("Обработано ЭМД: 1."));
    EXPECT_TRUE(showing(Folder::SentWithError).isEmpty());
    sim::TransmitOptions immediate;
    immediate.immediate = true;
    EXPECT_EQ(pass(immediate).registered, 1);
    EXPECT_EQ(showing(Folder::Registered), QStringList{"D2"});
}

TEST_F(EndToEndTest, ATextChangedAfterReleaseIsRejectedWithTheRegistryError)
{
    addDocument(QStringLiteral("D3"), {QStringLiteral("U1"), QStringLiteral("U2")});
    signAndRelease({QStringLiteral("D3")});
    {
        // The text is changed through the outside connection after both signatures and the
        // release. The stored signatures then no longer match it.
        store::Transaction tr(outside);
        tr.start();
        store::Query q(tr);
        q.setSql(QStringLiteral("update EMD set TEXT=? where ID='D3'"));
        q.execute({documentText(QStringLiteral("D3")) + "изменено"});
        tr.commit();
    }
    sim::TransmitOptions o;
    o.immediate = true;
    EXPECT_EQ(pass(o).rejected, 1);
    EXPECT_EQ(showing(Folder::SentWithError), QStringList{"D3"});
    // The registry's error names U1's signature as not matching the document text.
    EXPECT_TRUE(column(QStringLiteral("D3"), "ERROR")
                    .startsWith(QStringLiteral("ЭП сотрудника не верна (U1): подпись не соответствует тексту документа")))
        << column(QStringLiteral("D3"), "ERROR").toStdString();
}
