/*
 * Drives the signing pipeline end to end against the fixture's database: employees sign through
 * SignCurrentDocument, SignAllListed and SignShownDocument, and the chief releases through
 * ReleaseAllListed or SendToNIRT. Each test seeds EMD and SIGNS rows with addDocument or direct
 * updates and picks the acting user with loginAs. It then checks the stored request XML, the SIGNS
 * and EMD timestamp columns, the message a call raises (through messageOf) and how many signatures
 * verifyRequest accepts against the document text. ListOf carries the listed ids and the current
 * one, and its reopened field records which document the list returned to afterwards.
 */
#include "MessageOf.h"
#include "app/Config.h"
#include "SigningFixture.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"
#include "store/DbError.h"
#include "store/Query.h"

#include <QThread>

using namespace nirt::test;

namespace {

// An empty subclass gives these tests their own suite name while sharing SigningFixture's
// database, users and certificates.
class SigningFlowTest : public SigningFixture {};

// Reads the personal-signature time of one EMD row; the tests expect it empty while any listed
// employee still has to sign, and set once the last one has.
const QString kTsPers = QStringLiteral("select TS_PERS_SIGN from EMD where ID=?");

} // namespace

TEST_F(SigningFlowTest, TwoEmployeesSignThenTheChiefReleasesAndEverySignatureVerifies)
{
    const QString id = QStringLiteral("D'1"); // an apostrophe in a value changes nothing
    // Two employees, U1 and U2, must sign; the stored XML is kept so the first signature can be
    // shown to leave the request untouched.
    addDocument(id, {QStringLiteral("U1"), QStringLiteral("U2")});
    const QByteArray original = storedXml(id);
    ListOf list;
    list.ids = {id};
    list.current = id;

    loginAs(QStringLiteral("IVANOVA"));
    SignCurrentDocument(list);
    EXPECT_TRUE(isSigned(id, QStringLiteral("U1")));
    EXPECT_EQ(storedXml(id), original);
    EXPECT_TRUE(value(kTsPers, id).isEmpty());
    // One signing reopens the list once, and the id it reopens with is empty rather than the
    // current document.
    EXPECT_EQ(list.reopened, QStringList({QString()}));
    // Signing the same document a second time as the same employee is refused with a message.
    EXPECT_EQ(messageOf([&] { SignCurrentDocument(list); }), "Вы уже подписали этот документ!");

    loginAs(QStringLiteral("PETROV"));
    SignCurrentDocument(list);
    EXPECT_FALSE(value(kTsPers, id).isEmpty());
    // With both employees signed, the request now holds two signatures, each valid for the
    // document text.
    EXPECT_EQ(verifyRequest(storedXml(id), documentText(id)), 2);

    loginAs(QStringLiteral("GLAVVRACH"));
    // The chief is not among the document's signers, so a personal signing is refused.
    EXPECT_EQ(messageOf([&] { SignCurrentDocument(list); }), "Вы не должны подписывать этот документ!");
    CountingProgress progress;
    ReleaseAllListed(list, progress);
    // The release stamps TS_MO_SIGN and adds the organisation's signature, so three signatures now
    // verify.
    EXPECT_FALSE(column(id, "TS_MO_SIGN").isEmpty());
    const QByteArray released = storedXml(id);
    EXPECT_EQ(verifyRequest(released, documentText(id)), 3);

    pugi::xml_document doc;
    LoadXml(doc, released);
    const pugi::xml_node R = SelectNode(CheckFaultAndGetBody(doc.document_element()), QStringLiteral("registerDocumentRequest"));
    // The message id is the document id as stored, apostrophe included.
    EXPECT_EQ(NodeText(SelectNode(R, QStringLiteral("messageId"))), id);
    // The organisation's signature is inserted as the element right after the patient.
    EXPECT_EQ(QString::fromUtf8(R.child("ser:patient").next_sibling().name()), QStringLiteral("ser:orgSignature"));
    EXPECT_FALSE(R.child("ser:orgSignature").attribute("xmlns:ser")); // the envelope declares the namespace
    // The released envelope's Header carries no To element.
    EXPECT_FALSE(SelectNode(SelectNode(doc.document_element(), QStringLiteral("Header")), QStringLiteral("To")));

    // Releasing again before transmission: a new signature and a later release time.
    const QString firstRelease = column(id, "cast(TS_MO_SIGN as varchar(30))");
    // The pause lets the second release time compare greater than the first; both are read as text
    // from the varchar cast.
    QThread::msleep(20);
    // An empty returned string means the release went through.
    EXPECT_EQ(SendToNIRT(id), QString());
    EXPECT_NE(storedXml(id), released);
    EXPECT_GT(column(id, "cast(TS_MO_SIGN as varchar(30))"), firstRelease);
    EXPECT_EQ(verifyRequest(storedXml(id), documentText(id)), 3);
}

TEST_F(SigningFlowTest, ARefusedRequestLeavesTheLastSignatureUnsigned)
{
    const QString id = QStringLiteral("NOREQ");
    // The request is built without its registerDocumentRequest section, so signing has nothing to
    // attach the signature to.
    addDocument(id, {QStringLiteral("U1")}, requestFor(id, {QStringLiteral("U1")}, /*withRequest=*/false));
    loginAs(QStringLiteral("IVANOVA"));
    ListOf list;
    list.ids = {id};
    list.current = id;
    EXPECT_EQ(messageOf([&] { SignCurrentDocument(list); }),
              "В запросе не найден вложенный в Body раздел registerDocumentRequest!");
    EXPECT_FALSE(isSigned(id, QStringLiteral("U1")));
    // No SIGNS row anywhere received signature text, so the refusal left no partial write.
    EXPECT_TRUE(db.scalar(QStringLiteral("select count(*) from SIGNS where TEXT is not null")) == QStringLiteral("0"));
    EXPECT_TRUE(value(kTsPers, id).isEmpty());
}

TEST_F(SigningFlowTest, SignAllSignsOnlyWhatWaitsAndReturnsToTheRememberedDocument)
{
    addDocument(QStringLiteral("A"), {QStringLiteral("U2")});
    addDocument(QStringLiteral("B"), {QStringLiteral("U1")});
    // A waits for U2 alone, B for U1 alone, and C for both, with U1's row on C marked signed just
    // below, so only B still waits for U1.
    addDocument(QStringLiteral("C"), {QStringLiteral("U2"), QStringLiteral("U1")});
    db.exec(QStringLiteral("update SIGNS set TS_SIGN=current_timestamp, TEXT=? where EMDID='C' and SIGNER_ID='U1'"),
            {QByteArray("x")});
    loginAs(QStringLiteral("IVANOVA"));
    ListOf list;
    list.ids = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    list.current = QStringLiteral("C");
    CountingProgress progress;
    SignAllListed(list, progress);
    // Two signed U1 rows: the one set up on C and the one just made on B.
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from SIGNS where SIGNER_ID='U1' and TS_SIGN is not null")),
              QStringLiteral("2"));
    EXPECT_TRUE(isSigned(QStringLiteral("B"), QStringLiteral("U1")));
    EXPECT_FALSE(value(kTsPers, QStringLiteral("B")).isEmpty());
    // The run returns to the document that was current before it started, not to the last one it
    // signed.
    EXPECT_EQ(list.reopened, QStringList({QStringLiteral("C")}));
    // The progress starts with the first document to sign, once its signer is open.
    EXPECT_EQ(progress.asked, (QList<QPair<int, int>>{{1, 3}, {2, 3}}));
}

TEST_F(SigningFlowTest, SignAllStopsAtTheFirstErrorOrCancelKeepingWhatWasSigned)
{
    // Five documents, each waiting for U1; only document 3 gets a request without
    // registerDocumentRequest, so it is the one that fails.
    const QStringList ids = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                             QStringLiteral("5")};
    for (const QString& id : ids)
        addDocument(id, {QStringLiteral("U1")},
                    id == QLatin1String("3") ? requestFor(id, {}, false) : QByteArray());
    loginAs(QStringLiteral("IVANOVA"));
    ListOf list;
    list.ids = ids;
    // The current document is 4, yet the list must end on 3 after the failure.
    list.current = QStringLiteral("4");
    CountingProgress progress;
    EXPECT_EQ(messageOf([&] { SignAllListed(list, progress); }),
              "В запросе не найден вложенный в Body раздел registerDocumentRequest!");
    // The list stays on the document that failed, so that the user sees which one it was.
    EXPECT_EQ(list.reopened, QStringList({QStringLiteral("3")}));
    // The ids are compared as text: "1" and "2" sort before "3", so only those two were signed
    // before the run stopped.
    for (const QString& id : ids)
        EXPECT_EQ(isSigned(id, QStringLiteral("U1")), id < QLatin1String("3")) << id.toStdString();

    // A cancel after two more questions stops before the next document.
    db.exec(QStringLiteral("update EMD set XML=? where ID='3'"), {requestFor(QStringLiteral("3"), {QStringLiteral("U1")})});
    CountingProgress cancel;
    // Two questions answered yes let 3 and 4 through; the third question, asked before 5, returns
    // no.
    cancel.stopAfter = 2; // asked from the first to sign (3) on, refused at the fifth
    SignAllListed(list, cancel);
    for (const QString& id : ids)
        EXPECT_EQ(isSigned(id, QStringLiteral("U1")), id != QLatin1String("5")) << id.toStdString();
}

TEST_F(SigningFlowTest, ReleaseStopsAtTheFailingDocumentAndShowsItsText)
{
    const QStringList ids = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                             QStringLiteral("5")};
    loginAs(QStringLiteral("IVANOVA")); // her signatures are real: the release checks them
    for (const QString& id : ids) {
        addDocument(id, {QStringLiteral("U1")});
        // Every row gets a sign time, but document 3's TEXT is null, so its employee's signature
        // counts as missing at release.
        db.exec(QStringLiteral("update SIGNS set TS_SIGN=current_timestamp, TEXT=? where EMDID=?"),
                {id == QLatin1String("3") ? QVariant() : QVariant(SignDocumentText(documentText(id))), id});
    }
    loginAs(QStringLiteral("GLAVVRACH"));
    ListOf list;
    list.ids = ids;
    CountingProgress progress;
    EXPECT_EQ(messageOf([&] { ReleaseAllListed(list, progress); }), "Этот документ завизировали не все сотрудники!");
    for (const QString& id : ids)
        EXPECT_EQ(column(id, "TS_MO_SIGN").isEmpty(), id >= QLatin1String("3")) << id.toStdString();
    EXPECT_EQ(list.reopened, QStringList({QStringLiteral("3")}));
}

// A site without its registry identity completes nothing: the release stops before the
// signature, naming the keys and the file, and the row stays as it was.
TEST_F(SigningFlowTest, WithoutTheRegistryIdentityNothingIsReleased)
{
    addDocument(QStringLiteral("1"), {QStringLiteral("U1")});
    db.exec(QStringLiteral("update SIGNS set TS_SIGN=current_timestamp, TEXT=? where EMDID='1'"), {QByteArray("sig")});
    const QByteArray before = storedXml(QStringLiteral("1"));
    loginAs(QStringLiteral("GLAVVRACH"));
    QTemporaryDir site;
    // Points the configuration at an empty temporary folder, so its NIRT.ini has neither registry
    // key; the next line restores the default for later tests.
    nirt::setExecutablePathForConfig(site.filePath(QStringLiteral("NIRT")));
    const QString refused = SendToNIRT(QStringLiteral("1"));
    nirt::setExecutablePathForConfig({});
    // The message starts with the fixed text and the full path of the ini file that was looked in.
    EXPECT_TRUE(refused.startsWith(QStringLiteral("Запрос не может быть подготовлен для отправки в НИРТ: в файле ") +
                                   site.filePath(QStringLiteral("NIRT.ini"))))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("RegistryClientEntityId и RegistryServiceNamespace"))) << refused.toStdString();
    EXPECT_TRUE(column(QStringLiteral("1"), "TS_MO_SIGN").isEmpty());
    EXPECT_EQ(storedXml(QStringLiteral("1")), before);
    EXPECT_TRUE(ui.shown.isEmpty()); // no key password or PIN was asked
}

TEST_F(SigningFlowTest, SendToNIRTRefusalsChangeNothing)
{
    // SENT has no signers and a send time, so the only reason to refuse it is that it was already
    // sent.
    addDocument(QStringLiteral("SENT"), {});
    db.exec(QStringLiteral("update EMD set TS_SEND='2024-03-05 14:07:09' where ID='SENT'"));
    addDocument(QStringLiteral("OTHER"), {QStringLiteral("U1")});
    // OWN waits only for the releasing employee's own row O, and its request is built with no
    // signer listed.
    addDocument(QStringLiteral("OWN"), {QStringLiteral("O")}, requestFor(QStringLiteral("OWN"), {}));
    loginAs(QStringLiteral("GLAVVRACH"));
    // The send time is shown as day.month.year and hours:minutes:seconds.
    EXPECT_EQ(SendToNIRT(QStringLiteral("SENT")), QStringLiteral("Этот документ уже был отправлен в НИРТ 05.03.2024 14:07:09!"));
    // At exactly midnight the regional date-and-time text has the date alone.
    db.exec(QStringLiteral("update EMD set TS_SEND='2024-03-06 00:00:00' where ID='SENT'"));
    EXPECT_EQ(SendToNIRT(QStringLiteral("SENT")), QStringLiteral("Этот документ уже был отправлен в НИРТ 06.03.2024!"));
    // The earlier send time is put back before the remaining refusals are checked.
    db.exec(QStringLiteral("update EMD set TS_SEND='2024-03-05 14:07:09' where ID='SENT'"));
    EXPECT_EQ(SendToNIRT(QStringLiteral("OTHER")), QStringLiteral("Этот документ завизировали не все сотрудники!"));
    // The releasing employee's own unsigned row does not stop the release.
    EXPECT_EQ(SendToNIRT(QStringLiteral("OWN")), QString());
    // GONE was never added, so the refusal names the missing id.
    EXPECT_EQ(SendToNIRT(QStringLiteral("GONE")), QStringLiteral("Документ GONE не найден в базе данных!"));
    // Only the refused documents are checked here: none of them gained a release time.
    for (const char* id : {"SENT", "OTHER"})
        EXPECT_TRUE(column(QString::fromLatin1(id), "TS_MO_SIGN").isEmpty()) << id;
    EXPECT_FALSE(column(QStringLiteral("OWN"), "TS_MO_SIGN").isEmpty());
}

TEST_F(SigningFlowTest, ARowLockedByAnotherConnectionFailsAtOnceAndKeepsNothing)
{
    addDocument(QStringLiteral("L"), {QStringLiteral("U1")});
    // A second connection with the same database and credentials opens its own transaction and
    // updates L's SIGNS row without committing, which holds that row's lock.
    nirt::store::Database other;
    other.setDatabaseName(db.path());
    other.setUserName(db.server().user);
    other.setPassword(db.server().password);
    other.open();
    nirt::store::Transaction tr(other);
    nirt::store::Query q(tr);
    q.setSql(QStringLiteral("update SIGNS set TS=current_timestamp where EMDID='L'"));
    q.execute();

    loginAs(QStringLiteral("IVANOVA"));
    ListOf list;
    list.ids = {QStringLiteral("L")};
    list.current = QStringLiteral("L");
    // The signing raises the database error instead of waiting for the other transaction.
    EXPECT_THROW(SignCurrentDocument(list), nirt::store::DbError);
    // Rolling back frees the row so the same signing can be tried again.
    tr.rollback();
    EXPECT_FALSE(isSigned(QStringLiteral("L"), QStringLiteral("U1")));
    // The failed attempt wrote no signature text to any row.
    EXPECT_TRUE(db.scalar(QStringLiteral("select count(*) from SIGNS where TEXT is not null")) == QStringLiteral("0"));
    // With the lock gone the same signing goes through.
    SignCurrentDocument(list);
    EXPECT_TRUE(isSigned(QStringLiteral("L"), QStringLiteral("U1")));
}

TEST_F(SigningFlowTest, ADocumentAlreadySentKeepsItsRequestWhileTheSignatureIsStored)
{
    addDocument(QStringLiteral("S"), {QStringLiteral("U1")});
    // Marking S as already sent before its only employee signs.
    db.exec(QStringLiteral("update EMD set TS_SEND=current_timestamp where ID='S'"));
    const QByteArray before = storedXml(QStringLiteral("S"));
    loginAs(QStringLiteral("IVANOVA"));
    ListOf list;
    list.ids = {QStringLiteral("S")};
    list.current = QStringLiteral("S");
    SignCurrentDocument(list);
    EXPECT_TRUE(isSigned(QStringLiteral("S"), QStringLiteral("U1")));
    // The signature is kept in SIGNS, but the sent request is neither changed nor given its
    // personal-signature time.
    EXPECT_EQ(storedXml(QStringLiteral("S")), before);
    EXPECT_TRUE(value(kTsPers, QStringLiteral("S")).isEmpty());
}

TEST_F(SigningFlowTest, TheGreatestEarlierRegistrationNumberByTextIsReplaced)
{
    // Three earlier, already sent documents share the registration number used below and carry the
    // registration ids X/10, X/9 and X/1.
    for (const char* n : {"X/10", "X/9", "X/1"}) {
        // mid(2) drops the "X/" prefix, giving the ids OLD-10, OLD-9 and OLD-1.
        const QString id = QStringLiteral("OLD-") + QLatin1String(n).mid(2);
        addDocument(id, {}, {}, QStringLiteral("NUM'1"));
        db.exec(QStringLiteral("update EMD set EMDRID=?, TS_SEND=current_timestamp where ID=?"), {QString::fromLatin1(n), id});
    }
    addDocument(QStringLiteral("NEW"), {QStringLiteral("U1")}, {}, QStringLiteral("NUM'1"));
    loginAs(QStringLiteral("IVANOVA"));
    ListOf list;
    list.ids = {QStringLiteral("NEW")};
    list.current = QStringLiteral("NEW");
    SignCurrentDocument(list);
    pugi::xml_document doc;
    LoadXml(doc, storedXml(QStringLiteral("NEW")));
    const pugi::xml_node replace = SelectNode(
        SelectNode(CheckFaultAndGetBody(doc.document_element()), QStringLiteral("registerDocumentRequest")),
        QStringLiteral("replace"));
    EXPECT_EQ(NodeText(SelectNode(replace, QStringLiteral("root"))), QStringLiteral("X"));
    // As text "X/9" sorts above "X/10" and "X/1", so the replaced version is 9, not the
    // numerically greatest 10.
    EXPECT_EQ(NodeText(SelectNode(replace, QStringLiteral("version"))), QStringLiteral("9"));
}

// "Подписать" in the viewer signs the bytes the viewer showed, or nothing.
TEST_F(SigningFlowTest, TheViewerSignsExactlyTheTextItShowed)
{
    addDocument(QStringLiteral("V1"), {QStringLiteral("U1")});
    addDocument(QStringLiteral("V2"), {QStringLiteral("U1")});
    loginAs(QStringLiteral("IVANOVA"));
    ListOf list;
    list.ids = {QStringLiteral("V1"), QStringLiteral("V2")};
    list.current = QStringLiteral("V1"); // the viewer's document need not be the list's current one

    const QByteArray shown = documentText(QStringLiteral("V1"));
    // V1's stored text now differs from what was shown by an appended line, as if changed while
    // open in the viewer.
    db.exec(QStringLiteral("update EMD set TEXT=? where ID='V1'"), {shown + "\r\nдописано"});
    EXPECT_EQ(messageOf([&] { SignShownDocument(list, QStringLiteral("V1"), shown); }),
              "Текст документа изменился после того, как он был открыт для просмотра. Документ не подписан: "
              "откройте его снова и прочтите новый текст.");
    EXPECT_FALSE(isSigned(QStringLiteral("V1"), QStringLiteral("U1")));
    EXPECT_TRUE(column(QStringLiteral("V1"), "TS_PERS_SIGN").isEmpty());

    // V2 is signed from the viewer although the list's current document is still V1, and V1 stays
    // unsigned.
    SignShownDocument(list, QStringLiteral("V2"), documentText(QStringLiteral("V2")));
    EXPECT_TRUE(isSigned(QStringLiteral("V2"), QStringLiteral("U1")));
    EXPECT_FALSE(isSigned(QStringLiteral("V1"), QStringLiteral("U1")));
    EXPECT_EQ(verifyRequest(storedXml(QStringLiteral("V2")), documentText(QStringLiteral("V2"))), 1);
}
