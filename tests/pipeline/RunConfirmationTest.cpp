// What a run over the documents tells the user when it is over: how many it signed or released,
// also when an error or a cancel ended it after some; nothing beside an error that came first.
#include "MessageOf.h"
#include "SigningFixture.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"

using namespace nirt::test;

namespace {

class RunConfirmationTest : public SigningFixture {
protected:
    // Five documents of IVANOVA's; the third has no request to complete, so its signing fails.
    QStringList fiveWithABrokenThird()
    {
        const QStringList ids = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                                 QStringLiteral("5")};
        for (const QString& id : ids)
            addDocument(id, {QStringLiteral("U1")}, id == QLatin1String("3") ? requestFor(id, {}, false) : QByteArray());
        return ids;
    }
};

} // namespace

TEST_F(RunConfirmationTest, SigningSaysHowManyDocumentsWereSigned)
{
    const QStringList ids = fiveWithABrokenThird();
    loginAs(QStringLiteral("IVANOVA"));
    ListOf list;
    list.ids = ids;

    list.current = QStringLiteral("1");
    SignCurrentDocument(list);
    EXPECT_EQ(list.confirmed, QStringList{QStringLiteral("Подписано документов: 1")});

    // Signed already: the error alone speaks.
    list.confirmed.clear();
    EXPECT_EQ(messageOf([&] { SignCurrentDocument(list); }), "Вы уже подписали этот документ!");
    EXPECT_TRUE(list.confirmed.isEmpty());

    // "Подписать все" stops at the third: the second was signed before it.
    CountingProgress progress;
    EXPECT_FALSE(messageOf([&] { SignAllListed(list, progress); }).empty());
    EXPECT_EQ(list.confirmed, QStringList{QStringLiteral("Подписано документов: 1")});

    // Mended, and cancelled before the fifth: the third and the fourth.
    db.exec(QStringLiteral("update EMD set XML=? where ID='3'"), {requestFor(QStringLiteral("3"), {QStringLiteral("U1")})});
    list.confirmed.clear();
    CountingProgress cancel;
    cancel.stopAfter = 2; // asked from the first document to sign on
    SignAllListed(list, cancel);
    EXPECT_EQ(list.confirmed, QStringList{QStringLiteral("Подписано документов: 2")});

    // Nothing left to sign: a run that did nothing says so.
    list.confirmed.clear();
    SignAllListed(list, progress);
    EXPECT_EQ(list.confirmed, QStringList{QStringLiteral("Подписано документов: 1")});
    list.confirmed.clear();
    SignAllListed(list, progress);
    EXPECT_EQ(list.confirmed, QStringList{QStringLiteral("Подписано документов: 0")});
}

TEST_F(RunConfirmationTest, ReleaseSaysHowManyDocumentsWereReleasedBeforeTheOneThatFailed)
{
    const QStringList ids = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    loginAs(QStringLiteral("IVANOVA")); // her signatures are real: the release checks them
    for (const QString& id : ids) {
        addDocument(id, {QStringLiteral("U1")});
        db.exec(QStringLiteral("update SIGNS set TS_SIGN=current_timestamp, TEXT=? where EMDID=?"),
                {id == QLatin1String("3") ? QVariant() : QVariant(SignDocumentText(documentText(id))), id});
    }
    loginAs(QStringLiteral("GLAVVRACH"));
    ListOf list;
    list.ids = ids;
    CountingProgress progress;
    EXPECT_EQ(messageOf([&] { ReleaseAllListed(list, progress); }), "Этот документ завизировали не все сотрудники!");
    EXPECT_EQ(list.confirmed, QStringList{QStringLiteral("Отправлено документов: 2")});

    // Taken back to the list of documents to release, as the list reads it.
    db.exec(QStringLiteral("update EMD set TS_MO_SIGN=null where ID='1'"));
    list.ids = {QStringLiteral("1")};
    list.confirmed.clear();
    ReleaseAllListed(list, progress);
    EXPECT_EQ(list.confirmed, QStringList{QStringLiteral("Отправлено документов: 1")});

    // Only the one that fails: the error alone speaks.
    list.ids = {QStringLiteral("3")};
    list.confirmed.clear();
    EXPECT_EQ(messageOf([&] { ReleaseAllListed(list, progress); }), "Этот документ завизировали не все сотрудники!");
    EXPECT_TRUE(list.confirmed.isEmpty());
}
