#pragma once
#include <QString>

// How users sign in, chosen per site by the configuration key "Accounts": "personal" gives every
// user of the directory a database account of his own, whose password is the login password and
// whose rights the server enforces; anything else keeps the one shared account of the site.
bool PersonalAccounts();

// The role every user of the directory works in when accounts are personal.
inline QString PersonalAccountsRole() { return QStringLiteral("NIRT_USER"); }
