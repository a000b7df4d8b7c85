#pragma once
#include <QStringList>
#include <QTextStream>
#include <functional>
#include <optional>

namespace nirt::accounts {

// Asks for a secret: the prompt, then the text (nullopt when the input ends).
using AskSecret = std::function<std::optional<QString>(const QString& prompt)>;

// The commands of nirt-accounts (without the program's name); returns the exit code.
//   over --database D [--user U]          move the site over to personal accounts
//   back --database D [--user U]          move it back to the shared account
//   password NAME --database D [--user U] set the account's password
// The password of U (ISC_USER, else SYSDBA) comes from ISC_PASSWORD or is asked.
int run(const QStringList& args, QTextStream& out, QTextStream& err, const AskSecret& ask);

} // namespace nirt::accounts
