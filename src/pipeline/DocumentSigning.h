#pragma once
#include "pipeline/PrepareXML.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace nirt::store {
class Query;
}

// What a signing reads of one EMD row.
struct EmdDocument {
    EmdRow row;
    QByteArray text; // EMD.TEXT exactly as the connection delivers it: these bytes are signed
    QByteArray xml;  // EMD.XML, UTF-8
};

// The statements of a run over many documents, prepared once on DM's transaction.
class SigningStatements {
public:
    SigningStatements();
    ~SigningStatements();
    SigningStatements(const SigningStatements&) = delete;
    SigningStatements& operator=(const SigningStatements&) = delete;

    // The row; raises when it is gone.
    EmdDocument document(const QString& id);
    // Stores the completed request and stamps the column (TS_PERS_SIGN or TS_MO_SIGN), while unsent.
    void storeRequest(const QString& id, const pugi::xml_document& request, const char* stampColumn);
    // Runs a statement prepared once per text.
    nirt::store::Query& statement(const QString& sql);

    // Settings and database reads of PrepareXML, taken once per run.
    PrepareContext& prepareContext();

private:
    std::vector<std::unique_ptr<nirt::store::Query>> statements_;
    DmRequestData data_;
    std::unique_ptr<PrepareContext> context_;
};

// Detached signature of the text with the user's certificate, the signer chosen by the length
// of pSERT; a token certificate is checked for expiry first. Empty when the PIN prompt was cancelled.
QByteArray SignDocumentText(const QByteArray& text);

// Rollback-retaining whose own failure does not hide the error that caused it.
void RollbackAfterError() noexcept;
