#include "pipeline/OrgSigning.h"

#include "app/DM.h"
#include "app/Session.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/RegistryXml.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"
#include "platform/WaitCursor.h"
#include "signature/UserSert.h"
#include "store/Query.h"

#include <QLocale>

namespace {

// The send time as the refusal shows it, empty while unsent.
QString sentTime(SigningStatements& st, const QString& id)
{
    auto& q = st.statement(QStringLiteral("SELECT TS_SEND FROM EMD WHERE ID=?"));
    q.open({id});
    QString ts;
    if (!q.isEmpty() && !q.field(QStringLiteral("TS_SEND")).isNull())
        ts = q.field(QStringLiteral("TS_SEND")).asDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    q.close();
    return ts;
}

// An unsigned row of another employee; the releasing employee's own row does not count.
bool othersUnsigned(SigningStatements& st, const QString& id)
{
    auto& q = st.statement(
        QStringLiteral("select EMDID from SIGNS where EMDID=? and TS_SIGN is null and SIGNER_ID<>? rows 1"));
    q.open({id, pSIGNER_ID});
    const bool any = !q.isEmpty();
    q.close();
    return any;
}

QString release(const QString& id, SigningStatements& st)
{
    const QString ts = sentTime(st, id);
    if (!ts.isEmpty())
        return QStringLiteral("Этот документ уже был отправлен в НИРТ ") + ts + QStringLiteral("!");
    if (othersUnsigned(st, id))
        return QStringLiteral("Этот документ завизировали не все сотрудники!");
    const EmdDocument doc = st.document(id);
    pugi::xml_document request;
    LoadXml(request, doc.xml);
    PrepareContext& ctx = st.prepareContext();
    const QString problem = PrepareXML(doc.row, request, ctx);
    if (!problem.isEmpty())
        return problem;
    const QByteArray signature = SignDocumentText(doc.text);
    if (signature.isEmpty())
        return QStringLiteral("Подпись не произведена!");
    const pugi::xml_node body = CheckFaultAndGetBody(request.document_element());
    const pugi::xml_node orgSignature =
        SelectNode(SelectNode(body, QStringLiteral("registerDocumentRequest")), QStringLiteral("orgSignature"));
    WriteSignature(orgSignature, signature, ctx.settings.serviceNamespace);
    st.storeRequest(id, request, "ts_mo_sign");
    DM->commit();
    return {};
}

} // namespace

QString SendToNIRT(const QString& id, SigningStatements& st)
{
    QString result;
    try {
        result = release(id, st);
    } catch (const nirt::Error& e) {
        result = e.message();
    } catch (const std::exception& e) {
        result = QString::fromLocal8Bit(e.what());
    } catch (...) {
        result = QStringLiteral("Неизвестная ошибка");
    }
    if (!result.isEmpty())
        RollbackAfterError();
    return result;
}

QString SendToNIRT(const QString& id)
{
    try {
        SigningStatements st;
        return SendToNIRT(id, st);
    } catch (const std::exception& e) {
        RollbackAfterError();
        return QString::fromLocal8Bit(e.what());
    }
}

void btnSendClick(DocumentListView& list, RunProgress& progress)
{
    if (SertFormOf(pSERT) != SertForm::Store)
        CheckOrgSertificate();
    const nirt::WaitCursor wait;
    const QStringList ids = list.listedIds();
    QString failure;
    try {
        SigningStatements st;
        for (int i = 0; i < ids.size() && failure.isEmpty(); ++i) {
            if (!progress.proceed(i, static_cast<int>(ids.size())))
                break;
            failure = SendToNIRT(ids[i], st);
        }
    } catch (...) {
        try {
            list.reopenAt({});
        } catch (...) {
        }
        throw;
    }
    list.reopenAt({});
    if (!failure.isEmpty())
        throw nirt::Error(failure);
}
