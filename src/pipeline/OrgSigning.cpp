#include "pipeline/OrgSigning.h"

#include "app/DM.h"
#include "app/Session.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/ErrorReport.h"
#include "pipeline/RegistryXml.h"
#include "pipeline/RequestChecks.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"
#include "platform/RussianLocale.h"
#include "platform/WaitCursor.h"
#include "signature/RunSigner.h"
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

QString release(const QString& id, SigningStatements& st, const TextSigner& signText)
{
    const EmdDocument doc = st.document(id);
    if (doc.tsSend.isValid())
        return QStringLiteral("Этот документ уже был отправлен в НИРТ ") +
               nirt::RussianDateTimeText(doc.tsSend) + QStringLiteral("!");
    if (doc.othersUnsigned)
        return QStringLiteral("Этот документ завизировали не все сотрудники!");
    pugi::xml_document request;
    LoadXml(request, doc.xml());
    PrepareContext& ctx = st.prepareContext();
    const QString problem = PrepareXML(doc.row, request, ctx);
    if (!problem.isEmpty())
        return problem;
    const QByteArray text = doc.text();
    if (const QString refusal = PersonalSignaturesRefusal(request, text); !refusal.isEmpty())
        return refusal;
    const QByteArray signature = signText(text);
    if (signature.isEmpty())
        return QStringLiteral("Подпись не произведена!");
    st.holdAsRead(doc);
    const pugi::xml_node body = CheckFaultAndGetBody(request.document_element());
    const pugi::xml_node orgSignature =
        SelectNode(SelectNode(body, QStringLiteral("registerDocumentRequest")), QStringLiteral("orgSignature"));
    WriteSignature(orgSignature, signature, ctx.settings.serviceNamespace);
    nirt::store::requireChanged(st.storeRequest(id, request, "ts_mo_sign"));
    DM->commit();
    return {};
}

// SendToNIRT: every failure becomes its text after a rollback; only a lost connection goes on.
QString releaseTrapped(const QString& id, SigningStatements& st, const TextSigner& signText)
{
    QString result;
    try {
        result = release(id, st, signText);
    } catch (const nirt::store::DbError& e) {
        if (connectionLost(e)) {
            RollbackAfterError();
            throw;
        }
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
    return releaseTrapped(id, st, SignDocumentText);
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
    const QStringList ids = list.listedIds();
    if (ids.isEmpty())
        return;
    // Its prompts come before the progress window.
    RunSigner signer;
    if (!signer.open())
        throw nirt::Error(QStringLiteral("Подпись не произведена!"));
    const TextSigner sign = [&signer](const QByteArray& text) { return signer.sign(text); };
    const nirt::WaitCursor wait;
    QString failure;
    int i = 0;
    try {
        SigningStatements st;
        for (; i < ids.size(); ++i) {
            if (!progress.proceed(i, static_cast<int>(ids.size())))
                break;
            failure = releaseTrapped(ids[i], st, sign);
            if (!failure.isEmpty())
                break;
            tally.add();
        }
    } catch (...) {
        try {
            list.reopenAt(ids[i]);
        } catch (...) {
        }
        throw;
    }
    // After a failure the list stays on that document, so that the user sees which one it was.
    list.reopenAt(failure.isEmpty() ? QString() : ids[i]);
    // The returned text in a plain box, a server's error too.
    if (!failure.isEmpty())
        throw nirt::Error(failure);
}
