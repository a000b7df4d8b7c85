#include "pipeline/DocumentSigning.h"

#include "app/DM.h"
#include "app/Session.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"
#include "signature/Crypt.h"
#include "signature/Pkcs11.h"
#include "signature/UserSert.h"
#include "store/Query.h"

SigningStatements::SigningStatements() = default;
SigningStatements::~SigningStatements() = default;

nirt::store::Query& SigningStatements::statement(const QString& sql)
{
    for (auto& q : statements_)
        if (q->sql() == sql)
            return *q;
    statements_.push_back(std::make_unique<nirt::store::Query>(DM->Transaction));
    statements_.back()->setSql(sql);
    return *statements_.back();
}

EmdDocument SigningStatements::document(const QString& id)
{
    auto& q = statement(
        QStringLiteral("SELECT ID, DOCUMENTNUMBER, ORGANIZATION, KIND, TEXT, XML FROM EMD WHERE ID=?"));
    q.open({id});
    if (q.isEmpty()) {
        q.close();
        throw nirt::Error(QStringLiteral("Документ ") + id + QStringLiteral(" не найден в базе данных!"));
    }
    EmdDocument d;
    d.row = {q.field(QStringLiteral("ID")).asString(), q.field(QStringLiteral("DOCUMENTNUMBER")).asString(),
             q.field(QStringLiteral("ORGANIZATION")).asString(), q.field(QStringLiteral("KIND")).asString()};
    d.text = q.field(QStringLiteral("TEXT")).asBytes();
    d.xml = q.field(QStringLiteral("XML")).asBytes();
    q.close();
    return d;
}

void SigningStatements::storeRequest(const QString& id, const pugi::xml_document& request, const char* stampColumn)
{
    statement(QStringLiteral("update EMD set XML=?, %1=current_timestamp where TS_SEND is null and id=?")
                  .arg(QLatin1String(stampColumn)))
        .execute({SaveXml(request), id});
}

PrepareContext& SigningStatements::prepareContext()
{
    if (!context_)
        context_ = std::make_unique<PrepareContext>(PrepareContext{ReadRegistrySettings(), pPELMARAdress, data_});
    return *context_;
}

QByteArray SignDocumentText(const QByteArray& text)
{
    if (SertFormOf(pSERT) == SertForm::Store)
        return SignPKCS7(text, pSERT);
    const QString number = QString::fromLatin1(pSERT);
    CheckSertNotAfter(number);
    return PKCS11SignPKCS7(text, number, pSERT_Password);
}

void RollbackAfterError() noexcept
{
    try {
        DM->rollback();
    } catch (...) {
        // the failure that led here is what the user must see
    }
}
