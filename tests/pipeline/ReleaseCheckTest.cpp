// The registry's checks before hand-over: "Проверить" and the refusal to release a request the
// registry would reject.
#include "MessageOf.h"
#include "SigningFixture.h"
#include "pipeline/DocumentCheck.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"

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
    EXPECT_EQ(ready.size(), 1 + 1 + 3 + 2 * 2); // preparing, structure, ids, two signatures with checksums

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
