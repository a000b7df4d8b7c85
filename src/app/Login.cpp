/*
 * Signs a user in and fills the session values, using the shared query DM->qWork. LoginUser checks
 * PersonalAccounts and then takes one of two paths. Either loginPersonal connects the database as
 * the typed account, or the password is checked against the S_USER row or the configuration.
 * CloseOnExit closes the query on every exit, thrown errors included, so the next user of the
 * query starts from a closed one.
 */
#include "app/Login.h"

#include "app/AccountsMode.h"
#include "app/Config.h"
#include "app/DM.h"
#include "app/Session.h"
#include "platform/Error.h"
#include "store/DbError.h"
#include "platform/Secrets.h"

namespace {

nirt::Error wrongPassword(const QString& name)
{
    return nirt::Error(QStringLiteral("Неправильный пароль для пользователя \"") + name + QStringLiteral("\""));
}

struct CloseOnExit {
    nirt::store::Query& q;
    ~CloseOnExit() { q.close(); }
};

} // namespace

QStringList LoginUserNames(const QString& organisationId)
{
    auto& q = DM->qWork;
    // The query is closed before setSql, since it is shared and may still be open from an earlier
    // step.
    q.close();
    CloseOnExit closer{q};
    q.setSql(QStringLiteral("select NAME from S_USER where ORGANIZATION_ID=? order by NAME"));
    q.open({organisationId});
    QStringList names;
    for (q.first(); !q.eof(); q.next())
        names.append(q.field(QStringLiteral("NAME")).asString());
    return names;
}

int LoginInitialIndex(const QStringList& names, const QString& lastLoggedUser)
{
    // An exact, case-sensitive match against the listed names.
    const int i = names.indexOf(lastLoggedUser);
    if (i >= 0)
        return i;
    return names.isEmpty() ? -1 : 0;
}

namespace {

constexpr long kLoginRefused = 335544472; // the server's "user name and password are not defined"

nirt::Error notInDirectory(const QString& name)
{
    return nirt::Error(QStringLiteral("Пользователь ") + name +
                       QStringLiteral(" не найден в справочнике пользователей!"));
}

// The account signs in itself: the server checks the password, and the row of the same name
// gives the organisation and the rights. The connection stays open for the session.
void loginPersonal(const QString& typedName, const QString& typedPassword)
{
    // The name is upper-cased before connecting, and the same form is the NAME looked up in
    // S_USER.
    const QString name = typedName.trimmed().toUpper();
    if (name.isEmpty())
        throw wrongPassword(name);
    auto& db = DM->Database;
    db.close();
    db.setUserName(name);
    db.setPassword(typedPassword);
    db.setRole(PersonalAccountsRole());
    try {
        db.open();
    } catch (const nirt::store::DbError& e) {
        // The typed password is not left in the connection settings after a failed connect.
        db.setPassword({});
        // Only the server's refusal becomes the wrong-password message; any other database error
        // reaches the caller as it is.
        if (e.hasCode(kLoginRefused))
            throw wrongPassword(name);
        throw;
    }
    try {
        DM->Transaction.start();
        auto& q = DM->qWork;
        q.close();
        CloseOnExit closer{q};
        // Without the role the account is none of the program's users.
        q.setSql(QStringLiteral("select CURRENT_ROLE from RDB$DATABASE"));
        q.open();
        if (q.field(0, 0).asString().trimmed() != PersonalAccountsRole())
            throw notInDirectory(name);
        q.close();
        q.setSql(QStringLiteral("select LOCALID, LocalAdmin, cast(SERT as blob) SERT, SIGNER, SIGN_ORGANIZATION, "
                                "ORGANIZATION_ID from S_USER where NAME=?"));
        q.open({name});
        if (q.isEmpty())
            throw notInDirectory(name);
        pORGANIZATION_ID = q.field(QStringLiteral("ORGANIZATION_ID")).asString();
        pSIGNER_ID = q.field(QStringLiteral("LOCALID")).asString();
        pLocalAdmin = q.field(QStringLiteral("LOCALADMIN")).asString();
        pSERT = q.field(QStringLiteral("SERT")).asBytes();
        pSIGN_ORGANIZATION = q.field(QStringLiteral("SIGN_ORGANIZATION")).asString();
        pSIGNER = q.field(QStringLiteral("SIGNER")).asString();
    } catch (...) {
        DM->qWork.close();
        try {
            if (DM->Transaction.active())
                DM->Transaction.rollback();
        } catch (...) {
            // the refusal is what the user must see
        }
        db.close();
        db.setPassword({});
        throw;
    }
}

} // namespace

void LoginUser(const QString& name, const QString& typedPassword)
{
    if (PersonalAccounts()) {
        loginPersonal(name, typedPassword);
        return;
    }
    auto& q = DM->qWork;
    q.close();
    CloseOnExit closer{q};
    q.setSql(QStringLiteral("select LOCALID, PASSW, LocalAdmin, cast(SERT as blob) SERT, SIGNER, "
                            "SIGN_ORGANIZATION from S_USER where NAME=?"));
    q.open({name});
    // A user deleted since the list was filled has no password to match.
    if (q.isEmpty())
        throw wrongPassword(name);

    const QString localAdmin = q.field(QStringLiteral("LOCALADMIN")).asString();
    // A local administrator's PASSW is not read: his password is the Password value of the
    // configuration, and an empty one refuses every login.
    if (nirt::isFlag(localAdmin)) {
        QString configured = ReadRegIni({}, QStringLiteral("Password"), {});
        // WipeAtEnd overwrites this copy of the password when the scope ends, whichever branch
        // throws.
        const nirt::WipeAtEnd wipeConfigured(configured);
        if (configured.isEmpty())
            throw nirt::Error(QStringLiteral("В конфигурационном файле не указан пароль!"));
        if (typedPassword != configured)
            throw wrongPassword(name);
    } else {
        QString stored = q.field(QStringLiteral("PASSW")).asString();
        const nirt::WipeAtEnd wipeStored(stored);
        if (typedPassword != stored)
            throw wrongPassword(name);
    }

    // Session values are set only here, after the password matched, so a refused login leaves them
    // unchanged; pORGANIZATION_ID is not touched on this path.
    pSIGNER_ID = q.field(QStringLiteral("LOCALID")).asString();
    pLocalAdmin = localAdmin;
    pSERT = q.field(QStringLiteral("SERT")).asBytes();
    pSIGN_ORGANIZATION = q.field(QStringLiteral("SIGN_ORGANIZATION")).asString();
    pSIGNER = q.field(QStringLiteral("SIGNER")).asString();
}
