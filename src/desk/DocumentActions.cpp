/*
 * Carries out the actions on EMD documents: deleting, resetting the try count, clearing transient
 * sending errors and returning a failed employee signature for signing again, plus the
 * administrator check for editing users. Each action reads the document's state first and refuses
 * with an Error quoting the send time once the document is sent. Only then does it ask the user
 * and change the database inside a commit-or-rollback. Statements that rely on a checked state
 * repeat it in their WHERE and demand a changed row, so a document changed by someone else
 * meanwhile makes the action fail.
 */
#include "desk/DocumentActions.h"

#include "app/DM.h"
#include "pipeline/SignerDirectory.h"
#include "platform/Error.h"
#include "platform/RussianLocale.h"
#include "platform/Ui.h"
#include "signature/SignatureStatus.h"
#include "store/ChangedMeanwhile.h"
#include "store/Query.h"

#include <QDateTime>

namespace nirt::desk {

namespace {

// TS_SEND of the document as the refusal messages write it; empty when unsent or gone.
QString sentTime(const QString& id)
{
    auto& q = DM->qWork;
    // qWork is shared by these actions, so any open result is closed before the new SQL is set.
    q.close();
    q.setSql(QStringLiteral("SELECT TS_SEND FROM EMD WHERE ID=?"));
    q.open({id});
    QString ts;
    // A missing row also gives an empty text; the guarded statement that follows then finds no
    // row.
    if (!q.isEmpty() && !q.field(QStringLiteral("TS_SEND")).isNull())
        ts = RussianDateTimeText(q.field(QStringLiteral("TS_SEND")).asDateTime());
    q.close();
    return ts;
}

// Runs one changing statement on qWork and commits retaining; rolls back retaining on failure.
// A guarded statement repeats the state checked before it and must find its row.
quint64 change(const QString& sql, const QVariantList& params, bool guarded = false)
{
    quint64 n = 0;
    DM->commitOrRollBack([&] {
        auto& q = DM->qWork;
        q.close();
        q.setSql(sql);
        n = q.execute(params);
        // Only a guarded statement demands a changed row; a failure inside the lambda rolls the
        // change back.
        if (guarded)
            store::requireChanged(n);
    });
    return n;
}

} // namespace

bool DocumentActions::deleteDocument(const QString& id)
{
    const QString ts = sentTime(id);
    // The send check comes before the question, so nothing is asked about a document that cannot
    // be deleted.
    if (!ts.isEmpty())
        throw Error(QStringLiteral("Удалить нельзя, так как этот документ уже отправлен в НИРТ ") + ts
                    + QStringLiteral("!"));
    if (!ui().confirm(QStringLiteral("Удалить этот документ?")))
        return false;
    // TS_SEND is checked again because the document may be sent between the check and the delete;
    // then no row matches and the guard fails.
    change(QStringLiteral("DELETE FROM EMD WHERE TS_SEND is null and ID=?"), {id}, true);
    return true;
}

void DocumentActions::resetTryCount(const QString& id, const std::function<void()>& afterCheck)
{
    const QString ts = sentTime(id);
    if (!ts.isEmpty())
        throw Error(QStringLiteral("Сбросить попытки нельзя, так как этот документ уже отправлен в НИРТ ") + ts
                    + QStringLiteral("!"));
    // Runs after the check and before the update; if it throws, nothing is changed.
    if (afterCheck)
        afterCheck();
    change(QStringLiteral("update EMD set TRY_COUNT=0 WHERE TS_SEND is null and ID=?"), {id}, true);
}

const QString& DocumentActions::clearErrorsSql()
{
    // Picks sent documents without EMDRID whose ERROR is one of the listed transient failures and
    // that have no registered twin with the same DOCUMENTNUMBER, KIND and ORGANIZATION. It makes
    // them unsent, with TRY_COUNT 0 and TS_MO_SIGN set to now. The trailing space lets a condition
    // be appended.
    static const QString sql = QStringLiteral(
        "update EMD EMD1 set TS_SEND=null, ERROR=null, TS_RESPONSE=null, TEXT_RESPONSE=null, TRY_COUNT=0, "
        "SYNC_RESPONSE=null,TS_MO_SIGN=current_timestamp WHERE TS_SEND is not null and EMDRID is null and "
        "(ERROR='Непредвиденная ошибка' or ERROR starting with 'Сервис предоставляющей ИС не доступен' or "
        "ERROR starting with 'ЭП МО не верна: ' or ERROR starting with 'ЭП сотрудника не верна' or "
        "ERROR='Внутренняя ошибка ГИП при создании пациента' or ERROR containing 'Internal error') and "
        "not exists (select ID from EMD EMD2 where EMD2.EMDRID is not null and "
        "EMD2.DOCUMENTNUMBER=EMD1.DOCUMENTNUMBER and EMD2.KIND=EMD1.KIND and "
        "EMD2.ORGANIZATION=EMD1.ORGANIZATION) and ORGANIZATION=? ");
    return sql;
}

namespace {
// The clearing statement for this user: an ordinary one clears only the documents he made.
void clearErrorsStatement(QString& sql, QVariantList& params, const Viewer& viewer)
{
    sql = DocumentActions::clearErrorsSql();
    params = {viewer.organization};
    if (!viewer.localAdmin) {
        sql += QStringLiteral("and SIGNER_ID=?");
        // The appended condition and its parameter follow the organization one, matching the order
        // of the placeholders.
        params << viewer.signerId;
    }
}
} // namespace

int DocumentActions::clearErrors(const Viewer& viewer)
{
    QString sql;
    QVariantList params;
    clearErrorsStatement(sql, params, viewer);
    // Not guarded: no matching row is a valid result and gives 0.
    return static_cast<int>(change(sql, params));
}

int DocumentActions::clearErrors(store::Transaction& tr, const Viewer& viewer)
{
    QString sql;
    QVariantList params;
    clearErrorsStatement(sql, params, viewer);
    // Runs the same statement on the caller's transaction, with the count returned through
    // commitOrRollBack.
    return store::commitOrRollBack(
        tr,
        [&] {
            store::Query q(tr);
            q.setSql(sql);
            return static_cast<int>(q.execute(params));
        },
        store::Ending::Hard);
}

bool DocumentActions::sendBackSignature(const QString& id, const QString& signerId, const Viewer& viewer)
{
    // The right is checked before anything is read.
    if (!viewer.signOrganization)
        throw Error(QStringLiteral("Вернуть документ на подпись может только пользователь с правом подписи ЭП "
                                   "организации!"));
    auto& q = DM->qWork;
    q.close();
    q.setSql(QStringLiteral("select E.TEXT, E.TS_SEND, E.TS_MO_SIGN, S.TEXT SIGN_TEXT, S.TS_SIGN, "
                            "cast(S.TS_SIGN as varchar(30)) TS_SIGN_TEXT, "
                            "trim(coalesce(U.FAM, '') || ' ' || coalesce(U.IM, '') || ' ' || coalesce(U.OT, '')) "
                            "SIGNER_NAME from EMD E join SIGNS S on (S.EMDID=E.ID) "
                            "left join S_USER U on (U.LOCALID=S.SIGNER_ID) "
                            "where E.ID=? and S.SIGNER_ID=? and E.ORGANIZATION=?"));
    // The organization is part of the condition, so another organization's document reads as gone.
    q.open({id, signerId, viewer.organization});
    if (q.isEmpty()) {
        q.close();
        // No row means the document or this signer's signature row is gone.
        throw Error(store::changedMeanwhileText());
    }
    const QByteArray text = q.field(QStringLiteral("TEXT")).asBytes();
    const bool sent = !q.field(QStringLiteral("TS_SEND")).isNull();
    const QString sentAt = sent ? RussianDateTimeText(q.field(QStringLiteral("TS_SEND")).asDateTime()) : QString();
    const bool released = !q.field(QStringLiteral("TS_MO_SIGN")).isNull();
    const bool signedIt = !q.field(QStringLiteral("TS_SIGN")).isNull();
    const QDateTime signedAt = signedIt ? q.field(QStringLiteral("TS_SIGN")).asDateTime() : QDateTime();
    // Compared as the server writes it: the very signature that was checked.
    const QString signedAtText = q.field(QStringLiteral("TS_SIGN_TEXT")).asString();
    const QByteArray signature =
        q.field(QStringLiteral("SIGN_TEXT")).isNull() ? QByteArray() : q.field(QStringLiteral("SIGN_TEXT")).asBytes();
    QString name = q.field(QStringLiteral("SIGNER_NAME")).asString();
    q.close();
    // Without an S_USER row, or with an empty name, the question shows the signer id instead.
    if (name.isEmpty())
        name = signerId;
    // Checked in this order: sent, released with the organization signature, not yet signed.
    if (sent)
        throw Error(QStringLiteral("Вернуть нельзя, так как этот документ уже отправлен в НИРТ ") + sentAt
                    + QStringLiteral("!"));
    if (released)
        throw Error(QStringLiteral("Вернуть нельзя, так как этот документ уже подписан подписью организации!"));
    if (!signedIt)
        throw Error(QStringLiteral("Сотрудник еще не подписал этот документ."));
    // Judged as the release judges it: a signature by someone else's certificate goes back too.
    const std::optional<SignerDirectory> signers = DmSignerDirectoryOfDocument(id);
    // With a signer directory, the employee's entry and its roots take part in the check; without
    // one, only the text, signature and time do.
    const SignatureStatus status =
        signers ? CheckSignature(text, signature, signedAt, signers->employee(signerId), signers->roots.get())
                : CheckSignature(text, signature, signedAt);
    // A valid signature is not removed; the action stops with a message.
    if (status.verdict == SignatureVerdict::Valid)
        throw Error(QStringLiteral("Подпись сотрудника верна: возвращать документ на подпись не нужно."));
    if (!ui().confirm(QStringLiteral("Подпись сотрудника %1 не прошла проверку: %2.\r\n"
                                     "Удалить эту подпись и вернуть документ сотруднику на подпись?")
                          .arg(name, status.text())))
        return false;
    // Both updates share one transaction and each must change a row, so a signature renewed
    // meanwhile, or a document sent or released meanwhile, rolls both back.
    DM->commitOrRollBack([&] {
        // Only the signature that was checked: one signed again meanwhile stays.
        q.setSql(QStringLiteral("update SIGNS set TEXT=null, TS_SIGN=null where EMDID=? and SIGNER_ID=? and "
                                "cast(TS_SIGN as varchar(30))=? "
                                "and exists(select ID from EMD where EMD.ID=SIGNS.EMDID and EMD.TS_SEND is null and "
                                "EMD.TS_MO_SIGN is null)"));
        store::requireChanged(q.execute({id, signerId, signedAtText}));
        // The document loses its personal-signing time, under the same sent and released
        // conditions.
        q.setSql(QStringLiteral("update EMD set TS_PERS_SIGN=null where ID=? and TS_SEND is null and TS_MO_SIGN is null"));
        store::requireChanged(q.execute({id}));
    });
    return true;
}

void DocumentActions::checkUsersAccess(const Viewer& viewer)
{
    // Only local administrators pass; everyone else gets an Error.
    if (!viewer.localAdmin)
        throw Error(QStringLiteral("Редактировать справочник пользователей программы может только Администратор!"));
}

} // namespace nirt::desk
