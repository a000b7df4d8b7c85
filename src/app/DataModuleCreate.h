#pragma once
#include "app/ProgramVersion.h"
#include "store/Database.h"

#include <QStringList>
#include <memory>
#include <optional>

// The creation of the data module DM (which must exist): password mode, path mode, migration
// of the legacy values, the database path, the splash, the connection, the version check,
// the organisation of the database account and the login. CreateError stays true unless the
// login succeeds; every failure is raised with the program's message.
// args are the command-line arguments without the program itself.
class EarlyAttachment;
void DataModuleCreate(const QStringList& args, const QString& fileVersion = ProgramFileVersion(),
                      EarlyAttachment* early = nullptr);

// The shared account's attachment with the version check and the account's organisation, made
// on a worker so that the server's round trips overlap the start of the user interface. DM
// must exist; its database, transaction and qWork are the worker's until take() or the end.
class EarlyAttachment {
public:
    EarlyAttachment();
    EarlyAttachment(const EarlyAttachment&) = delete;
    EarlyAttachment& operator=(const EarlyAttachment&) = delete;
    ~EarlyAttachment();

    // Begins only for a plain start (no arguments) in shared-account mode whose configuration
    // file names the database, the account and its password.
    void begin(const QStringList& args, const QString& fileVersion = ProgramFileVersion());
    bool begun() const { return started_ != nullptr; }
    // The account's organisation when the attachment was begun with these values, its failure
    // raised; nothing (and no attachment left) when it was not begun or with other values.
    std::optional<QString> take(const QString& path, const QString& user, const QString& password, int timeout,
                                const nirt::store::ServerSecurity& security);

private:
    struct Started;
    std::unique_ptr<Started> started_;
};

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
