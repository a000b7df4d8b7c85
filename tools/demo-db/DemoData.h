#pragma once
#include <QString>
#include <QStringList>

namespace nirt::store {
class Transaction;
}

namespace docmaker {
struct Document;
}

namespace demo {
class DemoSigners;
}

namespace demo {

struct DemoUser {
    QString name;
    QString password; // empty for the local administrator: his is the configuration password
    QString role;
    QString organisation;
    QString signsWith; // where the user's key is kept; empty without a certificate
};

// The users the demo creates, for the printout.
QList<DemoUser> demoUsers(const QString& siteAccount, const QString& sitePassword);

// Fills a database made from db/schema.sql: two organisations, the document kinds, the
// users with their certificates (issued through the signers) and the documents as the outside
// component receives them, the personal signatures already made signed by their signers.
// Returns the documents with what is to happen to them next (carryDemoDocuments), so that
// every folder of the main window gets its documents the way the program makes them.
QList<docmaker::Document> fillDemoData(nirt::store::Transaction& tr, const QString& siteAccount, DemoSigners& signers);

} // namespace demo
