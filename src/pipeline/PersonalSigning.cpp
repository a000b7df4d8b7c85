#include "pipeline/PersonalSigning.h"

#include "app/DM.h"
#include "app/Session.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"
#include "platform/WaitCursor.h"
#include "store/Query.h"

namespace {

enum class SignerState { NotListed, Signed, Waiting };

// The user's row among the document's signers of the user's organisation.
SignerState signerState(SigningStatements& st, const QString& emdId)
{
    auto& q = st.statement(QStringLiteral(
        "SELECT Signs.TS_SIGN FROM Signs join S_USER on (S_USER.LOCALID=Signs.SIGNER_ID) "
        "where S_USER.ORGANIZATION_ID=? and Signs.EMDID=? and Signs.SIGNER_ID=?"));
    q.open({pORGANIZATION_ID, emdId, pSIGNER_ID});
    const SignerState s = q.isEmpty()                                  ? SignerState::NotListed
                          : q.field(QStringLiteral("TS_SIGN")).isNull() ? SignerState::Waiting
                                                                        : SignerState::Signed;
    q.close();
    return s;
}

bool anyUnsigned(SigningStatements& st, const QString& emdId)
{
    auto& q = st.statement(QStringLiteral("SELECT ts_sign FROM signs WHERE ts_sign is null and emdid=? rows 1"));
    q.open({emdId});
    const bool any = !q.isEmpty();
    q.close();
    return any;
}

// Reopens the list; a failure of its own does not hide the error that ended the run.
void reopenAfterError(DocumentListView& list, const QString& id) noexcept
{
    try {
        list.reopenAt(id);
    } catch (...) {
    }
}

} // namespace

bool SignRecord(const QString& emdId, SigningStatements& st)
{
    try {
        const EmdDocument doc = st.document(emdId);
        const QByteArray signature = SignDocumentText(doc.text);
        if (signature.isEmpty()) {
            DM->rollback();
            return false;
        }
        st.statement(QStringLiteral("update signs set text=?, ts_sign=current_timestamp where emdid=? and signer_id=?"))
            .execute({signature, emdId, pSIGNER_ID});
        if (!anyUnsigned(st, emdId)) {
            pugi::xml_document request;
            LoadXml(request, doc.xml);
            const QString problem = PrepareXML(doc.row, request, st.prepareContext());
            if (!problem.isEmpty())
                throw nirt::Error(problem);
            st.storeRequest(doc.row.ID, request, "TS_PERS_SIGN");
        }
        DM->commit();
        return true;
    } catch (...) {
        RollbackAfterError();
        throw;
    }
}

bool SignRecord(const QString& emdId)
{
    SigningStatements st;
    return SignRecord(emdId, st);
}

void btnSignClick(DocumentListView& list)
{
    const nirt::WaitCursor wait;
    const QString id = list.currentId();
    SigningStatements st;
    switch (signerState(st, id)) {
    case SignerState::NotListed: throw nirt::Error(QStringLiteral("Вы не должны подписывать этот документ!"));
    case SignerState::Signed: throw nirt::Error(QStringLiteral("Вы уже подписали этот документ!"));
    case SignerState::Waiting: break;
    }
    SignRecord(id, st);
    list.reopenAt({});
}

void btnSignAllClick(DocumentListView& list, RunProgress& progress)
{
    const QString remembered = list.currentId();
    const QStringList ids = list.listedIds();
    const nirt::WaitCursor wait;
    try {
        SigningStatements st;
        for (int i = 0; i < ids.size(); ++i) {
            if (!progress.proceed(i, static_cast<int>(ids.size())))
                break;
            if (signerState(st, ids[i]) == SignerState::Waiting && !SignRecord(ids[i], st))
                break;
        }
    } catch (...) {
        reopenAfterError(list, remembered);
        throw;
    }
    list.reopenAt(remembered);
}
