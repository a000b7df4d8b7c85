#pragma once
#include <QString>
#include <QStringList>

namespace nirt::store {
class Accounts;
class Database;
} // namespace nirt::store

namespace nirt::accounts {

// The statements of a script in order, "commit" included, honouring "set term" (the bodies of
// triggers and procedures hold semicolons).
QStringList scriptStatements(const QString& script);
// Runs them on db in one transaction, committing at every "commit" and at the end.
void runRulesScript(store::Database& db, const QString& script);

// The server's rules are in place (the users' role exists).
bool personalAccountsInPlace(store::Database& db);

struct MoveReport {
    QStringList created;         // accounts made, with the user's PASSW as first password
    QStringList withoutPassword; // accounts made with a password nobody knows: set one before use
    QStringList existing;        // accounts that were there already, left as they were
    QStringList skipped;         // the tables' owner and SYSDBA: never a directory account
    QStringList dropped;         // accounts dropped by a move back
};

// Moves the site of db over to personal accounts: the rules script, then for every user of the
// directory an account (first password: his PASSW) in the users' role, the local
// administrators with the right to manage accounts and to grant the role; the clear passwords
// leave S_USER for a table nobody may read. db is attached as the tables' owner or SYSDBA,
// acc works in the server's admin role. Every row stays.
MoveReport moveOver(store::Database& db, store::Accounts& acc, const QString& rulesScript);

// Back to the shared account: PASSW as it was before the move (a user added since gets a
// password nobody knows), the accounts the move or the directory made dropped, the rules removed.
MoveReport moveBack(store::Database& db, store::Accounts& acc);

// A password nobody knows, for an account that must not be usable until one is set.
QString unknownPassword();

} // namespace nirt::accounts
