#include "app/Login.h"

#include "app/Config.h"
#include "app/DM.h"
#include "app/Session.h"
#include "platform/Error.h"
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
    const int i = names.indexOf(lastLoggedUser);
    if (i >= 0)
        return i;
    return names.isEmpty() ? -1 : 0;
}

void LoginUser(const QString& name, const QString& typedPassword)
{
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
    if (nirt::isFlag(localAdmin)) {
        QString configured = ReadRegIni({}, QStringLiteral("Password"), {});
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

    pSIGNER_ID = q.field(QStringLiteral("LOCALID")).asString();
    pLocalAdmin = localAdmin;
    pSERT = q.field(QStringLiteral("SERT")).asBytes();
    pSIGN_ORGANIZATION = q.field(QStringLiteral("SIGN_ORGANIZATION")).asString();
    pSIGNER = q.field(QStringLiteral("SIGNER")).asString();
}
