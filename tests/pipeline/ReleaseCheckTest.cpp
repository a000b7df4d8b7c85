// The registry's checks before hand-over: "Проверить" and the refusal to release a request the
// registry would reject.
#include "MessageOf.h"
#include "SigningFixture.h"
#include "desk/DocumentActions.h"
#include "pipeline/DocumentCheck.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"

#include <openssl/cms.h>

using namespace nirt;
using namespace nirt::test;

namespace {

// Adds to the signing fixture a one-string snapshot of a document's signature rows, used to prove
// that a refusal wrote nothing.
class ReleaseCheckTest : public SigningFixture {
protected:
    QString signs(const QString& id)
    {
        // Each SIGNS row becomes SIGNER_ID:TS_SIGN (or "-"):byte length of TEXT (0 when null), and
        // the rows are joined by commas; a change to a signing time or a signature's size changes
        // the string.
        return db.scalar(QStringLiteral("select list(SIGNER_ID || ':' || coalesce(cast(TS_SIGN as varchar(30)), '-') || ':' "
                                        "|| coalesce(octet_length(TEXT), 0), ',') from SIGNS where EMDID=?"),
                         {id});
    }
};

} // namespace

TEST_F(ReleaseCheckTest, ATextChangedAfterAPersonalSignatureIsRefusedWithTheRowsUnchanged)
{
    const QString id = QStringLiteral("D1");
    // With two signers, U1 and U2, the document needs both personal signatures before release.
    addDocument(id, {QStringLiteral("U1"), QStringLiteral("U2")});
    ListOf list;
    list.ids = {id};
    list.current = id;
    loginAs(QStringLiteral("GLAVVRACH"));
    // Before anyone has signed, the chief's check stops at the missing signatures.
    EXPECT_EQ(FirstFault(CheckDocumentRequest(id)), QStringLiteral("Этот документ завизировали не все сотрудники!"));
    // IVANOVA is U1 and PETROV is U2 in the fixture; each signs the current document in turn.
    for (const char* user : {"IVANOVA", "PETROV"}) {
        loginAs(QString::fromLatin1(user));
        SignCurrentDocument(list);
    }
    loginAs(QStringLiteral("GLAVVRACH"));
    const QList<RequestCheck> ready = CheckDocumentRequest(id);
    // On failure, the whole list of checks is printed to show which one failed.
    EXPECT_TRUE(FirstFault(ready).isEmpty()) << ChecksText(ready).toStdString();
    // preparing, structure, ids, two signatures with checksums, the chain, the organisation's to come
    EXPECT_EQ(ready.size(), 1 + 1 + 3 + 2 * 2 + 1 + 1);

    // The outside component changes the text behind the program's back.
    db.exec(QStringLiteral("update EMD set TEXT=? where ID=?"), {documentText(id) + "изменено", id});
    // XML and signature rows are snapshotted so that the refused release can be shown to change
    // neither.
    const QByteArray xml = storedXml(id);
    const QString signsBefore = signs(id);
    // Both signatures were made over the old text, and U1's is the one reported first.
    const QString fault = QStringLiteral("ЭП сотрудника не верна (U1): подпись не соответствует тексту документа");
    EXPECT_EQ(FirstFault(CheckDocumentRequest(id)), fault);
    CountingProgress progress;
    // Earlier dialogs and confirmations are cleared so that only this release's output is
    // compared.
    ui.shown.clear();
    list.confirmed.clear();
    // The refusal does not end the run with an error: it is gathered into one message box, and the
    // confirmation counts 0.
    EXPECT_EQ(messageOf([&] { ReleaseAllListed(list, progress); }), "<no error>");
    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("Не отправлено: 1\r\n№ D1: Документ не будет принят НИРТ: ") + fault
                                         + QStringLiteral("\r\nПодпись организации не добавлена, документ не отправлен.")});
    EXPECT_EQ(list.confirmed, QStringList{QStringLiteral("Отправлено документов: 0")});
    // No organisation timestamp, the same XML and the same signature rows: the refused release
    // stored nothing.
    EXPECT_TRUE(column(id, "TS_MO_SIGN").isEmpty());
    EXPECT_EQ(storedXml(id), xml);
    EXPECT_EQ(signs(id), signsBefore);

    // The text back as it was signed: released, and the stored request passes every check.
    db.exec(QStringLiteral("update EMD set TEXT=? where ID=?"), {documentText(id), id});
    // SendToNIRT returns an empty string when the document is released; otherwise it returns the
    // fault text.
    EXPECT_EQ(SendToNIRT(id), QString());
    const QList<RequestCheck> released = CheckDocumentRequest(id);
    EXPECT_TRUE(FirstFault(released).isEmpty()) << ChecksText(released).toStdString();
    // Once released, the stored request also passes the check of the organisation's signature over
    // the text.
    EXPECT_TRUE(ChecksText(released).contains(QStringLiteral("✔ Подписи организации над текстом документа: верно")))
        << ChecksText(released).toStdString();
}

TEST_F(ReleaseCheckTest, ARefusedDocumentIsPassedOverNamedAndCanBeSentBackToItsEmployee)
{
    QStringList ids;
    // The IDs run "1".."5" and the document numbers "2024-1".."2024-5", so messages can be seen
    // naming the number rather than the ID.
    for (int i = 1; i <= 5; ++i) {
        ids.append(QString::number(i));
        addDocument(ids.back(), {QStringLiteral("U1")}, {}, QStringLiteral("2024-%1").arg(i));
    }
    loginAs(QStringLiteral("IVANOVA"));
    ListOf list;
    list.ids = ids;
    CountingProgress progress;
    // IVANOVA signs all five documents in one run.
    SignAllListed(list, progress);
    // The third one's signature replaced by one over another text.
    db.exec(QStringLiteral("update SIGNS set TEXT=? where EMDID='3'"), {SignDocumentText("другой текст")});
    // The XML and rows of document 3 are kept to prove that the refusal leaves them alone.
    const QByteArray xml3 = storedXml(QStringLiteral("3"));
    const QString signs3 = signs(QStringLiteral("3"));

    loginAs(QStringLiteral("GLAVVRACH"));
    ui.shown.clear();
    list.confirmed.clear();
    // The run passes over document 3 and releases the other four.
    EXPECT_EQ(messageOf([&] { ReleaseAllListed(list, progress); }), "<no error>");
    for (const QString& id : ids)
        EXPECT_EQ(column(id, "TS_MO_SIGN").isEmpty(), id == QLatin1String("3")) << id.toStdString();
    EXPECT_EQ(storedXml(QStringLiteral("3")), xml3);
    EXPECT_EQ(signs(QStringLiteral("3")), signs3);
    EXPECT_EQ(list.confirmed, QStringList{QStringLiteral("Отправлено документов: 4")});
    const QStringList boxes = ui.messages();
    ASSERT_EQ(boxes.size(), 1);
    // The message names document 3 by its number, 2024-3, and the failing signer by "(U1)".
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Не отправлено: 1\r\n№ 2024-3: Документ не будет принят НИРТ: ")))
        << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("(U1)"))) << boxes[0].toStdString();

    // Sent back: not by a user who may not release, nor a signature that verifies; after a "Нет" nothing changes.
    nirt::desk::Viewer chief{QStringLiteral("ORG1"), QStringLiteral("O"), false, true};
    nirt::desk::Viewer clerk{QStringLiteral("ORG1"), QStringLiteral("U2"), true, false};
    // The clerk's attempt to send the signature back throws.
    EXPECT_NE(messageOf([&] { nirt::desk::DocumentActions::sendBackSignature(QStringLiteral("3"), QStringLiteral("U1"), clerk); }),
              "<no error>");
    // Document 2 is made unreleased again, so that sending back its verifying signature can be
    // tried and refused with its own message.
    db.exec(QStringLiteral("update EMD set TS_MO_SIGN=null where ID='2'"));
    EXPECT_EQ(messageOf([&] { nirt::desk::DocumentActions::sendBackSignature(QStringLiteral("2"), QStringLiteral("U1"), chief); }),
              "Подпись сотрудника верна: возвращать документ на подпись не нужно.");
    // The scripted answer "Нет" makes sendBackSignature return false with the rows untouched.
    ui.answers = {nirt::Answer::No};
    EXPECT_FALSE(nirt::desk::DocumentActions::sendBackSignature(QStringLiteral("3"), QStringLiteral("U1"), chief));
    EXPECT_EQ(signs(QStringLiteral("3")), signs3);
    ui.answers = {nirt::Answer::Yes};
    // After "Да", U1's TS_SIGN and the document's TS_PERS_SIGN are cleared, so U1 must sign again.
    EXPECT_TRUE(nirt::desk::DocumentActions::sendBackSignature(QStringLiteral("3"), QStringLiteral("U1"), chief));
    EXPECT_FALSE(isSigned(QStringLiteral("3"), QStringLiteral("U1")));
    EXPECT_TRUE(column(QStringLiteral("3"), "TS_PERS_SIGN").isEmpty());

    // Signed again by the employee, it is released with the rest.
    loginAs(QStringLiteral("IVANOVA"));
    list.current = QStringLiteral("3");
    SignCurrentDocument(list);
    loginAs(QStringLiteral("GLAVVRACH"));
    ui.shown.clear();
    // Document 2 was made unreleased again earlier, so this run releases both 2 and 3.
    list.ids = {QStringLiteral("2"), QStringLiteral("3")};
    list.confirmed.clear();
    EXPECT_EQ(messageOf([&] { ReleaseAllListed(list, progress); }), "<no error>");
    // No message boxes appear: nothing was refused.
    EXPECT_TRUE(ui.messages().isEmpty()) << ui.messages().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(list.confirmed, QStringList{QStringLiteral("Отправлено документов: 2")});
    // Two data elements verify: U1's personal signature and the organisation's.
    EXPECT_EQ(verifyRequest(storedXml(QStringLiteral("3")), documentText(QStringLiteral("3"))), 2);
}

// "Проверить" on a document that not everyone has signed: every check with its result, the
// signatures made so far judged, the missing ones named.
TEST_F(ReleaseCheckTest, ADocumentNotSignedByAllStillGetsEveryCheck)
{
    // There are two signers and only IVANOVA signs, so U2 stays missing.
    const QString id = QStringLiteral("D2");
    addDocument(id, {QStringLiteral("U1"), QStringLiteral("U2")});
    ListOf list;
    list.ids = {id};
    list.current = id;
    loginAs(QStringLiteral("IVANOVA"));
    SignCurrentDocument(list);

    // The check goes on past the first fault and reports each check with ✔, ✘ or •.
    const QList<RequestCheck> checks = CheckDocumentRequest(id);
    const QString text = ChecksText(checks);
    EXPECT_EQ(FirstFault(checks), QStringLiteral("Этот документ завизировали не все сотрудники!")) << text.toStdString();
    for (const char* line : {"✔ Подготовка запроса к отправке: верно", "✔ MessageId совпадает с идентификатором документа: верно",
                             "✔ Подписи сотрудника U1 над текстом документа: верно",
                             "✘ Подпись сотрудника U2: Этот документ завизировали не все сотрудники!",
                             "• Цепочка сертификатов подписей: не проверяется", "• Подпись организации: будет добавлена при отправке"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    // No "over the text" line is written for U2, who has not signed.
    EXPECT_FALSE(text.contains(QStringLiteral("U2 над текстом"))) << text.toStdString();
}

// A signature by someone else's certificate in an employee's row: named for what it is, and the
// release refused with nothing stored.
TEST_F(ReleaseCheckTest, ASignatureNotMadeWithTheSignersCertificateIsRefused)
{
    const QString id = QStringLiteral("D3");
    addDocument(id, {QStringLiteral("U1"), QStringLiteral("U2")});
    ListOf list;
    list.ids = {id};
    list.current = id;
    for (const char* user : {"IVANOVA", "PETROV"}) {
        loginAs(QString::fromLatin1(user));
        SignCurrentDocument(list);
    }
    // PETROV's row gets a signature made by a self-made certificate of the same name.
    CertSpec spec;
    spec.subject = {{QStringLiteral("CN"), QStringLiteral("PETROV")}};
    // This certificate has the same CN but its own key; the fixture's store copy is not used.
    const TestCert stranger = makeCert(spec);
    store::Query q(db.dm().Transaction);
    q.setSql(QStringLiteral("select TEXT from EMD where ID=?"));
    q.open({id});
    // The raw bytes are taken so that the forged signature covers exactly the stored text.
    const QByteArray text = q.field(QStringLiteral("TEXT")).asBytes(); // as the program reads and signs it
    q.close();
    ossl::BioPtr in = ossl::memReader(text);
    // A detached CMS with CMS_BINARY signs the bytes as they are, without CR LF translation, so it
    // matches the text and only the certificate is wrong.
    ossl::CmsPtr cms(CMS_sign(stranger.cert.get(), stranger.key.get(), nullptr, in.get(),
                              CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
    ASSERT_TRUE(cms);
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    // i2d_CMS_bio returns 1 on success; the DER bytes replace U2's stored signature.
    ASSERT_EQ(i2d_CMS_bio(out.get(), cms.get()), 1);
    db.exec(QStringLiteral("update SIGNS set TEXT=? where EMDID=? and SIGNER_ID='U2'"), {ossl::memContents(out.get()), id});

    loginAs(QStringLiteral("GLAVVRACH"));
    // The fault names the certificate mismatch, not a text mismatch.
    const QString fault = QStringLiteral("ЭП сотрудника не верна (U2): подпись сделана не сертификатом, указанным для сотрудника");
    EXPECT_EQ(FirstFault(CheckDocumentRequest(id)), fault);
    const QByteArray xml = storedXml(id);
    // Release is refused with the same fault, and neither the timestamp nor the XML changes.
    EXPECT_TRUE(SendToNIRT(id).contains(fault));
    EXPECT_TRUE(column(id, "TS_MO_SIGN").isEmpty());
    EXPECT_EQ(storedXml(id), xml);
}

// A request with a document type declaration is no SOAP message: refused at completion, with
// the reason, and nothing stored.
TEST_F(ReleaseCheckTest, ARequestWithADoctypeIsRefusedAtCompletion)
{
    const QString id = QStringLiteral("D4");
    QByteArray xml = requestFor(id, {QStringLiteral("O")});
    // A DOCTYPE with an internal entity is inserted just before the envelope.
    xml.replace("<soap:Envelope", "<!DOCTYPE soap:Envelope [<!ENTITY x \"y\">]>\n<soap:Envelope");
    addDocument(id, {QStringLiteral("O")}, xml);
    ListOf list;
    list.ids = {id};
    list.current = id;
    loginAs(QStringLiteral("GLAVVRACH"));
    // The chief, who is the only signer ("O"), signs personally; completing the request throws a
    // message that names DOCTYPE.
    const std::string refused = messageOf([&] { SignCurrentDocument(list); });
    EXPECT_NE(refused.find("DOCTYPE"), std::string::npos) << refused;
    EXPECT_FALSE(isSigned(id, QStringLiteral("O")));
    EXPECT_EQ(storedXml(id), xml);
    EXPECT_TRUE(column(id, "TS_PERS_SIGN").isEmpty());

    // The release refuses it as well, and so do the registry's checks.
    EXPECT_TRUE(SendToNIRT(id).contains(QStringLiteral("DOCTYPE")));
    // Refused at release too: no organisation timestamp and unchanged XML.
    EXPECT_TRUE(column(id, "TS_MO_SIGN").isEmpty());
    EXPECT_EQ(storedXml(id), xml);
    // Fed the raw XML directly, CheckRequest puts the DOCTYPE fault in its first check.
    EXPECT_EQ(CheckRequest(xml, documentText(id), id).first().fault,
              QStringLiteral("Документ не прошел форматно-логический контроль: запрос содержит объявление типа "
                             "документа (DOCTYPE)"));
}
