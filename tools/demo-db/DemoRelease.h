#pragma once
#include <QList>
#include <QString>

namespace docmaker {
struct Document;
}

namespace demo {

// Takes the demo documents on from "received and signed by the employees" the way the program
// itself does, on the data module's connection to the demo database: every document whose
// personal signatures are complete gets its request completed; the ones meant to be released
// are released by the organisation's signer (GLAVVRACH); then what the outside component would
// have written later (send, answer, registry number or error) and the story's times.
// Needs the configuration with the registry identity and the demo's certificate store.
// Raises with the program's text when a document is refused.
void carryDemoDocuments(const QString& database, const QString& account, const QString& password,
                        const QList<docmaker::Document>& documents);

} // namespace demo
