#include "pipeline/OrgSigning.h"

#include "app/DM.h"
#include "app/Session.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/ConnectionLoss.h"
#include "pipeline/RegistrySettings.h"
#include "pipeline/RegistryXml.h"
#include "pipeline/RequestChecks.h"
#include "pipeline/RunOverDocuments.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"
#include "platform/RussianLocale.h"
#include "platform/Ui.h"
#include "signature/OrgSignRight.h"
#include "signature/UserSert.h"
#include "store/ChangedMeanwhile.h"
#include "store/CommitOrRollBack.h"
#include "store/DbError.h"
#include "store/Query.h"

namespace {

const QString kNoRight = QStringLiteral("У вас нет прав на подпись ЭП организации и отправку в НИРТ!");

// A dead connection is no reason of one document to log and retry: it goes on to the error
// handler, which warns and ends the program.
bool connectionLost(const std::exception& e) noexcept
{
    const auto* db = dynamic_cast<const nirt::store::DbError*>(&e);
    return db && DM && nirt::isConnectionLost(*db, DM->Database);
}

enum class Outcome {
    Released,
    Refused,           // the registry's checks would reject it: nothing here can change that
    ReleasedElsewhere, // another user released it since the list was read
    Failed,
};

struct Result {
    Outcome outcome;
    QString text; // why it was not released
};

// inRun: the document comes from the list of documents not yet released. change: committed
// when the document is released.
Result release(const QString& id, SigningStatements& st, const TextSigner& signText, bool inRun,
               nirt::store::RollBackUnlessCommitted& change)
{
    // Every road that releases comes here: no signature of the organisation without the right.
    if (!nirt::isFlag(pSIGN_ORGANIZATION))
        return {Outcome::Failed, kNoRight};
    const EmdDocument doc = st.document(id);
    if (inRun && doc.tsMoSign.isValid())
        return {Outcome::ReleasedElsewhere, {}};
    if (doc.tsSend.isValid())
        return {Outcome::Failed, QStringLiteral("Этот документ уже был отправлен в НИРТ ") +
                                     nirt::RussianDateTimeText(doc.tsSend) + QStringLiteral("!")};
    if (doc.othersUnsigned)
        return {Outcome::Failed, QStringLiteral("Этот документ завизировали не все сотрудники!")};
    pugi::xml_document request;
    LoadXml(request, doc.xml());
    PrepareContext& ctx = st.prepareContext();
    const QString problem = PrepareXML(doc.row, request, ctx);
    if (!problem.isEmpty())
        return {Outcome::Failed, problem};
    const QByteArray text = doc.text();
    if (const QString refusal = PersonalSignaturesRefusal(request, text, st.signerDirectory(doc.row.ORGANIZATION));
        !refusal.isEmpty())
        return {Outcome::Refused, QStringLiteral("№ ") + doc.row.DOCUMENTNUMBER + QStringLiteral(": ") + refusal};
    const QByteArray signature = signText(text);
    if (signature.isEmpty())
        return {Outcome::Failed, QStringLiteral("Подпись не произведена!")};
    const pugi::xml_node body = CheckFaultAndGetBody(request.document_element());
    const pugi::xml_node orgSignature =
        SelectNode(SelectNode(body, QStringLiteral("registerDocumentRequest")), QStringLiteral("orgSignature"));
    WriteSignature(orgSignature, signature, ctx.settings.serviceNamespace);
    if (st.beforeStore)
        st.beforeStore();
    // Written at once while the row is as read; else held and compared first.
    if (st.storeRequest(id, request, "ts_mo_sign", &doc) == 0) {
        st.holdAsRead(doc);
        nirt::store::requireChanged(st.storeRequest(id, request, "ts_mo_sign"));
    }
    change.commit();
    return {Outcome::Released, {}};
}

// SendToNIRT: every failure becomes its text after a rollback; only a lost connection goes on.
Result releaseTrapped(const QString& id, SigningStatements& st, const TextSigner& signText, bool inRun)
{
    nirt::store::RollBackUnlessCommitted change(DM->Transaction);
    Result result{Outcome::Failed, {}};
    try {
        result = release(id, st, signText, inRun, change);
    } catch (const ReleasedMeanwhile& e) {
        result = inRun ? Result{Outcome::ReleasedElsewhere, {}} : Result{Outcome::Failed, e.message()};
    } catch (const nirt::store::DbError& e) {
        if (connectionLost(e))
            throw;
        result.text = e.message();
    } catch (const nirt::Error& e) {
        result.text = e.message();
    } catch (const std::exception& e) {
        result.text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        result.text = QStringLiteral("Неизвестная ошибка");
    }
    return result;
}

QString textOf(const Result& r)
{
    return r.outcome == Outcome::Released ? QString() : r.text.isEmpty() ? nirt::store::changedMeanwhileText() : r.text;
}

// What "Отправить все" passed over, for the end of the run.
QString passedOverText(const QStringList& refused)
{
    return QStringLiteral("Не отправлено: %1\r\n").arg(refused.size()) + refused.join(QStringLiteral("\r\n"));
}

} // namespace

QString SendToNIRT(const QString& id, SigningStatements& st)
{
    return textOf(releaseTrapped(id, st, SignDocumentText, false));
}

QString SendToNIRT(const QString& id)
{
    try {
        SigningStatements st;
        return SendToNIRT(id, st);
    } catch (const std::exception& e) {
        if (connectionLost(e))
            throw;
        return QString::fromLocal8Bit(e.what());
    }
}

QString ReleasedElsewhereText()
{
    return QStringLiteral("Уже отправлено другим пользователем");
}

QString SendToNIRTInRun(const QString& id)
{
    try {
        SigningStatements st;
        const Result r = releaseTrapped(id, st, SignDocumentText, true);
        return r.outcome == Outcome::ReleasedElsewhere ? ReleasedElsewhereText() : textOf(r);
    } catch (const std::exception& e) {
        if (connectionLost(e))
            throw;
        return QString::fromLocal8Bit(e.what());
    }
}

void ReleaseAllListed(DocumentListView& list, RunProgress& progress)
{
    // Counted apart: the documents another user released while the run went on.
    int elsewhere = 0;
    RunTally tally(list, QStringLiteral("Отправлено документов: "), [&elsewhere] {
        return elsewhere > 0 ? QStringLiteral(", уже отправлено другим пользователем: %1").arg(elsewhere) : QString();
    });
    CheckReleaseRight();
    const QStringList ids = list.listedIds();
    if (ids.isEmpty())
        return;
    // A workstation without the registry's settings hears it before any prompt.
    ReadRegistrySettings();
    LazyRunSigner signer;
    const TextSigner sign = signer.asTextSigner();
    QStringList refused;
    QString failure;
    SigningStatements st;
    const qsizetype end = RunOverDocuments(list, ids, progress, signer, [&](qsizetype i) {
        const Result r = releaseTrapped(ids[i], st, sign, true);
        if (r.outcome == Outcome::Released) {
            tally.add();
        } else if (r.outcome == Outcome::ReleasedElsewhere) {
            ++elsewhere;
        } else if (r.outcome == Outcome::Refused) {
            refused.append(r.text);
        } else {
            failure = signer.cancelled() ? QStringLiteral("Подпись не произведена!") : textOf(r);
            return false;
        }
        return true;
    });
    const QString passedOver = refused.isEmpty() ? QString() : passedOverText(refused);
    // A signer that could not be opened released nothing: the list stays as it is. After any
    // other failure the list stays on that document, so that the user sees which one it was.
    if (!signer.cancelled() && !signer.openFailed())
        list.reopenAt(failure.isEmpty() ? QString() : ids[end]);
    // The returned text in a plain box, a server's error too.
    if (!failure.isEmpty())
        throw nirt::Error(passedOver.isEmpty() ? failure : failure + QStringLiteral("\r\n\r\n") + passedOver);
    if (!passedOver.isEmpty())
        nirt::ui().message(QStringLiteral("Сообщение"), passedOver, nirt::MsgIcon::Warning);
}
