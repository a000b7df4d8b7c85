/*
 * Exercises the desk's document actions against the test database: clearing transient send
 * failures, deleting, resetting the try counter and checking user-directory access. Documents are
 * built with Doc and added through DeskFixture, and setSession chooses the user whose Viewer
 * limits which rows an action may touch. Questions are answered by the scripted ui, or by a custom
 * Ui that acts mid-question. A second connection (Other) commits changes or holds locks to show
 * how the actions behave under concurrency. The last test checks clearErrors row by row against
 * the literal statement from literalClearErrorsSql.
 */
#include "DeskFixture.h"
#include "LiteralList.h"
#include "MessageOf.h"
#include "desk/DocumentActions.h"
#include "platform/ScriptedUi.h"
#include "store/ChangedMeanwhile.h"
#include "store/DbError.h"

using namespace nirt;
using namespace nirt::test;
using desk::DocumentActions;

class ActionsTest : public DeskFixture {
protected:
    ScriptedUi ui;

    // TRY_COUNT as text. Rows that no action changed read "3" in these tests.
    QString tryCount(const QString& id) { return db.scalar(QStringLiteral("select TRY_COUNT from EMD where ID=?"), {id}); }
    // A failed document made by maker. The default maker's apostrophe checks that the actions
    // quote values.
    Doc failed(const QString& id, const QString& error, const QString& maker = QStringLiteral("U'1"))
    {
        return Doc(id, maker, {}, {maker}).failed(error);
    }
};

// Transient errors are cleared: the exact unexpected-error text, the service and
// employee-signature texts, the MO-signature text only with a colon after it, the patient text,
// and "internal error" anywhere in any case. A failure stays when a registered or failed document
// shares its number and kind. It also stays when it is in another organisation, not sent, or
// registered.
TEST_F(ActionsTest, ClearErrorsReleasesOnlyTransientFailuresWithoutARegisteredTwin)
{
    struct Case {
        Doc doc;
        bool cleared;
    };
    const Doc twinRegistered = Doc("TWIN_OK", "U'1", {}, {"U'1"}).registered("R-7").numbered("N-TWIN");
    const Doc twinFailed = failed("TWIN_FAILED", "Непредвиденная ошибка").numbered("N-TWIN");
    const Doc twinOtherKind = failed("TWIN_OTHER_KIND", "Непредвиденная ошибка").numbered("N-TWIN").ofKind("K'1");
    const Doc otherOrg = failed("OTHER_ORG", "Непредвиденная ошибка").inOrganization("ORG2");
    Doc notSent = failed("NOT_SENT", "Непредвиденная ошибка");
    notSent.isSent = false;
    const Doc registered = failed("REGISTERED", "Непредвиденная ошибка").registered("R-1");

    const std::vector<Case> cases = {
        {failed("UNEXPECTED", "Непредвиденная ошибка"), true},
        {failed("UNEXPECTED_MORE", "Непредвиденная ошибка сервера"), false}, // "equal to", not "starting with"
        {failed("SERVICE", "Сервис предоставляющей ИС не доступен (таймаут)"), true},
        {failed("MO_SIGN", "ЭП МО не верна: сертификат отозван"), true},
        {failed("MO_SIGN_NO_COLON", "ЭП МО не верна"), false},
        {failed("EMPLOYEE_SIGN", "ЭП сотрудника не верна"), true},
        {failed("PATIENT", "Внутренняя ошибка ГИП при создании пациента"), true},
        {failed("INTERNAL_CASE", "Сбой: INTERNAL ERROR в модуле"), true},
        {failed("INTERNAL_LOWER", "internal error"), true},
        {failed("FORMAT", "Документ не соответствует схеме"), false},
        {twinRegistered, false},
        {twinFailed, false},
        {twinOtherKind, true},
        {otherOrg, false},
        {notSent, false},
        {registered, false},
        {failed("PETROV_S", "Непредвиденная ошибка", "X"), true}, // only for the administrator
    };
    for (const auto& c : cases)
        add(c.doc);

    // An ordinary user clears only what he made.
    setSession(QStringLiteral("IVANOV"));
    // The ordinary session may clear only documents made by U'1, so the expected count takes just
    // those cases.
    int expected = 0;
    for (const auto& c : cases)
        expected += c.cleared && c.doc.maker == QLatin1String("U'1");
    EXPECT_EQ(DocumentActions::clearErrors(desk::Viewer::fromSession()), expected);
    // The other maker's failure is still sent after the ordinary user's clearing.
    EXPECT_FALSE(db.scalar(QStringLiteral("select TS_SEND from EMD where ID='PETROV_S'")).isEmpty());

    setSession(QStringLiteral("ADMIN"));
    // The administrator clears regardless of maker, so only the other maker's failure is left.
    EXPECT_EQ(DocumentActions::clearErrors(desk::Viewer::fromSession()), 1); // PETROV_S is what was left

    for (const auto& c : cases) {
        const QString id = c.doc.id;
        const bool sentNow = !db.scalar(QStringLiteral("select TS_SEND from EMD where ID=?"), {id}).isEmpty();
        // Cleared means TS_SEND is now empty on a document that was sent.
        EXPECT_EQ(!sentNow && c.doc.isSent, c.cleared) << id.toStdString();
        if (c.cleared) {
            // The concatenation gives "0" only when ERROR and TS_RESPONSE are null and TRY_COUNT
            // is 0. The filter also requires null SYNC_RESPONSE and TEXT_RESPONSE and a set
            // TS_MO_SIGN.
            EXPECT_EQ(db.scalar(QStringLiteral("select coalesce(ERROR, '') || coalesce(cast(TS_RESPONSE as varchar(30)), '') "
                                               "|| TRY_COUNT from EMD where ID=? and SYNC_RESPONSE is null "
                                               "and TEXT_RESPONSE is null and TS_MO_SIGN is not null"),
                                {id}),
                      QStringLiteral("0"))
                << id.toStdString();
        }
    }
    // Nothing left to clear.
    EXPECT_EQ(DocumentActions::clearErrors(desk::Viewer::fromSession()), 0);
}

TEST_F(ActionsTest, DeleteAndResetRefuseSentDocumentsAndChangeNothing)
{
    add(Doc("SENT", "U'1", {}, {"U'1"}).sent());
    // Each action carries its own message, so the check accepts either text.
    for (const auto& act : std::vector<std::function<void()>>{[] { DocumentActions::deleteDocument("SENT"); },
                                                              [] { DocumentActions::resetTryCount("SENT"); }}) {
        try {
            act();
            FAIL() << "a sent document was not refused";
        } catch (const Error& e) {
            EXPECT_TRUE(e.message() == QStringLiteral("Удалить нельзя, так как этот документ уже отправлен в НИРТ "
                                                      "05.03.2024 14:07:09!")
                        || e.message() == QStringLiteral("Сбросить попытки нельзя, так как этот документ уже "
                                                         "отправлен в НИРТ 05.03.2024 14:07:09!"))
                << e.message().toStdString();
        }
    }
    EXPECT_TRUE(exists("SENT"));
    EXPECT_EQ(tryCount("SENT"), QStringLiteral("3"));
    // The refusal comes before any question is asked.
    EXPECT_TRUE(ui.shown.isEmpty()) << "a refused delete must not ask";
}

TEST_F(ActionsTest, DeleteAsksAndRemovesAnUnsentDocument)
{
    add(Doc("RELEASED", "U'1", {}, {"U'1"}).released());
    // An id containing an apostrophe must be deleted just the same.
    add(Doc("D'Q", "U'1", {"U'1"}));

    // A No answer keeps the document and makes deleteDocument return false.
    ui.answers = {Answer::No};
    EXPECT_FALSE(DocumentActions::deleteDocument("RELEASED"));
    ASSERT_EQ(ui.shown.size(), 1);
    EXPECT_EQ(ui.shown[0].caption, QStringLiteral("Подтверждение"));
    EXPECT_EQ(ui.shown[0].text, QStringLiteral("Удалить этот документ?"));
    EXPECT_TRUE(exists("RELEASED"));

    // Two Yes answers, one for each of the two deletions below.
    ui.answers = {Answer::Yes, Answer::Yes};
    EXPECT_TRUE(DocumentActions::deleteDocument("RELEASED"));
    EXPECT_FALSE(exists("RELEASED"));
    EXPECT_TRUE(DocumentActions::deleteDocument("D'Q"));
    EXPECT_FALSE(exists("D'Q"));
}

TEST_F(ActionsTest, ResetSetsTheCounterOfAnUnsentDocument)
{
    add(Doc("UNSENT", "U'1", {"U'1"}));
    DocumentActions::resetTryCount("UNSENT");
    EXPECT_EQ(tryCount("UNSENT"), QStringLiteral("0"));
    // Resetting asks nothing.
    EXPECT_TRUE(ui.shown.isEmpty());
}

TEST_F(ActionsTest, DocumentSentByTheOutsideComponentAfterTheCheckIsLeftAlone)
{
    add(Doc("RACE", "U'1", {}, {"U'1"}).released());
    // The outside component sends the document while the question is on screen.
    struct SendingUi : Ui {
        DeskFixture::Other* other;
        // Answers the deletion question only after the other connection has marked the row sent
        // and committed, that is, after deleteDocument's own check.
        Answer ask(const QString&, const QString&, MsgIcon, Buttons) override
        {
            store::Query q(other->tr);
            q.setSql(QStringLiteral("update EMD set TS_SEND=current_timestamp where ID='RACE'"));
            q.execute();
            other->tr.commit();
            return Answer::Yes;
        }
        void message(const QString&, const QString&, MsgIcon) override {}
        std::optional<QString> input(const QString&, const QString&, const QString&, bool) override { return {}; }
        QString openFileName(const QString&, const QString&, const QString&) override { return {}; }
        QString saveFileName(const QString&, const QString&, const QString&) override { return {}; }
        QString folderName(const QString&, const QString&) override { return {}; }
        bool openWithDefaultApplication(const QString&) override { return false; }
    };
    Other other(db);
    SendingUi sending;
    sending.other = &other;
    setUi(&sending);
    // The delete then fails with the changed-meanwhile text, and the row survives.
    EXPECT_EQ(messageOf([] { DocumentActions::deleteDocument("RACE"); }), store::changedMeanwhileText().toStdString());
    setUi(&ui);
    EXPECT_TRUE(exists("RACE"));
}

TEST_F(ActionsTest, ALockHeldByAnotherConnectionFailsWithTheServerErrorAndChangesNothing)
{
    add(Doc("LOCKED", "U'1", {"U'1"}));
    add(failed("FAILED_A", "Непредвиденная ошибка"));
    add(failed("FAILED_B", "Непредвиденная ошибка"));
    Other other(db);
    store::Query theirs(other.tr);
    theirs.setSql(QStringLiteral("update EMD set DESCRIPTION='занято' where ID in ('LOCKED', 'FAILED_B')"));
    // This locks one unsent row and one failure, so all three actions meet a lock.
    theirs.execute(); // uncommitted: both rows stay locked

    ui.answers = {Answer::Yes};
    EXPECT_THROW(DocumentActions::deleteDocument("LOCKED"), store::DbError);
    EXPECT_THROW(DocumentActions::resetTryCount("LOCKED"), store::DbError);
    try {
        // Clearing meets FAILED_B's lock after possibly reaching FAILED_A.
        DocumentActions::clearErrors(desk::Viewer::fromSession());
        FAIL() << "no lock conflict";
    } catch (const store::DbError& e) {
        EXPECT_EQ(e.number(), 335544336L);
    }
    other.tr.rollback();

    // Whatever rows the clearing reached before the conflict are not left cleared.
    EXPECT_TRUE(exists("LOCKED"));
    EXPECT_EQ(tryCount("LOCKED"), QStringLiteral("3"));
    // FAILED_A is still sent, so its clearing was undone along with the failure.
    EXPECT_FALSE(db.scalar(QStringLiteral("select TS_SEND from EMD where ID='FAILED_A'")).isEmpty());
    // And the transaction is still usable.
    EXPECT_EQ(DocumentActions::clearErrors(desk::Viewer::fromSession()), 2);
}

TEST_F(ActionsTest, OnlyALocalAdministratorOpensTheUserDirectory)
{
    // A signing session is refused. Only ADMIN passes below.
    setSession(QStringLiteral("ORGSIGN"));
    try {
        DocumentActions::checkUsersAccess(desk::Viewer::fromSession());
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Редактировать справочник пользователей программы может только Администратор!"));
    }
    setSession(QStringLiteral("ADMIN"));
    EXPECT_NO_THROW(DocumentActions::checkUsersAccess(desk::Viewer::fromSession()));
}

TEST_F(ActionsTest, ClearErrorsChangesExactlyTheRowsTheStatementAsFirstWrittenChanges)
{
    // Failures of every sort, some with registered twins, for two makers and two organisations.
    const QStringList errors = {"Непредвиденная ошибка", "Непредвиденная ошибка!", "Сервис предоставляющей ИС не доступен",
                                "ЭП МО не верна: x", "ЭП МО не верна", "ЭП сотрудника не верна (подпись)",
                                "Внутренняя ошибка ГИП при создании пациента", "a Internal ERROR b", "Ошибка формата"};
    int n = 0;
    for (const QString& maker : {QStringLiteral("U'1"), QStringLiteral("X")})
        for (const QString& error : errors) {
            // Numbers repeat every 7 and every third row gets kind K'1, so twins share number and
            // kind in mixed ways. Every fourth row gets a registered twin, and every fifth a copy
            // in ORG2.
            const QString number = QStringLiteral("N-%1").arg(n % 7);
            const QString kind = n % 3 ? QStringLiteral("1") : QStringLiteral("K'1");
            add(failed(QStringLiteral("F%1").arg(n), error, maker).numbered(number).ofKind(kind));
            if (n % 4 == 0)
                add(Doc(QStringLiteral("R%1").arg(n), maker, {}, {maker}).registered("R").numbered(number).ofKind(kind));
            if (n % 5 == 0)
                add(failed(QStringLiteral("O%1").arg(n), error, maker).numbered(number).inOrganization("ORG2"));
            ++n;
        }
    Doc unsent = failed("UNSENT", "Непредвиденная ошибка");
    unsent.isSent = false;
    add(unsent);

    // Every column the clearing touches; a renewed release time shows as "renewed".
    const QString state = QStringLiteral(
        "select list(ID || ':' || coalesce(cast(TS_SEND as varchar(30)), '-') || coalesce(ERROR, '-') || "
        "coalesce(cast(TS_RESPONSE as varchar(30)), '-') || iif(TEXT_RESPONSE is null, '-', '+') || "
        "coalesce(TRY_COUNT, -1) || iif(SYNC_RESPONSE is null, '-', '+') || "
        "iif(TS_MO_SIGN > timestamp '2025-01-01', 'renewed', coalesce(cast(TS_MO_SIGN as varchar(30)), '-')), ' ') "
        "from (select * from EMD order by ID)");
    for (const QString& user : {QStringLiteral("IVANOV"), QStringLiteral("ADMIN")}) {
        setSession(user);
        const QString before = db.scalar(state);
        store::Query literal(db.dm().Transaction);
        // ADMIN passes an empty signer, so the literal statement is not limited to one maker.
        literal.setSql(literalClearErrorsSql(pORGANIZATION_ID, user == QLatin1String("ADMIN") ? QString() : pSIGNER_ID));
        const quint64 literalCount = literal.execute();
        const QString literalState = db.scalar(state);
        db.dm().rollback();
        // The rollback must restore the exact earlier state before clearErrors runs on the same
        // data.
        ASSERT_EQ(db.scalar(state), before);

        EXPECT_EQ(DocumentActions::clearErrors(desk::Viewer::fromSession()), static_cast<int>(literalCount)) << user.toStdString();
        EXPECT_EQ(db.scalar(state), literalState) << user.toStdString();
        // The data must give the statement something to change, or the comparison would prove
        // nothing.
        EXPECT_NE(literalState, before) << user.toStdString();
    }

    // The twin lookup goes through its index, not through the organisation's rows.
    store::Query q(db.dm().Transaction);
    q.setSql(DocumentActions::clearErrorsSql());
    // Requires the plan to reach the twin rows through the EMD_ORG_NUMBER_KIND index under the
    // alias EMD2.
    EXPECT_TRUE(q.plan().contains(QStringLiteral("EMD2 INDEX (EMD_ORG_NUMBER_KIND)"))) << q.plan().toStdString();
}
