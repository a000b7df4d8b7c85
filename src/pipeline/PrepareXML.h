#pragma once
#include "pipeline/RegistrySettings.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <pugixml.hpp>

namespace nirt::store {
class Query;
}

// The columns of an EMD row that completing its request needs.
struct EmdRow {
    QString ID;
    QString DOCUMENTNUMBER;
    QString ORGANIZATION;
    QString KIND;
};

// What the completion reads from the database.
class RequestData {
public:
    virtual ~RequestData() = default;
    // EMDRID of the earlier registered rows of the document, the greatest by text; empty when none.
    virtual QString previousRegistryNumber(const EmdRow& ds) = 0;
    // Stored signature of the signer (SIGNS.TEXT); empty when there is none.
    virtual QByteArray signature(const QString& emdId, const QString& signerId) = 0;
};

// The same read from the database in DM's transaction, so that a signature written in it and
// not committed yet is seen. Its statements are prepared once for all the documents of a run.
class DmRequestData final : public RequestData {
public:
    DmRequestData();
    ~DmRequestData() override;
    QString previousRegistryNumber(const EmdRow& ds) override;
    QByteArray signature(const QString& emdId, const QString& signerId) override;

private:
    std::unique_ptr<nirt::store::Query> previous_;
    std::unique_ptr<nirt::store::Query> signature_;
};

// Everything the completion takes besides the row and the request.
struct PrepareContext {
    RegistrySettings settings;
    QString pelmarAddress; // pPELMARAdress
    RequestData& data;
};

// Completes the request Doc of row ds. Empty when complete; otherwise the first problem
// found, and Doc is half-changed and must be thrown away. Raises for a missing Body, a
// SOAP fault, a previous registration number without a version and database failures.
QString PrepareXML(const EmdRow& ds, pugi::xml_document& Doc, const PrepareContext& ctx);
// The same on DM's transaction with the session values and the configured settings.
QString PrepareXML(const EmdRow& ds, pugi::xml_document& Doc);
