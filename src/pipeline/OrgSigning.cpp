#include "pipeline/OrgSigning.h"

#include "app/DM.h"
#include "app/Session.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/ErrorReport.h"
#include "pipeline/RegistryXml.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"
#include "platform/WaitCursor.h"
#include "signature/UserSert.h"
#include "store/ChangedMeanwhile.h"
#include "store/DbError.h"
#include "store/Query.h"

namespace {

// A dead connection is no reason of one document to log and retry: it goes on to the error
// handler, which warns and ends the program.
bool connectionLost(const std::exception& e) noexcept
{
    const auto* db = dynamic_cast<const nirt::store::DbError*>(&e);
    return db && DM && nirt::isConnectionLost(*db, DM->Database);
}

QString release(const QString& id, SigningStatements& st)
{
    const EmdDocument doc = st.document(id);
    if (doc.tsSend.isValid())
        return QStringLiteral("Этот документ уже был отправлен в НИРТ ") +
               doc.tsSend.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral("!");
    if (doc.othersUnsigned)
        return QStringLiteral("Этот документ завизировали не все сотрудники!");
    const QByteArray text = doc.text();
    const QByteArray xml = doc.xml();
    pugi::xml_document request;
    LoadXml(request, xml);
    PrepareContext& ctx = st.prepareContext();
    const QString problem = PrepareXML(doc.row, request, ctx);
    if (!problem.isEmpty())
        return problem;
    const QByteArray signature = SignDocumentText(text);
    if (signature.isEmpty())
        return QStringLiteral("Подпись не произведена!");
    st.holdAsRead(doc, text, xml);
    const pugi::xml_node body = CheckFaultAndGetBody(request.document_element());
    const pugi::xml_node orgSignature =
        SelectNode(SelectNode(body, QStringLiteral("registerDocumentRequest")), QStringLiteral("orgSignature"));
    WriteSignature(orgSignature, signature, ctx.settings.serviceNamespace);
    nirt::store::requireChanged(st.storeRequest(id, request, "ts_mo_sign"));
    DM->commit();
    return {};
}

// SendToNIRT that also hands over the database error behind a failure, for the error dialog.
QString releaseTrapped(const QString& id, SigningStatements& st, std::exception_ptr& dbError)
{
    QString result;
    try {
        result = release(id, st);
    } catch (const nirt::store::DbError& e) {
        if (connectionLost(e)) {
            RollbackAfterError();
            throw;
        }
        dbError = std::current_exception();
        result = e.message();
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

} // namespace

QString SendToNIRT(const QString& id, SigningStatements& st)
{
    std::exception_ptr dbError;
    return releaseTrapped(id, st, dbError);
}

QString SendToNIRT(const QString& id)
{
    try {
        SigningStatements st;
        return SendToNIRT(id, st);
    } catch (const std::exception& e) {
        RollbackAfterError();
        if (connectionLost(e))
            throw;
        return QString::fromLocal8Bit(e.what());
    }
}

void btnSendClick(DocumentListView& list, RunProgress& progress)
{
    RunTally tally(list, QStringLiteral("Отправлено документов: "));
    if (SertFormOf(pSERT) != SertForm::Store)
        CheckOrgSertificate();
    const nirt::WaitCursor wait;
    const QStringList ids = list.listedIds();
    QString failure;
    std::exception_ptr dbError;
    try {
        SigningStatements st;
        for (int i = 0; i < ids.size() && failure.isEmpty(); ++i) {
            if (!progress.proceed(i, static_cast<int>(ids.size())))
                break;
            failure = releaseTrapped(ids[i], st, dbError);
            if (failure.isEmpty())
                tally.add();
        }
    } catch (...) {
        try {
            list.reopenAt({});
        } catch (...) {
        }
        throw;
    }
    list.reopenAt({});
    // A lock conflict and other server errors are explained by the error dialog.
    if (dbError)
        std::rethrow_exception(dbError);
    if (!failure.isEmpty())
        throw nirt::Error(failure);
}
