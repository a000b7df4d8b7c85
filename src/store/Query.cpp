/*
 * Runs SQL on one transaction and keeps the fetched rows in memory. The statement is prepared
 * lazily and prepared again whenever the attachment's generation changes. Every row is fetched
 * into the single buffer msg_, then packed by format_ into rows_, and valueBytes_ is grown. An
 * open cursor can be handed to a RowReader on another thread; its slices return through takeRows
 * while fed_ is set. Every public entry point first checks the owning thread through owner_.
 */
#include "store/Query.h"
#include "platform/Error.h"
#include "store/Blob.h"
#include "store/Cp1251.h"
#include "store/Params.h"

#include <ibase.h>

#include <algorithm>
#include <cstring>

namespace nirt::store {

Query::Query(Transaction& tr) : tr_(tr) {}

Query::~Query()
{
    closeCursor();
    // On a lost connection the statement goes through abandon before stmt_ is destroyed.
    if (tr_.database().lost())
        abandon(stmt_);
}

void Query::setSql(const QString& sql)
{
    owner_.check("Query::setSql");
    // The same text keeps the prepared statement. Any other text drops it, so the next open
    // prepares afresh.
    if (sql == sql_)
        return;
    close();
    sql_ = sql;
    if (tr_.database().lost())
        abandon(stmt_);
    stmt_.reset();
    outMeta_.reset();
}

void Query::close()
{
    owner_.check("Query::close");
    closeCursor();
    active_ = false;
    fed_ = false;
    rows_.clear();
    msg_.clear();
    // Releasing the buffer's capacity matters because bytesHeld counts it.
    msg_.shrink_to_fit();
    valueBytes_ = 0;
    cur_ = 0;
}

void Query::closeCursor() noexcept
{
    if (!cursor_)
        return;
    // A cursor whose attachment or transaction has gone cannot be closed; it is only let go.
    if (tr_.database().connected() && !tr_.database().lost() && preparedOn_ == tr_.database().generation()
        && tr_.active()) {
        Status st;
        cursor_->close(&st);
        if (!(st.get()->getState() & Firebird::IStatus::STATE_ERRORS)) {
            cursor_.release(); // close() freed it
            return;
        }
    }
    if (tr_.database().lost())
        abandon(cursor_);
    cursor_.reset();
}

void Query::prepare()
{
    Database& db = tr_.database();
    // A statement is reused only when it was prepared on the attachment that is connected now.
    if (stmt_ && db.connected() && preparedOn_ == db.generation())
        return;
    // A statement of an earlier attachment is dead: prepare it again on this one.
    stmt_.reset();
    outMeta_.reset();
    Status st;
    const QByteArray text = toCp1251(sql_);
    Firebird::ITransaction* tra = tr_.handle(); // attaches first when the connection is not open yet
    Firebird::IStatement* s = db.attachment()->prepare(&st, tra, static_cast<unsigned>(text.size()),
                                                       text.constData(), SQL_DIALECT_V6,
                                                       Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    tr_.database().check(st);
    stmt_.reset(s);
    preparedOn_ = db.generation();
    outMeta_.reset(stmt_->getOutputMetadata(&st));
    tr_.database().check(st);
    // The row format is rebuilt from the new output metadata; msg_ and packing depend on it.
    format_ = RowFormat(outMeta_.get(), db);
}

void Query::open(const QVariantList& params)
{
    // With zero first rows, fetchMore returns at once, and fetchAll then reads everything.
    openIncremental(params, 0);
    fetchAll();
}

void Query::openOne(const QVariantList& params)
{
    owner_.check("Query::openOne");
    close();
    prepare();
    Params in(stmt_.get(), tr_, params);
    Status st;
    // The single row is received straight into msg_ and packed from there.
    msg_.assign(format_.messageLength(), 0);
    stmt_->execute(&st, tr_.handle(), in.metadata(), in.data(), outMeta_.get(), msg_.data());
    cur_ = 0;
    active_ = true;
    // The server's word for a select that found nothing.
    if (const auto* e = st.get()->getErrors(); (st.get()->getState() & Firebird::IStatus::STATE_ERRORS) && e[0] == isc_arg_gds
        && e[1] == isc_stream_eof)
        return;
    tr_.database().check(st);
    format_.pack(msg_.data(), rows_, valueBytes_);
}

void Query::openIncremental(const QVariantList& params, int firstRows)
{
    owner_.check("Query::openIncremental");
    close();
    prepare();
    Params in(stmt_.get(), tr_, params);
    Status st;
    cursor_.reset(stmt_->openCursor(&st, tr_.handle(), in.metadata(), in.data(), outMeta_.get(), 0));
    tr_.database().check(st);
    msg_.assign(format_.messageLength(), 0);
    cur_ = 0;
    active_ = true;
    fetchMore(firstRows);
}

int Query::fetchMore(int maxRows)
{
    owner_.check("Query::fetchMore");
    if (!cursor_)
        return 0;
    // The cursor died with its transaction or attachment: what came so far is what there is.
    if (!tr_.active() || !tr_.database().connected() || preparedOn_ != tr_.database().generation()) {
        closeCursor();
        return 0;
    }
    Status st;
    int got = 0;
    // Each successful fetch overwrites msg_, so every row is packed before the next fetch.
    while (got < maxRows) {
        const int rc = cursor_->fetchNext(&st, msg_.data());
        if (rc != Firebird::IStatus::RESULT_OK) {
            if (rc == Firebird::IStatus::RESULT_ERROR) {
                // The cursor is dropped before the status is checked, so if the check throws the
                // broken cursor is not kept.
                cursor_.reset();
                tr_.database().check(st);
            }
            // At end of data, closing sets cursor_ to null, which is what fetching() and fetchAll
            // rely on.
            closeCursor();
            break;
        }
        format_.pack(msg_.data(), rows_, valueBytes_);
        ++got;
    }
    return got;
}

void Query::fetchAll()
{
    while (cursor_) // rows a reader fetches come by themselves
        fetchMore(4096);
}

void Query::next()
{
    // Fetching starts when the current row is the last one fetched. With 10 rows fetched and cur_
    // at 9, up to 1024 more are fetched; if none come, cur_ becomes 10, which is eof.
    if (cur_ + 1 >= recordCount() && fetching())
        fetchMore(1024);
    if (cur_ < recordCount())
        ++cur_;
}

std::unique_ptr<RowReader> Query::detachCursor()
{
    owner_.check("Query::detachCursor");
    if (!cursor_)
        return nullptr;
    // The cursor moves into the reader, leaving cursor_ null, so fetchMore here does nothing while
    // fed_ is true.
    auto reader = std::make_unique<RowReader>(tr_, std::move(cursor_), format_, preparedOn_);
    fed_ = true;
    return reader;
}

void Query::takeRows(RowSlice& slice)
{
    owner_.check("Query::takeRows");
    if (!fed_)
        return; // closed meanwhile: the rows belong to a list no longer shown
    // The slice's rows and memory are moved over, and the slice's own rows are left empty.
    rows_.take(slice.rows);
    valueBytes_ += slice.valueBytes;
    if (slice.last)
        fed_ = false;
}

QString Query::plan()
{
    owner_.check("Query::plan");
    prepare();
    Status st;
    // Passing false asks for the plain, non-detailed form of the plan.
    const char* text = stmt_->getPlan(&st, false);
    tr_.database().check(st);
    return text ? QString::fromUtf8(text).trimmed() : QString();
}

quint64 Query::execute(const QVariantList& params)
{
    owner_.check("Query::execute");
    close();
    prepare();
    Params in(stmt_.get(), tr_, params);
    Status st;
    // An output buffer is supplied when the statement has outputs (a RETURNING clause, for
    // example), but its values are discarded.
    std::vector<unsigned char> out(format_.messageLength());
    const bool result = format_.count() > 0;
    stmt_->execute(&st, tr_.handle(), in.metadata(), in.data(), result ? outMeta_.get() : nullptr,
                   result ? out.data() : nullptr);
    tr_.database().check(st);
    const quint64 changed = stmt_->getAffectedRecords(&st);
    tr_.database().check(st);
    return changed;
}

bool Query::locate(const QString& fieldName, const QString& value)
{
    const int c = fieldIndex(fieldName);
    if (c < 0)
        return false;
    int from = 0;
    for (;;) {
        const int r = find(c, value, from);
        if (r >= 0) {
            cur_ = r;
            return true;
        }
        // Rows fetched so far have been searched, so the next search starts at the first newly
        // fetched row.
        from = recordCount();
        // Ends when no more rows come, leaving cur_ where it was.
        if (fetchMore(4096) == 0)
            return false;
    }
}

int Query::find(int column, const QString& value, int from) const
{
    owner_.check("Query::find");
    // A varying text is compared as the bytes the value is stored as, where that is exact (the
    // value round-trips and is not empty, as a null reads): a list of a million rows is walked
    // without a text made of each.
    if (const QByteArray bytes = toCp1251(value);
        format_[column].type == SQL_VARYING && !value.isEmpty() && fromCp1251(bytes) == value) {
        for (int r = std::max(from, 0); r < recordCount(); ++r) {
            const unsigned char* p = valueAt(r, column);
            unsigned short len = 0;
            // A null value has no data, so it never matches here.
            if (p)
                std::memcpy(&len, p, sizeof len);
            if (p && len == bytes.size() && std::memcmp(p + sizeof len, bytes.constData(), len) == 0)
                return r;
        }
        return -1;
    }
    for (int r = std::max(from, 0); r < recordCount(); ++r)
        if (Field(this, r, column).asString() == value)
            return r;
    return -1;
}

Field Query::field(const QString& name) const
{
    const int c = fieldIndex(name);
    if (c < 0)
        throw nirt::Error(QStringLiteral("Поле '%1' не найдено.").arg(name));
    return Field(this, cur_, c);
}

QByteArray Query::readBlob(const ISC_QUAD& id) const
{
    owner_.check("Query::readBlob");
    return store::readBlob(tr_, id);
}

} // namespace nirt::store
