#include "store/Query.h"
#include "store/Cp1251.h"
#include "store/DbError.h"

#include <ibase.h>

#include <algorithm>
#include <cstring>

namespace nirt::store {

namespace {
const QDate kFbEpoch(1858, 11, 17);

QDate decodeDate(ISC_DATE d) { return kFbEpoch.addDays(d); }
QTime decodeTime(ISC_TIME t) { return QTime::fromMSecsSinceStartOfDay(static_cast<int>(t / 10)); }
ISC_DATE encodeDate(const QDate& d) { return static_cast<ISC_DATE>(kFbEpoch.daysTo(d)); }
ISC_TIME encodeTime(const QTime& t) { return static_cast<ISC_TIME>(t.msecsSinceStartOfDay()) * 10; }

// The stored integer of a SHORT, LONG or INT64 column, before its scale is applied.
qint64 rawInteger(unsigned type, const unsigned char* p)
{
    if (type == SQL_SHORT) {
        qint16 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    if (type == SQL_LONG) {
        qint32 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    qint64 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

qint64 scaled(qint64 v, int scale)
{
    for (int i = 0; i < -scale; ++i)
        v /= 10;
    return v;
}
} // namespace

Query::Query(Transaction& tr) : tr_(tr) {}

Query::~Query()
{
    closeCursor();
    if (tr_.database().lost())
        abandon(stmt_);
}

void Query::setSql(const QString& sql)
{
    owner_.check("Query::setSql");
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
    cols_.clear();
    index_.clear();
    const unsigned n = outMeta_->getCount(&st);
    for (unsigned i = 0; i < n; ++i) {
        Column c;
        const char* alias = outMeta_->getAlias(&st, i);
        c.name = fromCp1251(alias, qstrlen(alias));
        c.type = outMeta_->getType(&st, i) & ~1u;
        c.subType = outMeta_->getSubType(&st, i);
        c.scale = outMeta_->getScale(&st, i);
        c.length = outMeta_->getLength(&st, i);
        c.offset = outMeta_->getOffset(&st, i);
        c.nullOffset = outMeta_->getNullOffset(&st, i);
        c.charSet = outMeta_->getCharSet(&st, i);
        tr_.database().check(st);
        index_.insert(c.name.toUpper(), static_cast<int>(cols_.size()));
        cols_.push_back(c);
    }
    msgLength_ = outMeta_->getMessageLength(&st);
    tr_.database().check(st);
    nullBytes_ = static_cast<unsigned>((cols_.size() + 7) / 8);
}

void Query::bind(const QVariantList& params, FbRef<Firebird::IMessageMetadata>& meta, std::vector<unsigned char>& buf)
{
    Status st;
    FbRef<Firebird::IMessageMetadata> in(stmt_->getInputMetadata(&st));
    tr_.database().check(st);
    const unsigned n = in->getCount(&st);
    if (static_cast<unsigned>(params.size()) != n)
        throw nirt::Error(QStringLiteral("Число параметров запроса (%1) не совпадает с переданным (%2).")
                              .arg(n)
                              .arg(params.size()));
    if (n == 0)
        return;
    FbRef<Firebird::IMetadataBuilder> b(in->getBuilder(&st));
    tr_.database().check(st);
    std::vector<QByteArray> texts(n);
    for (unsigned i = 0; i < n; ++i) {
        const QVariant& v = params[static_cast<int>(i)];
        switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Bool:
            b->setType(&st, i, SQL_INT64 + 1);
            b->setLength(&st, i, sizeof(ISC_INT64));
            b->setScale(&st, i, 0);
            break;
        case QMetaType::Double:
            b->setType(&st, i, SQL_DOUBLE + 1);
            b->setLength(&st, i, sizeof(double));
            b->setScale(&st, i, 0);
            break;
        case QMetaType::QDate:
            b->setType(&st, i, SQL_TYPE_DATE + 1);
            b->setLength(&st, i, sizeof(ISC_DATE));
            break;
        case QMetaType::QDateTime:
            b->setType(&st, i, SQL_TIMESTAMP + 1);
            b->setLength(&st, i, sizeof(ISC_TIMESTAMP));
            break;
        case QMetaType::QByteArray:
            b->setType(&st, i, SQL_BLOB + 1);
            b->setLength(&st, i, sizeof(ISC_QUAD));
            break;
        default:
            texts[i] = v.isNull() ? QByteArray() : toCp1251(v.toString());
            b->setType(&st, i, SQL_VARYING + 1);
            b->setLength(&st, i, static_cast<unsigned>(std::max<qsizetype>(texts[i].size(), 1)));
            b->setCharSet(&st, i, 52); // WIN1251, the connection character set
            break;
        }
        tr_.database().check(st);
    }
    meta.reset(b->getMetadata(&st));
    tr_.database().check(st);
    buf.assign(meta->getMessageLength(&st), 0);
    for (unsigned i = 0; i < n; ++i) {
        const QVariant& v = params[static_cast<int>(i)];
        unsigned char* p = buf.data() + meta->getOffset(&st, i);
        auto* nullFlag = reinterpret_cast<short*>(buf.data() + meta->getNullOffset(&st, i));
        *nullFlag = v.isNull() ? -1 : 0;
        if (v.isNull())
            continue;
        switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Bool: {
            const ISC_INT64 x = v.toLongLong();
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case QMetaType::Double: {
            const double x = v.toDouble();
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case QMetaType::QDate: {
            const ISC_DATE x = encodeDate(v.toDate());
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case QMetaType::QDateTime: {
            const QDateTime dt = v.toDateTime();
            ISC_TIMESTAMP x{encodeDate(dt.date()), encodeTime(dt.time())};
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = v.toByteArray();
            ISC_QUAD id{};
            FbRef<Firebird::IBlob> blob(tr_.database().attachment()->createBlob(&st, tr_.handle(), &id, 0, nullptr));
            tr_.database().check(st);
            constexpr qsizetype kSegment = 32768;
            for (qsizetype off = 0; off < bytes.size(); off += kSegment) {
                const auto len = static_cast<unsigned>(std::min(kSegment, bytes.size() - off));
                blob->putSegment(&st, len, bytes.constData() + off);
                tr_.database().check(st);
            }
            blob->close(&st);
            tr_.database().check(st);
            blob.release(); // close() freed it
            std::memcpy(p, &id, sizeof id);
            break;
        }
        default: {
            const QByteArray& t = texts[i];
            const auto len = static_cast<unsigned short>(t.size());
            std::memcpy(p, &len, sizeof len);
            std::memcpy(p + sizeof len, t.constData(), static_cast<size_t>(t.size()));
            break;
        }
        }
    }
    tr_.database().check(st);
}

void Query::open(const QVariantList& params)
{
    openIncremental(params, 0);
    fetchAll();
}

void Query::openIncremental(const QVariantList& params, int firstRows)
{
    owner_.check("Query::openIncremental");
    close();
    prepare();
    FbRef<Firebird::IMessageMetadata> inMeta;
    std::vector<unsigned char> inBuf;
    bind(params, inMeta, inBuf);
    Status st;
    cursor_.reset(stmt_->openCursor(&st, tr_.handle(), inMeta.get(), inBuf.empty() ? nullptr : inBuf.data(),
                                    outMeta_.get(), 0));
    tr_.database().check(st);
    msg_.assign(msgLength_, 0);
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
    while (got < maxRows) {
        const int rc = cursor_->fetchNext(&st, msg_.data());
        if (rc != Firebird::IStatus::RESULT_OK) {
            if (rc == Firebird::IStatus::RESULT_ERROR) {
                cursor_.reset();
                tr_.database().check(st);
            }
            closeCursor();
            break;
        }
        packRow();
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
    if (cur_ + 1 >= recordCount() && fetching())
        fetchMore(1024);
    if (cur_ < recordCount())
        ++cur_;
}

// A row keeps a null bit per column and the non-null values one after another: a varying
// text as its length and its bytes, anything else at its width.
void Query::packRowInto(const std::vector<Column>& cols, unsigned nullBytes, const unsigned char* m,
                        PackedRows& rows, quint64& valueBytes)
{
    size_t size = nullBytes;
    for (const Column& c : cols) {
        short flag;
        std::memcpy(&flag, m + c.nullOffset, sizeof flag);
        if (flag)
            continue;
        if (c.type == SQL_VARYING) {
            unsigned short len;
            std::memcpy(&len, m + c.offset, sizeof len);
            size += sizeof len + len;
            valueBytes += len;
        } else {
            size += c.length;
            valueBytes += c.length;
        }
    }
    unsigned char* row = rows.append(size);
    std::memset(row, 0, nullBytes);
    unsigned char* v = row + nullBytes;
    for (size_t i = 0; i < cols.size(); ++i) {
        const Column& c = cols[i];
        short flag;
        std::memcpy(&flag, m + c.nullOffset, sizeof flag);
        if (flag) {
            row[i >> 3] |= static_cast<unsigned char>(1u << (i & 7));
            continue;
        }
        size_t n = c.length;
        if (c.type == SQL_VARYING) {
            unsigned short len;
            std::memcpy(&len, m + c.offset, sizeof len);
            n = sizeof len + len;
        }
        std::memcpy(v, m + c.offset, n);
        v += n;
    }
}

std::unique_ptr<RowReader> Query::detachCursor()
{
    owner_.check("Query::detachCursor");
    if (!cursor_)
        return nullptr;
    auto reader = std::make_unique<RowReader>(tr_, std::move(cursor_), *this);
    fed_ = true;
    return reader;
}

void Query::takeRows(RowSlice& slice)
{
    owner_.check("Query::takeRows");
    if (!fed_)
        return; // closed meanwhile: the rows belong to a list no longer shown
    rows_.take(slice.rows);
    valueBytes_ += slice.valueBytes;
    if (slice.last)
        fed_ = false;
}

RowReader::RowReader(Transaction& tr, FbRef<Firebird::IResultSet> cursor, const Query& q)
    : tr_(tr), cursor_(std::move(cursor)), cols_(q.cols_), nullBytes_(q.nullBytes_), preparedOn_(q.preparedOn_),
      msg_(q.msgLength_, 0)
{
}

RowReader::~RowReader() { closeCursor(); }

void RowReader::closeCursor() noexcept
{
    if (!cursor_)
        return;
    Database& db = tr_.database();
    if (db.connected() && !db.lost() && preparedOn_ == db.generation() && tr_.active()) {
        Status st;
        cursor_->close(&st);
        if (!(st.get()->getState() & Firebird::IStatus::STATE_ERRORS)) {
            cursor_.release(); // close() freed it
            return;
        }
    }
    if (db.lost())
        abandon(cursor_);
    cursor_.reset();
}

std::unique_ptr<RowSlice> RowReader::fetch(int maxRows, int maxMs)
{
    auto slice = std::make_unique<RowSlice>();
    if (!cursor_ || !tr_.active() || !tr_.database().connected() || preparedOn_ != tr_.database().generation()) {
        closeCursor();
        slice->last = true;
        return slice;
    }
    const long long until = steadyClockMs() + maxMs;
    Status st;
    for (int got = 0; got < maxRows && (got == 0 || steadyClockMs() < until); ++got) {
        const int rc = cursor_->fetchNext(&st, msg_.data());
        if (rc != Firebird::IStatus::RESULT_OK) {
            if (rc == Firebird::IStatus::RESULT_ERROR) {
                try {
                    tr_.database().check(st);
                } catch (...) {
                    // A cursor of a dead attachment is let go with it: the client library frees both at its end.
                    if (tr_.database().lost())
                        abandon(cursor_);
                    cursor_.reset();
                    throw;
                }
            }
            closeCursor();
            break;
        }
        Query::packRowInto(cols_, nullBytes_, msg_.data(), slice->rows, slice->valueBytes);
    }
    slice->last = cursor_ == nullptr;
    return slice;
}

const unsigned char* Query::valueAt(int row, int column) const
{
    const unsigned char* p = rows_.row(static_cast<size_t>(row));
    auto isNull = [p](size_t i) { return (p[i >> 3] >> (i & 7)) & 1u; };
    if (isNull(static_cast<size_t>(column)))
        return nullptr;
    const unsigned char* v = p + nullBytes_;
    for (size_t i = 0; i < static_cast<size_t>(column); ++i) {
        if (isNull(i))
            continue;
        const Column& c = cols_[i];
        if (c.type == SQL_VARYING) {
            unsigned short len;
            std::memcpy(&len, v, sizeof len);
            v += sizeof len + len;
        } else {
            v += c.length;
        }
    }
    return v;
}

QString Query::plan()
{
    owner_.check("Query::plan");
    prepare();
    Status st;
    const char* text = stmt_->getPlan(&st, false);
    tr_.database().check(st);
    return text ? QString::fromUtf8(text).trimmed() : QString();
}

quint64 Query::execute(const QVariantList& params)
{
    owner_.check("Query::execute");
    close();
    prepare();
    FbRef<Firebird::IMessageMetadata> inMeta;
    std::vector<unsigned char> inBuf;
    bind(params, inMeta, inBuf);
    Status st;
    std::vector<unsigned char> out(msgLength_);
    stmt_->execute(&st, tr_.handle(), inMeta.get(), inBuf.empty() ? nullptr : inBuf.data(),
                   cols_.empty() ? nullptr : outMeta_.get(), cols_.empty() ? nullptr : out.data());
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
        from = recordCount();
        if (fetchMore(4096) == 0)
            return false;
    }
}

int Query::find(int column, const QString& value, int from) const
{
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
    Status st;
    QByteArray out;
    FbRef<Firebird::IBlob> blob(tr_.database().attachment()->openBlob(&st, tr_.handle(), const_cast<ISC_QUAD*>(&id), 0, nullptr));
    tr_.database().check(st);
    char buf[32768];
    for (;;) {
        unsigned got = 0;
        const int rc = blob->getSegment(&st, sizeof buf, buf, &got);
        if (rc == Firebird::IStatus::RESULT_OK || rc == Firebird::IStatus::RESULT_SEGMENT)
            out.append(buf, got);
        else
            break;
    }
    tr_.database().check(st);
    blob->close(&st);
    tr_.database().check(st);
    blob.release();
    return out;
}

// --- Field -----------------------------------------------------------------

const unsigned char* Field::data() const
{
    q_->owner_.check("Field::data");
    if (row_ < 0 || row_ >= q_->recordCount())
        throw nirt::Error(QStringLiteral("Нет текущей записи."));
    return q_->valueAt(row_, col_);
}

bool Field::isNull() const { return data() == nullptr; }

bool Field::isBlob() const { return q_->cols_[col_].type == SQL_BLOB; }

QString Field::name() const { return q_->cols_[col_].name; }

QByteArray Field::asBytes() const
{
    if (isNull())
        return {};
    const auto& c = q_->cols_[col_];
    const unsigned char* p = data();
    switch (c.type) {
    case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        return q_->readBlob(id);
    }
    case SQL_VARYING: {
        unsigned short len;
        std::memcpy(&len, p, sizeof len);
        return QByteArray(reinterpret_cast<const char*>(p + sizeof len), len);
    }
    case SQL_TEXT:
        return QByteArray(reinterpret_cast<const char*>(p), c.length);
    default:
        return asString().toUtf8();
    }
}

QByteArray Field::blobId() const
{
    if (!isBlob() || isNull())
        return {};
    return QByteArray(reinterpret_cast<const char*>(data()), sizeof(ISC_QUAD));
}

QString Field::asString() const
{
    if (isNull())
        return {};
    const auto& c = q_->cols_[col_];
    const unsigned char* p = data();
    switch (c.type) {
    case SQL_VARYING: {
        unsigned short len;
        std::memcpy(&len, p, sizeof len);
        return fromCp1251(reinterpret_cast<const char*>(p + sizeof len), len);
    }
    case SQL_TEXT: {
        qsizetype len = c.length;
        while (len > 0 && p[len - 1] == ' ')
            --len; // fixed-width columns come padded with blanks
        return fromCp1251(reinterpret_cast<const char*>(p), len);
    }
    case SQL_BLOB:
        return fromCp1251(asBytes());
    case SQL_TIMESTAMP:
        return asDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    case SQL_TYPE_DATE:
        return asDate().toString(QStringLiteral("dd.MM.yyyy"));
    case SQL_TYPE_TIME: {
        ISC_TIME t;
        std::memcpy(&t, p, sizeof t);
        return decodeTime(t).toString(QStringLiteral("HH:mm:ss"));
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return QString::number(asDouble());
    case SQL_BOOLEAN:
        return *p ? QStringLiteral("True") : QStringLiteral("False");
    default:
        if (c.scale < 0)
            return QString::number(asDouble(), 'f', -c.scale);
        return QString::number(asInt64());
    }
}

qint64 Field::asInt64() const
{
    if (isNull())
        return 0;
    const auto& c = q_->cols_[col_];
    const unsigned char* p = data();
    switch (c.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: return scaled(rawInteger(c.type, p), c.scale);
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return static_cast<qint64>(asDouble());
    case SQL_BOOLEAN: return *p ? 1 : 0;
    default: {
        bool ok = false;
        const qint64 v = asString().trimmed().toLongLong(&ok);
        if (!ok)
            throw nirt::Error(QStringLiteral("'%1' is not a valid integer value").arg(asString()));
        return v;
    }
    }
}

double Field::asDouble() const
{
    if (isNull())
        return 0;
    const auto& c = q_->cols_[col_];
    const unsigned char* p = data();
    switch (c.type) {
    case SQL_FLOAT: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        double d = static_cast<double>(rawInteger(c.type, p));
        for (int i = 0; i < -c.scale; ++i)
            d /= 10;
        return d;
    }
    default:
        return asString().toDouble();
    }
}

QDateTime Field::asDateTime() const
{
    if (isNull())
        return {};
    const auto& c = q_->cols_[col_];
    const unsigned char* p = data();
    switch (c.type) {
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, p, sizeof ts);
        return QDateTime(decodeDate(ts.timestamp_date), decodeTime(ts.timestamp_time));
    }
    case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, p, sizeof d);
        return QDateTime(decodeDate(d), QTime(0, 0));
    }
    default:
        return QDateTime::fromString(asString(), QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    }
}

QDate Field::asDate() const { return asDateTime().date(); }

QVariant Field::value() const
{
    if (isNull())
        return {};
    const auto& c = q_->cols_[col_];
    switch (c.type) {
    case SQL_TIMESTAMP: return asDateTime();
    case SQL_TYPE_DATE: return asDate();
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: return c.scale < 0 ? QVariant(asDouble()) : QVariant(asInt64());
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return asDouble();
    case SQL_BLOB: return c.subType == 1 ? QVariant(asString()) : QVariant(asBytes());
    default: return asString();
    }
}

} // namespace nirt::store
