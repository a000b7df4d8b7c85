#pragma once
#include <QString>
#include <QStringList>

// The 39 names a user may not be given, compared with the whole name.
const QStringList& ReservedUserNames();

// The checks of a user name before it is stored, in order: a reserved name, the first letter,
// the permitted characters. Raises the message of the first that fails.
void CheckUserName(const QString& name);

// The name as a quoted identifier for a statement that takes an account, not a value
// ("revoke ... from <account>"). Raises unless the name keeps the user-name rule.
QString UserAccountIdentifier(const QString& name);
