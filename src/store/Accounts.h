#pragma once
#include <QString>

namespace nirt::store {

class Database;

// The server's accounts (its security database), managed through the service manager by an
// account that holds the server's admin role: the account is used in that role and in no other,
// so a local administrator needs no rights over the database itself to manage its users.
class Accounts {
public:
    // server: the host of a "host:path" connection string, empty for this machine.
    Accounts(const QString& server, const QString& user, const QString& password);
    // The server, account and password of an attachment.
    static Accounts like(const Database& db);
    // The host part of a connection string ("srv:/data/x.fdb", "srv/3051:/data/x.fdb"); empty for a local path.
    static QString serverOf(const QString& databaseName);

    // Each raises the server's error as a DbError.
    void add(const QString& name, const QString& password, bool admin = false);
    void setPassword(const QString& name, const QString& password);
    // Gives or takes the server's admin role (the right to manage accounts).
    void setAdmin(const QString& name, bool admin);
    void drop(const QString& name);
    bool exists(const QString& name);

private:
    void run(unsigned char action, const QString& name, const QString* password, int admin);
    QString server_;
    QString user_;
    QString password_;
};

} // namespace nirt::store
