#include "pipeline/PersonalSigning.h"

#include "app/DM.h"
#include "app/Session.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/RunOverDocuments.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"
#include "platform/WaitCursor.h"
#include "store/ChangedMeanwhile.h"
#include "store/CommitOrRollBack.h"
#include "store/Query.h"

#include <optional>
#include <utility>

namespace {

const QString kSignedCaption = QStringLiteral("Подписано документов: ");
const QString kShownTextChanged =
    QStringLiteral("Текст документа изменился после того, как он был открыт для просмотра. Документ не подписан: "
                   "откройте его снова и прочтите новый текст.");

void refuseUnlessWaiting(const EmdDocument& doc)
{
    switch (doc.mine) {
    case SignerState::NotListed: throw nirt::Error(QStringLiteral("Вы не должны подписывать этот документ!"));
    case SignerState::Signed: throw nirt::Error(QStringLiteral("Вы уже подписали этот документ!"));
    case SignerState::Waiting: break;
    }
}

// A signature that completes the request needs the registry's settings: a workstation without
// them hears it before it is asked for a key password or PIN.
void requireSettingsFor(const EmdDocument& doc, SigningStatements& st)
{
    if (!doc.othersUnsigned)
        st.prepareContext();
}

// change: the scope the document was read in; committed with the signature, else rolled back
// (a cancelled prompt too).
bool signRecord(const EmdDocument& doc, SigningStatements& st, const TextSigner& signText,
                nirt::store::RollBackUnlessCommitted& change)
{
    struct ForgetSignature {
        SigningStatements& st;
        ~ForgetSignature() { st.rememberSignature({}, {}, {}); }
    } forget{st};
    requireSettingsFor(doc, st);
    const QByteArray signature = signText(doc.text());
    if (signature.isEmpty())
        return false;
    const QString& id = doc.row.ID;
    st.rememberSignature(id, pSIGNER_ID, signature);
    pugi::xml_document request;
    // Completes the request as the row was read; the caller has held it or writes it only as read.
    const auto complete = [&] {
        LoadXml(request, doc.xml());
        const QString problem = PrepareXML(doc.row, request, st.prepareContext());
        if (!problem.isEmpty())
            throw nirt::Error(problem);
    };
    bool othersUnsigned = doc.othersUnsigned;
    bool hookRun = false;
    const auto beforeStore = [&] {
        if (st.beforeStore && !std::exchange(hookRun, true))
            st.beforeStore();
    };
    std::optional<SigningStatements::Stored> stored;
    // Ours is the last signature: the request is completed in the same commit, with no second
    // look at the row while it is still as read.
    if (!othersUnsigned && !doc.tsSend.isValid()) {
        complete();
        beforeStore();
        stored = st.storeIfUnchanged(doc, signature, request);
    }
    if (!stored) {
        othersUnsigned = st.holdAsRead(doc);
        if (!othersUnsigned) {
            complete(); // again, as the row is now held
            beforeStore();
        }
        stored = st.storeSignature(id, signature, othersUnsigned ? nullptr : &request);
    }
    // Signed elsewhere or taken off the signers meanwhile: that row is not overwritten.
    nirt::store::requireChanged(stored->signatures);
    // A document sent before it was read keeps its request; the row is held, so nothing else can
    // leave it unchanged.
    if (!othersUnsigned && !doc.tsSend.isValid())
        nirt::store::requireChanged(stored->requests);
    change.commit();
    return true;
}

} // namespace

bool SignRecord(const QString& emdId, SigningStatements& st)
{
    nirt::store::RollBackUnlessCommitted change(DM->Transaction);
    const EmdDocument doc = st.document(emdId);
    refuseUnlessWaiting(doc);
    return signRecord(doc, st, SignDocumentText, change);
}

bool SignRecord(const QString& emdId)
{
    SigningStatements st;
    return SignRecord(emdId, st);
}

namespace {

// The current or the shown document; shownText, when given, is what the employee read.
void signOne(DocumentListView& list, const QString& id, const QByteArray* shownText)
{
    RunTally tally(list, kSignedCaption);
    const nirt::WaitCursor wait;
    SigningStatements st;
    bool signedIt = false;
    {
        nirt::store::RollBackUnlessCommitted change(DM->Transaction);
        const EmdDocument doc = st.document(id);
        refuseUnlessWaiting(doc);
        if (shownText && doc.text() != *shownText)
            throw nirt::Error(kShownTextChanged);
        signedIt = signRecord(doc, st, SignDocumentText, change);
    }
    // A cancelled prompt changed nothing: the document stays current, so that a second click
    // signs the same one.
    if (signedIt)
        tally.add();
    list.reopenAt(signedIt ? QString() : id);
}

} // namespace

void SignCurrentDocument(DocumentListView& list)
{
    signOne(list, list.currentId(), nullptr);
}

void SignShownDocument(DocumentListView& list, const QString& id, const QByteArray& shownText)
{
    signOne(list, id, &shownText);
}

void SignAllListed(DocumentListView& list, RunProgress& progress)
{
    RunTally tally(list, kSignedCaption);
    const QString remembered = list.currentId();
    const QStringList ids = list.listedIds();
    if (ids.isEmpty())
        return;
    LazyRunSigner signer;
    const TextSigner sign = signer.asTextSigner();
    SigningStatements st;
    bool promptCancelled = false;
    RunOverDocuments(list, ids, progress, signer, [&](qsizetype i) {
        const EmdDocument doc = st.document(ids[i]);
        if (doc.mine != SignerState::Waiting)
            return true;
        if (!signer.isOpen()) {
            requireSettingsFor(doc, st);
            if (!signer.open()) {
                promptCancelled = true;
                return false;
            }
            if (!progress.proceed(static_cast<int>(i), static_cast<int>(ids.size())))
                return false;
        }
        nirt::store::RollBackUnlessCommitted change(DM->Transaction);
        if (!signRecord(doc, st, sign, change))
            return false;
        tally.add();
        return true;
    });
    // A cancelled prompt has changed nothing: the list stays as it is.
    if (!promptCancelled)
        list.reopenAt(remembered);
}
