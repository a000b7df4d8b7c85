// The registry's checks before hand-over: "Проверить" and the refusal to release a request the
// registry would reject.
#include "MessageOf.h"
#include "SigningFixture.h"
#include "pipeline/DocumentCheck.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"

#include <openssl/cms.h>

using namespace nirt;
using namespace nirt::test;

namespace {

class ReleaseCheckTest : public SigningFixture {
protected:
    QString signs(const QString& id)
    {
        return db.scalar(QStringLiteral("select list(SIGNER_ID || ':' || coalesce(cast(TS_SIGN as varchar(30)), '-') || ':' "
                                        "|| coalesce(octet_length(TEXT), 0), ',') from SIGNS where EMDID=?"),
                         {id});
    }
};

} // namespace

TEST_F(ReleaseCheckTest, ATextChangedAfterAPersonalSignatureIsRefusedWithTheRowsUnchanged)
{
    const QString id = QStringLiteral("D1");
    addDocument(id, {QStringLiteral("U1"), QStringLiteral("U2")});
    ListOf list;
    list.ids = {id};
    list.current = id;
    loginAs(QStringLiteral("GLAVVRACH"));
    EXPECT_EQ(FirstFault(CheckDocumentRequest(id)), QStringLiteral("Этот документ завизировали не все сотрудники!"));
    for (const char* user : {"IVANOVA", "PETROV"}) {
        loginAs(QString::fromLatin1(user));
        btnSignClick(list);
    }
    loginAs(QStringLiteral("GLAVVRACH"));
    const QList<RequestCheck> ready = CheckDocumentRequest(id);
    EXPECT_TRUE(FirstFault(ready).isEmpty()) << ChecksText(ready).toStdString();
    // preparing, structure, ids, two signatures with checksums, the chain, the organisation's to come
    EXPECT_EQ(ready.size(), 1 + 1 + 3 + 2 * 2 + 1 + 1);

    // The outside component changes the text behind the program's back.
    db.exec(QStringLiteral("update EMD set TEXT=? where ID=?"), {documentText(id) + "изменено", id});
    const QByteArray xml = storedXml(id);
    const QString signsBefore = signs(id);
    const QString fault = QStringLiteral("ЭП сотрудника не верна (U1): подпись не соответствует тексту документа");
    EXPECT_EQ(FirstFault(CheckDocumentRequest(id)), fault);
    CountingProgress progress;
    EXPECT_EQ(messageOf([&] { btnSendClick(list, progress); }),
              (QStringLiteral("Документ не будет принят НИРТ: ") + fault
               + QStringLiteral("\r\nПодпись организации не добавлена, документ не отправлен."))
                  .toStdString());
    EXPECT_TRUE(column(id, "TS_MO_SIGN").isEmpty());
    EXPECT_EQ(storedXml(id), xml);
    EXPECT_EQ(signs(id), signsBefore);

    // The text back as it was signed: released, and the stored request passes every check.
    db.exec(QStringLiteral("update EMD set TEXT=? where ID=?"), {documentText(id), id});
    EXPECT_EQ(SendToNIRT(id), QString());
    const QList<RequestCheck> released = CheckDocumentRequest(id);
    EXPECT_TRUE(FirstFault(released).isEmpty()) << ChecksText(released).toStdString();
    EXPECT_TRUE(ChecksText(released).contains(QStringLiteral("✔ Подписи организации над текстом документа: верно")))
        << ChecksText(released).toStdString();
}

// "Проверить" on a document that not everyone has signed: every check with its result, the
// signatures made so far judged, the missing ones named.
TEST_F(ReleaseCheckTest, ADocumentNotSignedByAllStillGetsEveryCheck)
{
    const QString id = QStringLiteral("D2");
    addDocument(id, {QStringLiteral("U1"), QStringLiteral("U2")});
    ListOf list;
    list.ids = {id};
    list.current = id;
    loginAs(QStringLiteral("IVANOVA"));
    btnSignClick(list);

    const QList<RequestCheck> checks = CheckDocumentRequest(id);
    const QString text = ChecksText(checks);
    EXPECT_EQ(FirstFault(checks), QStringLiteral("Этот документ завизировали не все сотрудники!")) << text.toStdString();
    for (const char* line : {"✔ Подготовка запроса к отправке: верно", "✔ MessageId совпадает с идентификатором документа: верно",
                             "✔ Подписи сотрудника U1 над текстом документа: верно",
                             "✘ Подпись сотрудника U2: Этот документ завизировали не все сотрудники!",
                             "• Цепочка сертификатов подписей: не проверяется", "• Подпись организации: будет добавлена при отправке"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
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
        btnSignClick(list);
    }
    // PETROV's row gets a signature made by a self-made certificate of the same name.
    CertSpec spec;
    spec.subject = {{QStringLiteral("CN"), QStringLiteral("PETROV")}};
    const TestCert stranger = makeCert(spec);
    store::Query q(db.dm().Transaction);
    q.setSql(QStringLiteral("select TEXT from EMD where ID=?"));
    q.open({id});
    const QByteArray text = q.field(QStringLiteral("TEXT")).asBytes(); // as the program reads and signs it
    q.close();
    ossl::BioPtr in = ossl::memReader(text);
    ossl::CmsPtr cms(CMS_sign(stranger.cert.get(), stranger.key.get(), nullptr, in.get(),
                              CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
    ASSERT_TRUE(cms);
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    ASSERT_EQ(i2d_CMS_bio(out.get(), cms.get()), 1);
    db.exec(QStringLiteral("update SIGNS set TEXT=? where EMDID=? and SIGNER_ID='U2'"), {ossl::memContents(out.get()), id});

    loginAs(QStringLiteral("GLAVVRACH"));
    const QString fault = QStringLiteral("ЭП сотрудника не верна (U2): подпись сделана не сертификатом, указанным для сотрудника");
    EXPECT_EQ(FirstFault(CheckDocumentRequest(id)), fault);
    const QByteArray xml = storedXml(id);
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
    xml.replace("<soap:Envelope", "<!DOCTYPE soap:Envelope [<!ENTITY x \"y\">]>\n<soap:Envelope");
    addDocument(id, {QStringLiteral("O")}, xml);
    ListOf list;
    list.ids = {id};
    list.current = id;
    loginAs(QStringLiteral("GLAVVRACH"));
    const std::string refused = messageOf([&] { btnSignClick(list); });
    EXPECT_NE(refused.find("DOCTYPE"), std::string::npos) << refused;
    EXPECT_FALSE(isSigned(id, QStringLiteral("O")));
    EXPECT_EQ(storedXml(id), xml);
    EXPECT_TRUE(column(id, "TS_PERS_SIGN").isEmpty());

    // The release refuses it as well, and so do the registry's checks.
    EXPECT_TRUE(SendToNIRT(id).contains(QStringLiteral("DOCTYPE")));
    EXPECT_TRUE(column(id, "TS_MO_SIGN").isEmpty());
    EXPECT_EQ(storedXml(id), xml);
    EXPECT_EQ(CheckRequest(xml, documentText(id), id).first().fault,
              QStringLiteral("Документ не прошел форматно-логический контроль: запрос содержит объявление типа "
                             "документа (DOCTYPE)"));
}
