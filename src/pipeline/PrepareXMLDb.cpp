/*
 * Reads the previous registration number and stored personal signatures for PrepareXML through two
 * statements on DM's transaction. Both statements are set up once in the constructor and reopened
 * with new parameters on each call. The two-argument PrepareXML builds a fresh reader and reads
 * the registry settings again on every call, so each call can raise for the configuration.
 */
#include "app/DM.h"
#include "app/Session.h"
#include "pipeline/PrepareXML.h"

DmRequestData::DmRequestData()
    : previous_(std::make_unique<nirt::store::Query>(DM->Transaction)),
      signature_(std::make_unique<nirt::store::Query>(DM->Transaction))
{
    // Picks the highest EMDRID among registered rows with the same document number, organisation
    // and kind. Descending order with rows 1 keeps one row; as text, E-77/9 sorts above E-77/10.
    previous_->setSql(QStringLiteral("SELECT EMDRID FROM EMD WHERE EMDRID is not null and documentNumber=? and "
                                     "organization=? and kind=? order by EMDRID desc rows 1"));
    signature_->setSql(QStringLiteral("select TEXT from signs where EMDID=? and signer_id=?"));
}

DmRequestData::~DmRequestData() = default;

QString DmRequestData::previousRegistryNumber(const EmdRow& ds)
{
    auto& q = *previous_;
    q.open({ds.DOCUMENTNUMBER, ds.ORGANIZATION, ds.KIND});
    const QString number = q.isEmpty() ? QString() : q.field(QStringLiteral("EMDRID")).asString();
    // Closing lets the same prepared query be opened again for the next document.
    q.close();
    return number;
}

QByteArray DmRequestData::signature(const QString& emdId, const QString& signerId)
{
    auto& q = *signature_;
    q.open({emdId, signerId});
    const QByteArray bytes = q.isEmpty() ? QByteArray() : q.field(QStringLiteral("TEXT")).asBytes();
    q.close();
    return bytes;
}

QString PrepareXML(const EmdRow& ds, pugi::xml_document& Doc)
{
    DmRequestData data;
    return PrepareXML(ds, Doc, PrepareContext{ReadRegistrySettings(), pPELMARAdress, data});
}
