#pragma once
#include <QString>
#include <QStringList>

namespace nirt::store {
class Database;
}

namespace sim {

struct ReceiveOptions {
    QString organisation = QStringLiteral("ORG1");
    QString kind = QStringLiteral("1");
    QString author;          // EMD.SIGNER_ID; the first signer when empty
    QStringList signers;     // one SIGNS row each
    int count = 1;
    QString replaceRoot;     // a replacing document names the registry number it replaces
    int replaceVersion = 1;
    unsigned seed = 1;
};

// Stores new documents as the outside component does when the information system sends
// them: realistic requests, texts and patients. Returns the identifiers made.
QStringList receive(nirt::store::Database& db, const ReceiveOptions& options);

} // namespace sim
