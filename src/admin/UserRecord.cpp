/*
 * Defines the editor's record of S_USER, loads or appends a user into it, and writes its cached
 * changes back with explicit insert and update statements. SaveUser runs the checks, posts the
 * record, applies each change and, with personal accounts, creates or updates the server account,
 * all inside one commitOrRollBack. The record set's cached changes are committed only after that
 * has succeeded. storedColumns fixes the parameter order that both statements share.
 */
#include "admin/UserRecord.h"

#include "admin/UserAccount.h"
#include "admin/UserName.h"
#include "app/AccountsMode.h"
#include "app/DM.h"
#include "app/SqlRoutines.h"
#include "store/RecordSet.h"

using nirt::store::RecordSet;

namespace {

// Column order of the insert and update statements.
const QStringList& storedColumns()
{
    // This order must match the column lists of insertSql and updateSql, whose parameters are
    // bound by position.
    static const QStringList columns{
        QStringLiteral("NAME"),       QStringLiteral("LOCALID"),         QStringLiteral("FROLE"),
        QStringLiteral("FAM"),        QStringLiteral("IM"),              QStringLiteral("OT"),
        QStringLiteral("SS"),         QStringLiteral("DOL"),             QStringLiteral("LOCALADMIN"),
        QStringLiteral("SIGNER"),     QStringLiteral("SIGN_ORGANIZATION"), QStringLiteral("ORGANIZATION_ID"),
        QStringLiteral("DEPARTMENT_ID"), QStringLiteral("SERT"),         QStringLiteral("PASSW"),
    };
    return columns;
}

QVariantList storedValues(const QVariantList& values, const RecordSet& ds)
{
    QVariantList params;
    for (const QString& column : storedColumns()) {
        // Each value is found by field name, so the record set's own order does not matter:
        // DefineUserFields puts SIGN_ORGANIZATION after PASSW, yet it is bound as the 11th
        // parameter.
        QVariant v = values.at(ds.fieldIndex(column));
        // An empty certificate is no certificate.
        if (column == QLatin1String("SERT") && v.toByteArray().isEmpty())
            v = QVariant();
        params.append(v);
    }
    return params;
}

// True when the change adds a user.
bool applyChanges(const RecordSet& ds)
{
    bool inserted = false;
    using Status = RecordSet::UpdateStatus;
    const QString insertSql = QStringLiteral(
        "insert into s_user (NAME, LOCALID, FROLE, FAM, IM, OT, SS, DOL, LOCALADMIN, SIGNER, SIGN_ORGANIZATION, "
        "ORGANIZATION_ID, DEPARTMENT_ID, SERT, PASSW) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QString updateSql = QStringLiteral(
        "update s_user set NAME = ?, LOCALID = ?, FROLE = ?, FAM = ?, IM = ?, OT = ?, SS = ?, DOL = ?, "
        "LOCALADMIN = ?, SIGNER = ?, SIGN_ORGANIZATION = ?, ORGANIZATION_ID = ?, DEPARTMENT_ID = ?, SERT = ?, "
        "PASSW = ? where NAME = ?");
    for (const RecordSet::Change& change : ds.changes()) {
        QVariantList params = storedValues(change.values, ds);
        if (change.status == Status::Inserted) {
            RunQuery(insertSql, false, params);
            // Any insert among the changes makes SaveUser treat the save as a new user.
            inserted = true;
        } else if (change.status == Status::Modified) {
            // The WHERE takes the name the row was read with, so a rename from IVANOV to PETROV
            // still finds the row stored as IVANOV.
            params.append(change.oldValues.at(ds.fieldIndex(QStringLiteral("NAME")))); // OLD_NAME
            RunQuery(updateSql, false, params);
        }
    }
    return inserted;
}

} // namespace

void DefineUserFields(RecordSet& ds)
{
    ds.addField(QStringLiteral("NAME"), QStringLiteral("Имя пользователя"), true);
    ds.addField(QStringLiteral("LOCALID"), QStringLiteral("Код пользователя в справочнике Тевран"));
    ds.addField(QStringLiteral("FROLE"));
    ds.addField(QStringLiteral("FAM"), QStringLiteral("Фамилия"), true);
    ds.addField(QStringLiteral("IM"), QStringLiteral("Имя"), true);
    ds.addField(QStringLiteral("OT"), QStringLiteral("Отчество"), true);
    ds.addField(QStringLiteral("SS"));
    ds.addField(QStringLiteral("DOL"), QStringLiteral("Должность"));
    ds.addField(QStringLiteral("LOCALADMIN"));
    ds.addField(QStringLiteral("SIGNER"));
    ds.addField(QStringLiteral("ORGANIZATION_ID"), QStringLiteral("Организация"), true);
    ds.addField(QStringLiteral("PASSW"), QStringLiteral("Пароль"));
    ds.addField(QStringLiteral("SIGN_ORGANIZATION"),
                QStringLiteral("Пользователь может подписывать ЭП организации и отправлять в НИРТ"));
    ds.addField(QStringLiteral("DEPARTMENT_ID"), QStringLiteral("Подразделение"));
    // The certificate is declared as a byte array, the only field with an explicit type.
    ds.addField(QStringLiteral("SERT"), QStringLiteral("Сертификат ЭП"), false, QMetaType::QByteArray);
}

void OpenUser(RecordSet& ds, const QString& name)
{
    nirt::store::Query q(DM->Transaction);
    q.setSql(QStringLiteral("Select name, localid, frole, fam, im, ot, ss, dol, localadmin, signer, organization_id, "
                            "department_id, cast(SERT as blob) SERT, passw, sign_organization from s_user "
                            "where NAME = ?"));
    q.open({name});
    ds.load(q);
}

void AppendNewUser(RecordSet& ds, const QString& organizationId)
{
    ds.append();
    ds.setValue(QStringLiteral("SIGNER"), QStringLiteral("-"));
    ds.setValue(QStringLiteral("SIGN_ORGANIZATION"), QStringLiteral("-"));
    ds.setValue(QStringLiteral("LOCALADMIN"), QStringLiteral("-"));
    ds.setValue(QStringLiteral("ORGANIZATION_ID"), organizationId);
}

void qSUserBeforePost(const RecordSet& ds)
{
    TestReq(ds);
    CheckUserName(ds.text(QStringLiteral("NAME")));
}

void SaveUser(RecordSet& ds, const QString& accountPassword)
{
    // Work already pending in the transaction is rolled back first, so the commit below carries
    // only this save's statements.
    DM->rollback();
    // Set only after CreateUserAccount has succeeded, so the catch drops an account only when this
    // call made it.
    QString createdAccount;
    try {
        DM->commitOrRollBack([&] {
            // A record already posted, in Browse state, skips the checks and goes straight to its
            // cached changes.
            if (ds.state() != RecordSet::State::Browse) {
                qSUserBeforePost(ds);
                ds.post();
            }
            const bool inserted = applyChanges(ds);
            if (PersonalAccounts()) {
                const QString name = ds.text(QStringLiteral("NAME"));
                if (inserted) {
                    CreateUserAccount(name, accountPassword);
                    createdAccount = name;
                } else if (!accountPassword.isEmpty()) {
                    ChangeUserAccountPassword(name, accountPassword);
                }
            }
        });
    } catch (...) {
        if (!createdAccount.isEmpty())
            ForgetUserAccount(createdAccount);
        ds.edit(); // the input stays for the user to correct
        // The original exception is rethrown after the cleanup, for the caller to report.
        throw;
    }
    // Reached only when the database commit did not throw.
    ds.commitChanges();
}
