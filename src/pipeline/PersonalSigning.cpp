#include "pipeline/PersonalSigning.h"

#include "app/DM.h"
#include "app/Session.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"
#include "platform/WaitCursor.h"
#include "store/ChangedMeanwhile.h"
#include "store/Query.h"

namespace {

const QString kSignedCaption = QStringLiteral("Подписано документов: ");

// Reopens the list; a failure of its own does not hide the error that ended the run.
void reopenAfterError(DocumentListView& list, const QString& id) noexcept
{
    try {
        list.reopenAt(id);
    } catch (...) {
    }
}

bool anyUnsigned(SigningStatements& st, const QString& emdId)
{
    auto& q = st.statement(QStringLiteral("SELECT ts_sign FROM signs WHERE ts_sign is null and emdid=? rows 1"));
    q.open({emdId});
    const bool any = !q.isEmpty();
    q.close();
    return any;
}

void refuseUnlessWaiting(const EmdDocument& doc)
{
    switch (doc.mine) {
    case SignerState::NotListed: throw nirt::Error(QStringLiteral("Вы не должны подписывать этот документ!"));
    case SignerState::Signed: throw nirt::Error(QStringLiteral("Вы уже подписали этот документ!"));
    case SignerState::Waiting: break;
    }
}

bool signRecord(const EmdDocument& doc, SigningStatements& st)
{
    try {
        const QByteArray text = doc.text();
        // Read before the signer's wait too: compared with the row once the signature is made.
        const QByteArray xml = doc.xml();
        const QByteArray signature = SignDocumentText(text);
        if (signature.isEmpty()) {
            DM->rollback();
            return false;
        }
        const QString& id = doc.row.ID;
        st.holdAsRead(doc, text, xml);
        // Signed elsewhere or taken off the signers meanwhile: that row is not overwritten.
        nirt::store::requireChanged(
            st.statement(QStringLiteral(
                             "update signs set text=?, ts_sign=current_timestamp where emdid=? and signer_id=? and ts_sign is null"))
                .execute({signature, id, pSIGNER_ID}));
        st.rememberSignature(id, pSIGNER_ID, signature);
        if (!anyUnsigned(st, id)) {
            pugi::xml_document request;
            LoadXml(request, xml);
            const QString problem = PrepareXML(doc.row, request, st.prepareContext());
            if (!problem.isEmpty())
                throw nirt::Error(problem);
            const quint64 stored = st.storeRequest(id, request, "TS_PERS_SIGN");
            // A document sent before it was read keeps its request; the row is held, so nothing
            // else can leave it unchanged.
            if (!doc.tsSend.isValid())
                nirt::store::requireChanged(stored);
        }
        DM->commit();
        st.rememberSignature({}, {}, {});
        return true;
    } catch (...) {
        st.rememberSignature({}, {}, {});
        RollbackAfterError();
        throw;
    }
}

} // namespace

bool SignRecord(const QString& emdId, SigningStatements& st)
{
    EmdDocument doc;
    try {
        doc = st.document(emdId);
        refuseUnlessWaiting(doc);
    } catch (...) {
        RollbackAfterError();
        throw;
    }
    return signRecord(doc, st);
}

bool SignRecord(const QString& emdId)
{
    SigningStatements st;
    return SignRecord(emdId, st);
}

void btnSignClick(DocumentListView& list)
{
    RunTally tally(list, kSignedCaption);
    const nirt::WaitCursor wait;
    SigningStatements st;
    const EmdDocument doc = st.document(list.currentId());
    refuseUnlessWaiting(doc);
    if (signRecord(doc, st))
        tally.add();
    list.reopenAt({});
}

void btnSignAllClick(DocumentListView& list, RunProgress& progress)
{
    RunTally tally(list, kSignedCaption);
    const QString remembered = list.currentId();
    const QStringList ids = list.listedIds();
    const nirt::WaitCursor wait;
    try {
        SigningStatements st;
        for (int i = 0; i < ids.size(); ++i) {
            if (!progress.proceed(i, static_cast<int>(ids.size())))
                break;
            const EmdDocument doc = st.document(ids[i]);
            if (doc.mine != SignerState::Waiting)
                continue;
            if (!signRecord(doc, st))
                break;
            tally.add();
        }
    } catch (...) {
        reopenAfterError(list, remembered);
        throw;
    }
    list.reopenAt(remembered);
}
