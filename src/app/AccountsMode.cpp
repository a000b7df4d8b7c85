/*
 * Reads the "Accounts" value on each call, trimmed and compared without case, so " Personal " also
 * turns personal accounts on.
 */
#include "app/AccountsMode.h"

#include "app/Config.h"

bool PersonalAccounts()
{
    return ReadRegIni({}, QStringLiteral("Accounts"), {}).trimmed().compare(QLatin1String("personal"),
                                                                           Qt::CaseInsensitive) == 0;
}
