#pragma once
#include "app/ProgramVersion.h"
#include "store/Database.h"

#include <QStringList>

// The creation of the data module DM (which must exist): password mode, path mode, migration
// of the legacy values, the database path, the splash, the connection, the version check,
// the organisation of the database account and the login. CreateError stays true unless the
// login succeeds; every failure is raised with the program's message.
// args are the command-line arguments without the program itself.
void DataModuleCreate(const QStringList& args, const QString& fileVersion = ProgramFileVersion());

// "Версия программы (47) старее, ..." when the database is newer than the program.
void CheckDataBaseVersion(int programVersion, int dataBaseVersion);

// Seconds a database call may go without an answer before the connection counts as lost:
// the configuration key "ServerTimeout"; absent or not a number gives 30, 0 waits for good.
constexpr int kDefaultServerTimeout = 30;
int ServerTimeoutSeconds(const QString& value);

// How the connection to a server over the network authenticates and encrypts: the keys
// "LegacyAuth" (1 also allows the legacy plug-in, for a server that has no SRP account) and
// "WireCrypt" ("Enabled" connects unencrypted to a server that cannot encrypt). Absent or any
// other value keeps the safe way: SRP only, encryption required.
nirt::store::ServerSecurity ServerSecurityOf(const QString& legacyAuth, const QString& wireCrypt);
