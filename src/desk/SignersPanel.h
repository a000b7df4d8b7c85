#pragma once
#include <QObject>
#include <QString>
#include <memory>

namespace nirt::store {
class BackgroundReader;
class Database;
class Query;
} // namespace nirt::store

namespace nirt::desk {

class QueryTableModel;
class SignatureBoard;

// The signers of the current document with the statuses of their signatures, for the panel
// beside the list: the statement, read in the background on an attachment of the panel's own,
// the model a grid shows, and the statuses (SignatureBoard). No widgets of its own.
// Everything here is called on the user-interface thread.
class SignersPanel : public QObject {
    Q_OBJECT
    std::unique_ptr<nirt::store::BackgroundReader> reader_; // owns qSigns
    std::unique_ptr<QueryTableModel> model_;                // goes before the query it shows

public:
    explicit SignersPanel(const nirt::store::Database& like, QObject* parent = nullptr);
    ~SignersPanel() override;

    // Shows the document's signers as the organisation's user directory names them; empty ID:
    // none. The rows go at once and the new ones come when read; of the documents asked for
    // meanwhile only the last one is read.
    void show(const QString& emdId, const QString& organization);
    // The signer's ID in a row shown; empty when there is no such row.
    QString signerAt(int row) const;
    // The signers' statement runs or waits.
    bool reading() const;
    // Cancels the statement on the server; the panel stays empty.
    void cancel();

    // The rows shown: read only while no statement runs (the model shows none meanwhile).
    nirt::store::Query& qSigns;
    QueryTableModel* const dsSigns;
    SignatureBoard* const signBoard;

signals:
    // The rows of the document asked for last are shown (none after a failure).
    void rowsShown();

private:
    void read(const QString& emdId, const QString& organization);
};

} // namespace nirt::desk
