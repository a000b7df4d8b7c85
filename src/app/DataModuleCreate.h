#pragma once
#include "app/ProgramVersion.h"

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
