/*
 * Runs the registry's checks on one EMD row's request. A released row's stored request is checked
 * as it is. An unreleased row is completed in memory by PrepareXML through PendingSignatures,
 * which records the signers whose signatures are empty. Their nodes are then removed, and those
 * signers are reported as unsigned. When the completion fails, the failure is listed before the
 * checks of the stored request. ShowRequestChecks wraps the result in a verdict box.
 */
#include "pipeline/DocumentCheck.h"

#include "app/DM.h"
#include "app/Session.h"
#include "pipeline/PrepareXML.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"
#include "platform/Ui.h"
#include "platform/WaitCursor.h"
#include "signature/TrustedRoots.h"
#include "store/Query.h"

#include <QSet>

namespace {

// The stored signatures, with the signers who have none yet given a stand-in, so that the
// completion goes on past them and every other check can still be made.
class PendingSignatures final : public RequestData {
public:
    // Only a reference is held, so the wrapped RequestData must outlive this object.
    explicit PendingSignatures(RequestData& stored) : stored_(stored) {}
    QString previousRegistryNumber(const EmdRow& ds) override { return stored_.previousRegistryNumber(ds); }
    QByteArray signature(const QString& emdId, const QString& signerId) override
    {
        QByteArray bytes = stored_.signature(emdId, signerId);
        // An empty signature is replaced with fixed bytes so that completion continues, and its
        // signer is noted so the node can be dropped later.
        if (bytes.isEmpty()) {
            missing.insert(signerId);
            bytes = QByteArrayLiteral("\x30\x00");
        }
        return bytes;
    }
    // Signer ids whose signature was empty; a signer met twice is kept once.
    QSet<QString> missing;

private:
    RequestData& stored_;
};

// Drops the stand-ins again: their signers are told as not signed, not as a bad signature.
QStringList dropPending(pugi::xml_document& request, const QSet<QString>& missing)
{
    QStringList dropped;
    pugi::xml_node r = RegistryChild(RegistryChild(request.document_element(), "Body"), "registerDocumentRequest");
    // The next sibling is taken before any removal, so the walk goes on after the current node is
    // removed.
    for (pugi::xml_node n = r.first_child(); n;) {
        const pugi::xml_node next = n.next_sibling();
        const QString signer = NodeText(RegistryChild(RegistryChild(n, "signer"), "localId")).trimmed();
        // Only element children with a signer whose localId is in missing are removed.
        if (n.type() == pugi::node_element && RegistryChild(n, "signer") && missing.contains(signer)) {
            dropped << signer;
            r.remove_child(n);
        }
        n = next;
    }
    return dropped;
}

// A request that cannot be completed: why, and the checks of the stored request as it stands.
QList<RequestCheck> asStored(const QByteArray& xml, const QByteArray& text, const QString& id,
                             const SignerDirectory& signers, const RequestCheck& preparing)
{
    pugi::xml_document stored;
    // When the stored XML itself cannot be loaded, only the preparation failure is returned.
    try {
        LoadXml(stored, xml);
    } catch (const nirt::Error&) {
        return {preparing};
    }
    return QList<RequestCheck>{preparing} + CheckRequest(stored, text, id, signers, false);
}

} // namespace

QList<RequestCheck> CheckDocumentRequest(const QString& id)
{
    nirt::store::Query q(DM->Transaction);
    q.setSql(QStringLiteral("select ID, DOCUMENTNUMBER, ORGANIZATION, KIND, XML, TEXT, TS_MO_SIGN, TS_SEND from EMD "
                            "where ID=?"));
    q.open({id});
    // An unknown id raises before anything else is read.
    if (q.isEmpty())
        throw nirt::Error(QStringLiteral("Документ ") + id + QStringLiteral(" не найден в базе данных!"));
    const EmdRow row{q.field(QStringLiteral("ID")).asString(), q.field(QStringLiteral("DOCUMENTNUMBER")).asString(),
                     q.field(QStringLiteral("ORGANIZATION")).asString(), q.field(QStringLiteral("KIND")).asString()};
    const QByteArray xml = q.field(QStringLiteral("XML")).asBytes();
    const QByteArray text = q.field(QStringLiteral("TEXT")).asBytes();
    // A row counts as released once either timestamp is set.
    const bool released = !q.field(QStringLiteral("TS_MO_SIGN")).isNull() || !q.field(QStringLiteral("TS_SEND")).isNull();
    // Every needed field has been copied, so the query can be closed before the signer directory
    // is read on the same transaction.
    q.close();
    const SignerDirectory signers = ReadSignerDirectory(DM->Transaction, row.ORGANIZATION, TrustedRoots::configured());
    if (released)
        return CheckRequest(xml, text, row.ID, signers);

    const QString preparing = QStringLiteral("Подготовка запроса к отправке");
    pugi::xml_document request;
    DmRequestData stored;
    PendingSignatures data(stored);
    try {
        // The request is loaded from the stored XML and completed in memory only; nothing is
        // written back.
        LoadXml(request, xml);
        const PrepareContext ctx{ReadRegistrySettings(), pPELMARAdress, data};
        // When PrepareXML names a problem, the checks fall back to the stored request, led by that
        // problem.
        if (const QString problem = PrepareXML(row, request, ctx); !problem.isEmpty())
            return asStored(xml, text, row.ID, signers, {preparing, problem});
    } catch (const nirt::Error& e) {
        return asStored(xml, text, row.ID, signers, {preparing, e.message()});
    }
    QList<RequestCheck> checks{{preparing, {}}};
    // The pending signers are dropped before checking, so they appear as unsigned rows rather than
    // as failed signature checks.
    const QStringList unsigned_ = dropPending(request, data.missing);
    checks += CheckRequest(request, text, row.ID, signers, false);
    for (const QString& signer : unsigned_)
        checks.append({QStringLiteral("Подпись сотрудника ") + signer,
                       QStringLiteral("Этот документ завизировали не все сотрудники!")});
    // The organisation's signature is absent on purpose, so it is listed with a note instead of a
    // result.
    checks.append({QStringLiteral("Подпись организации"), {}, QStringLiteral("будет добавлена при отправке")});
    return checks;
}

void ShowRequestChecks(const QString& id)
{
    QList<RequestCheck> checks;
    {
        // The wait cursor is scoped to the checks, so it is restored before the box appears.
        const nirt::WaitCursor wait;
        checks = CheckDocumentRequest(id);
    }
    // An empty first fault means every check passed, which selects the verdict and the information
    // icon.
    const QString fault = FirstFault(checks);
    const QString verdict = fault.isEmpty() ? QStringLiteral("Проверки НИРТ пройдены.")
                                            : QStringLiteral("НИРТ отклонит запрос: ") + fault;
    nirt::ui().message(QStringLiteral("Проверка запроса"), verdict + QStringLiteral("\n\n") + ChecksText(checks),
                       fault.isEmpty() ? nirt::MsgIcon::Information : nirt::MsgIcon::Warning);
}
