#pragma once
#include <QString>
#include <QStringList>

namespace nirt::store {
class Transaction;
}

namespace demo {

struct DemoUser {
    QString name;
    QString password; // empty for the local administrator: his is the configuration password
    QString role;
    QString organisation;
};

// The users the demo creates, for the printout.
QList<DemoUser> demoUsers(const QString& siteAccount, const QString& sitePassword);

// Fills a database made from db/schema.sql: two organisations, the document kinds, the
// users and documents in every folder of the main window.
void fillDemoData(nirt::store::Transaction& tr, const QString& siteAccount);

} // namespace demo
