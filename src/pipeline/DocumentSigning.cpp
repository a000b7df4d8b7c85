#include "pipeline/DocumentSigning.h"

#include "app/DM.h"
#include "app/Session.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"
#include "platform/WaitCursor.h"
#include "signature/Crypt.h"
#include "signature/Pkcs11.h"
#include "signature/RunSigner.h"
#include "signature/TrustedRoots.h"
#include "signature/UserSert.h"
#include "store/ChangedMeanwhile.h"
#include "store/DbError.h"
#include "store/Query.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <cstring>

// PrepareXML's reads, with the signature just written answered without a round trip.
class SigningStatements::Data final : public RequestData {
public:
    QString previousRegistryNumber(const EmdRow& ds) override
    {
        if (previous.known && ds.ID == previous.id)
            return previous.number;
        return db.previousRegistryNumber(ds);
    }
    QByteArray signature(const QString& emdId, const QString& signerId) override
    {
        if (emdId == justWritten.emdId && signerId == justWritten.signerId)
            return justWritten.bytes;
        return db.signature(emdId, signerId);
    }

    DmRequestData db;
    struct {
        QString emdId, signerId;
        QByteArray bytes;
    } justWritten;
    // Read with the row by the statement that precedes the completion of its request.
    struct {
        bool known = false;
        QString id, number;
    } previous;
};

namespace {

// The earlier registration number of the row, as PrepareXML looks it up, read with the row.
const QString kPrevious = QStringLiteral(
    "(select first 1 E2.EMDRID from EMD E2 where E2.EMDRID is not null and E2.DOCUMENTNUMBER=EMD.DOCUMENTNUMBER and "
    "E2.ORGANIZATION=EMD.ORGANIZATION and E2.KIND=EMD.KIND order by E2.EMDRID desc) PREV");

// A blob that fits one message comes with the row instead of in round trips of its own. The text
// is delivered in the connection's character set, as reading the blob would.
constexpr int kInline = 30000;

// By the id the row held when read: the statement that read it may since have read another row.
QByteArray readBlob(const nirt::store::Query& q, const QByteArray& id)
{
    if (id.isEmpty())
        return {};
    ISC_QUAD quad;
    std::memcpy(&quad, id.constData(), sizeof quad);
    return q.readBlob(quad);
}

void retryWhileHeldElsewhere(const std::function<void()>& attempt);

} // namespace

QByteArray EmdDocument::text() const
{
    if (!text_)
        text_ = readBlob(*q_, textId_);
    return *text_;
}

QByteArray EmdDocument::xml() const
{
    if (!xml_)
        xml_ = readBlob(*q_, xmlId_);
    return *xml_;
}

SigningStatements::SigningStatements() : data_(std::make_unique<Data>()) {}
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
    // One round trip: the row, what PrepareXML looks up with it and the user's place among the
    // signers (null: not one of them, 1: signed, 2: waiting).
    auto& q = statement(QStringLiteral(
        "SELECT ID, DOCUMENTNUMBER, ORGANIZATION, KIND, TEXT, XML, TS_SEND, TS_MO_SIGN, RDB$RECORD_VERSION VER, "
        "case when octet_length(TEXT)<=%1 then cast(TEXT as varchar(%1) character set WIN1251) end TEXT_INLINE, "
        "case when octet_length(XML)<=%1 then cast(XML as varchar(%1) character set OCTETS) end XML_INLINE, %2, "
        "(select count(*) from SIGNS S where S.EMDID=EMD.ID and S.TS_SIGN is null and S.SIGNER_ID<>?) OTHERS, "
        "(select max(case when S.TS_SIGN is null then 2 else 1 end) from SIGNS S join S_USER U on "
        "(U.LOCALID=S.SIGNER_ID) where U.ORGANIZATION_ID=? and S.EMDID=EMD.ID and S.SIGNER_ID=?) MINE "
        "FROM EMD WHERE ID=?")
                            .arg(kInline)
                            .arg(kPrevious));
    q.openOne({pSIGNER_ID, pORGANIZATION_ID, pSIGNER_ID, id});
    if (q.isEmpty()) {
        q.close();
        throw nirt::Error(QStringLiteral("Документ ") + id + QStringLiteral(" не найден в базе данных!"));
    }
    EmdDocument d;
    d.row = {q.field(QStringLiteral("ID")).asString(), q.field(QStringLiteral("DOCUMENTNUMBER")).asString(),
             q.field(QStringLiteral("ORGANIZATION")).asString(), q.field(QStringLiteral("KIND")).asString()};
    if (!q.field(QStringLiteral("TS_SEND")).isNull())
        d.tsSend = q.field(QStringLiteral("TS_SEND")).asDateTime();
    if (!q.field(QStringLiteral("TS_MO_SIGN")).isNull())
        d.tsMoSign = q.field(QStringLiteral("TS_MO_SIGN")).asDateTime();
    d.othersUnsigned = q.field(QStringLiteral("OTHERS")).asInt() > 0;
    const auto mine = q.field(QStringLiteral("MINE"));
    d.mine = mine.isNull()         ? SignerState::NotListed
             : mine.asInt() == 2 ? SignerState::Waiting
                                 : SignerState::Signed;
    d.q_ = &q;
    d.version_ = q.field(QStringLiteral("VER")).asInt64();
    d.textId_ = q.field(QStringLiteral("TEXT")).blobId();
    d.xmlId_ = q.field(QStringLiteral("XML")).blobId();
    if (const auto text = q.field(QStringLiteral("TEXT_INLINE")); !text.isNull())
        d.text_ = text.asBytes();
    if (const auto xml = q.field(QStringLiteral("XML_INLINE")); !xml.isNull())
        d.xml_ = xml.asBytes();
    data_->previous = {true, d.row.ID, q.field(QStringLiteral("PREV")).asString()};
    return d;
}

namespace {

// A new id with the same bytes (a rewrite that changed nothing) is the same value.
bool sameBlob(const nirt::store::Field& now, const QByteArray& idRead, const std::optional<QByteArray>& bytesRead)
{
    if (now.blobId() == idRead)
        return true;
    return bytesRead && now.asBytes() == *bytesRead;
}

// Waits while the window goes on painting; its input waits too, as the document is half-way
// through its signing. Without windows (a process that never runs its event loop) there is
// nothing to paint: it sleeps, and its pending events are not run in the middle of a signing.
void pauseAnswering(unsigned long ms)
{
    if (!nirt::hasWindows() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        QThread::msleep(ms);
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

bool heldElsewhere(const nirt::store::DbError& e)
{
    return e.hasCode(335544451 /* isc_update_conflict */) || e.hasCode(335545096 /* isc_read_conflict */)
           || e.hasCode(335544345 /* isc_lock_conflict */);
}

// Another signer of the document holds its row only while his own signature is stored: a
// moment, waited out (the window painting meanwhile) before it is the user's conflict. The
// last attempt's conflict goes on to the caller.
void retryWhileHeldElsewhere(const std::function<void()>& attempt)
{
    for (const unsigned long pause : {20, 50, 100, 200, 400, 800, 1200}) {
        try {
            attempt();
            return;
        } catch (const nirt::store::DbError& e) {
            if (!heldElsewhere(e))
                throw;
        }
        pauseAnswering(pause);
    }
    attempt();
}

// A write made only on the row as read: false, with nothing written, where another holds the
// row; its caller then takes the lock, waiting as retryWhileHeldElsewhere() does, and compares.
bool unlessHeldElsewhere(const std::function<void()>& attempt)
{
    try {
        attempt();
        return true;
    } catch (const nirt::store::DbError& e) {
        if (!heldElsewhere(e))
            throw;
        return false;
    }
}

} // namespace

bool SigningStatements::holdAsRead(const EmdDocument& doc)
{
    auto& q = statement(QStringLiteral(
        "SELECT TS_SEND, TS_MO_SIGN, TEXT, XML, "
        "(select count(*) from SIGNS S where S.EMDID=EMD.ID and S.TS_SIGN is null and S.SIGNER_ID<>?) OTHERS, %1 "
        "FROM EMD WHERE ID=? WITH LOCK").arg(kPrevious));
    // Nothing is written before this point, so a conflict can be waited out.
    retryWhileHeldElsewhere([&] { q.openOne({pSIGNER_ID, doc.row.ID}); });
    bool same = !q.isEmpty();
    bool othersUnsigned = false;
    bool releasedMeanwhile = false;
    if (same) {
        const auto tsMoSign = q.field(QStringLiteral("TS_MO_SIGN"));
        releasedMeanwhile = !tsMoSign.isNull() && tsMoSign.asDateTime() != doc.tsMoSign;
        const auto tsSend = q.field(QStringLiteral("TS_SEND"));
        same = (tsSend.isNull() ? QDateTime() : tsSend.asDateTime()) == doc.tsSend
               && sameBlob(q.field(QStringLiteral("TEXT")), doc.textId_, doc.text_)
               && sameBlob(q.field(QStringLiteral("XML")), doc.xmlId_, doc.xml_);
        othersUnsigned = q.field(QStringLiteral("OTHERS")).asInt() > 0;
        // A personal signature completes the request after this, as the row is now.
        data_->previous = {true, doc.row.ID, q.field(QStringLiteral("PREV")).asString()};
    }
    q.close();
    if (!same && releasedMeanwhile)
        throw ReleasedMeanwhile();
    if (!same)
        throw nirt::Error(nirt::store::changedMeanwhileText());
    return othersUnsigned;
}

quint64 SigningStatements::storeRequest(const QString& id, const pugi::xml_document& request, const char* stampColumn,
                                        const EmdDocument* asRead)
{
    // The count comes with the statement's answer, not in a round trip of its own.
    auto& q = statement(QStringLiteral("update EMD set XML=?, %1=current_timestamp where TS_SEND is null and id=?%2 returning ID")
                            .arg(QLatin1String(stampColumn),
                                 asRead ? QStringLiteral(" and RDB$RECORD_VERSION=?") : QString()));
    QVariantList params{SaveXml(request), id};
    if (asRead)
        params.append(asRead->version_);
    if (!asRead)
        q.openOne(params);
    else if (!unlessHeldElsewhere([&] { q.openOne(params); }))
        return 0;
    return q.isEmpty() || q.field(0, 0).isNull() ? 0 : 1;
}

SigningStatements::Stored SigningStatements::storeSignature(const QString& id, const QByteArray& signature,
                                                            const pugi::xml_document* request)
{
    // Both rows in one round trip; the request only where the signature was stored.
    auto& q = statement(QStringLiteral(
        "execute block (SIG blob sub_type binary = ?, ID type of column EMD.ID = ?, SIGNER type of column SIGNS.SIGNER_ID = ?, "
        "REQ blob sub_type binary = ?) returns (SIGNED integer, STORED integer) as begin "
        "update SIGNS set TEXT=:SIG, TS_SIGN=current_timestamp where EMDID=:ID and SIGNER_ID=:SIGNER and TS_SIGN is null; "
        "SIGNED=row_count; STORED=0; "
        "if (SIGNED>0 and REQ is not null) then begin "
        "update EMD set XML=:REQ, TS_PERS_SIGN=current_timestamp where TS_SEND is null and ID=:ID; STORED=row_count; end "
        "suspend; end"));
    q.openOne({signature, id, pSIGNER_ID, request ? QVariant(SaveXml(*request)) : QVariant()});
    return {static_cast<quint64>(q.field(QStringLiteral("SIGNED")).asInt()),
            static_cast<quint64>(q.field(QStringLiteral("STORED")).asInt())};
}

std::optional<SigningStatements::Stored> SigningStatements::storeIfUnchanged(const EmdDocument& doc,
                                                                            const QByteArray& signature,
                                                                            const pugi::xml_document& request)
{
    // The request first: its row is written only in the version that was read, which holds it
    // as a lock would have from the reading on.
    auto& q = statement(QStringLiteral(
        "execute block (SIG blob sub_type binary = ?, ID type of column EMD.ID = ?, SIGNER type of column SIGNS.SIGNER_ID = ?, "
        "REQ blob sub_type binary = ?, V bigint = ?) returns (SIGNED integer, STORED integer) as begin "
        "SIGNED=0; "
        "update EMD set XML=:REQ, TS_PERS_SIGN=current_timestamp where ID=:ID and TS_SEND is null and RDB$RECORD_VERSION=:V; "
        "STORED=row_count; "
        "if (STORED>0) then begin "
        "update SIGNS set TEXT=:SIG, TS_SIGN=current_timestamp where EMDID=:ID and SIGNER_ID=:SIGNER and TS_SIGN is null; "
        "SIGNED=row_count; end "
        "suspend; end"));
    if (!unlessHeldElsewhere([&] { q.openOne({signature, doc.row.ID, pSIGNER_ID, SaveXml(request), doc.version_}); }))
        return std::nullopt;
    if (q.field(QStringLiteral("STORED")).asInt() == 0)
        return std::nullopt;
    return Stored{static_cast<quint64>(q.field(QStringLiteral("SIGNED")).asInt()), 1};
}

const SignerDirectory& SigningStatements::signerDirectory(const QString& organisationId)
{
    auto it = signers_.find(organisationId);
    if (it == signers_.end()) {
        if (signers_.empty()) // the folder is read once, whether or not it names roots
            roots_ = TrustedRoots::configured();
        it = signers_.emplace(organisationId, ReadSignerDirectory(DM->Transaction, organisationId, roots_)).first;
    }
    return it->second;
}

PrepareContext& SigningStatements::prepareContext()
{
    if (!context_)
        context_ = std::make_unique<PrepareContext>(PrepareContext{ReadRegistrySettings(), pPELMARAdress, *data_});
    return *context_;
}

void SigningStatements::rememberSignature(const QString& emdId, const QString& signerId, const QByteArray& bytes)
{
    data_->justWritten = {emdId, signerId, bytes};
}

ReleasedMeanwhile::ReleasedMeanwhile() : nirt::Error(nirt::store::changedMeanwhileText()) {}

LazyRunSigner::LazyRunSigner() = default;
LazyRunSigner::~LazyRunSigner() = default;

bool LazyRunSigner::open()
{
    if (state_ == State::Closed) {
        try {
            signer_ = std::make_unique<RunSigner>();
            state_ = signer_->open() ? State::Open : State::Cancelled;
        } catch (...) {
            state_ = State::Failed;
            signer_.reset();
            throw;
        }
        if (state_ == State::Cancelled)
            signer_.reset();
    }
    return state_ == State::Open;
}

QByteArray LazyRunSigner::sign(const QByteArray& text)
{
    if (!open())
        return {};
    return signer_->sign(text);
}

QByteArray SignDocumentText(const QByteArray& text)
{
    if (SertFormOf(pSERT) == SertForm::Store)
        return SignPKCS7(text, pSERT);
    const QString number = QString::fromLatin1(pSERT);
    CheckSertNotAfter(number);
    return PKCS11SignPKCS7(text, number, pSERT_Password);
}

