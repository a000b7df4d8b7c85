#include "admin/UserAccount.h"

#include "admin/UserName.h"
#include "app/AccountsMode.h"
#include "app/DM.h"
#include "app/SqlRoutines.h"
#include "platform/Error.h"
#include "store/Accounts.h"
#include "store/Query.h"

namespace {

nirt::store::Accounts accounts() { return nirt::store::Accounts::like(DM->Database); }

} // namespace

void CreateUserAccount(const QString& name, const QString& firstPassword)
{
    if (firstPassword.isEmpty())
        throw nirt::Error(QStringLiteral("Вы не ввели никакого пароля!"));
    auto acc = accounts();
    if (acc.exists(name))
        throw nirt::Error(QStringLiteral("Учетная запись ") + name +
                          QStringLiteral(" уже есть на сервере базы данных!"));
    RunQuery(QStringLiteral("grant %1 to %2").arg(PersonalAccountsRole(), UserAccountIdentifier(name)), false);
    acc.add(name, firstPassword);
}

void ForgetUserAccount(const QString& name) noexcept
{
    try {
        accounts().drop(name);
    } catch (...) {
        // the failure that brought us here is what the administrator must see
    }
}

void ChangeUserAccountPassword(const QString& name, const QString& password)
{
    accounts().setPassword(name, password);
    // The administrator's own: the attachments made from now on sign in with the new one.
    if (name.compare(DM->Database.userName(), Qt::CaseInsensitive) == 0)
        DM->Database.setPassword(password);
}

void DropUserAccount(const QString& name)
{
    // Only the grantor may revoke; a grant made by whoever moved the site over stays behind,
    // of no use to an account that is gone.
    nirt::store::Query q(DM->Transaction);
    q.setSql(QStringLiteral("select count(*) from RDB$USER_PRIVILEGES where RDB$USER=? and RDB$RELATION_NAME=? "
                            "and RDB$PRIVILEGE='M' and RDB$GRANTOR=CURRENT_USER"));
    q.open({name, PersonalAccountsRole()});
    const bool mine = q.field(0, 0).asInt() > 0;
    q.close();
    if (mine)
        RunQuery(QStringLiteral("revoke %1 from %2").arg(PersonalAccountsRole(), UserAccountIdentifier(name)), false);
    auto acc = accounts();
    if (acc.exists(name))
        acc.drop(name);
}
