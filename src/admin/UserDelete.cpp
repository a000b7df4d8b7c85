#include "admin/UserDelete.h"

#include "admin/UserAccount.h"
#include "admin/UserName.h"
#include "app/AccountsMode.h"
#include "app/DM.h"
#include "app/SqlRoutines.h"

void RevokeAll(const QString& s)
{
    // An account is an identifier, not a value, so it cannot be a parameter.
    const QString account = UserAccountIdentifier(s);
    for (const char* table : {"DB_INFO", "EMD", "SIGNS", "SPARAMS", "S_USER", "WS_LOG"})
        RunQuery(QStringLiteral("revoke all on %1 from %2").arg(QLatin1String(table), account), false);
}

void DeleteUser(const QString& name)
{
    DM->commitOrRollBack([&] {
        RunQuery(QStringLiteral("delete from S_USER where name=?"), false, {name});
        RevokeAll(name);
        if (PersonalAccounts())
            DropUserAccount(name);
    });
}
