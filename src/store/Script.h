#pragma once
#include "store/Database.h"

#include <QString>
#include <QStringList>

namespace nirt::store {

// Creates a new database with the Windows-1251 default character set and attaches db to it.
void createDatabase(Database& db);
// Drops the attached database.
void dropDatabase(Database& db);

// Splits an SQL script at semicolons outside quotes and comments; "commit" becomes a commit.
QStringList splitScript(const QString& script);
// Runs a script in its own transaction, committing at every "commit" and at the end.
void runScript(Database& db, const QString& script);

} // namespace nirt::store
