/*
 * Reads one cell of a query's fetched rows and converts it by the column's server type. data()
 * checks the owning thread and the row, then points into the query's stored message, null for SQL
 * NULL; each accessor returns an empty or zero value for null, handles the direct types itself and
 * falls back to asString() for the rest.
 */
#include "store/Field.h"
#include "platform/Error.h"
#include "store/Cp1251.h"
#include "store/FbValues.h"
#include "store/Query.h"

#include <cstring>

namespace nirt::store {

const unsigned char* Field::data() const
{
    q_->owner_.check("Field::data");
    // A row outside 0 to recordCount()-1, which includes every row of an empty result, throws
    // instead of reading past the stored rows.
    if (row_ < 0 || row_ >= q_->recordCount())
        throw nirt::Error(QStringLiteral("Нет текущей записи."));
    return q_->valueAt(row_, col_);
}

bool Field::isNull() const { return data() == nullptr; }

bool Field::isBlob() const { return q_->format_[col_].type == SQL_BLOB; }

QString Field::name() const { return q_->format_[col_].name; }

QByteArray Field::asBytes() const
{
    if (isNull())
        return {};
    const Column& c = q_->format_[col_];
    const unsigned char* p = data();
    switch (c.type) {
    case SQL_BLOB: {
        ISC_QUAD id;
        // The message holds only the blob id; the contents are read through the query on each
        // call.
        std::memcpy(&id, p, sizeof id);
        return q_->readBlob(id);
    }
    case SQL_VARYING: {
        // A varying text starts with its unsigned 16-bit length, and only that many bytes after it
        // are returned.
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
    const Column& c = q_->format_[col_];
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
        // With a negative scale the value prints with exactly that many decimals: stored 12345 at
        // scale -2 gives "123.45".
        if (c.scale < 0)
            return QString::number(asDouble(), 'f', -c.scale);
        return QString::number(asInt64());
    }
}

qint64 Field::asInt64() const
{
    if (isNull())
        return 0;
    const Column& c = q_->format_[col_];
    const unsigned char* p = data();
    switch (c.type) {
    case SQL_SHORT:
    case SQL_LONG:
    // The fraction of a scaled integer is dropped, not rounded: 12345 at scale -2 returns 123.
    case SQL_INT64: return scaledInteger(rawInteger(c.type, p), c.scale);
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return static_cast<qint64>(asDouble());
    case SQL_BOOLEAN: return *p ? 1 : 0;
    default: {
        bool ok = false;
        // Text parses after trimming, so surrounding blanks are allowed; anything else that is not
        // a whole number throws.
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
    const Column& c = q_->format_[col_];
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
    case SQL_INT64: return scaledDouble(rawInteger(c.type, p), c.scale);
    default:
        // Text that does not parse gives 0 without an error, unlike asInt64.
        return asString().toDouble();
    }
}

QDateTime Field::asDateTime() const
{
    if (isNull())
        return {};
    const Column& c = q_->format_[col_];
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
        // Other types parse with the same pattern asString writes for timestamps; text in any
        // other form gives an invalid QDateTime.
        return QDateTime::fromString(asString(), QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    }
}

QDate Field::asDate() const { return asDateTime().date(); }

QVariant Field::value() const
{
    if (isNull())
        return {};
    const Column& c = q_->format_[col_];
    switch (c.type) {
    case SQL_TIMESTAMP: return asDateTime();
    case SQL_TYPE_DATE: return asDate();
    case SQL_SHORT:
    case SQL_LONG:
    // A negative scale yields a double so the fraction survives; scale zero or above stays an
    // integer.
    case SQL_INT64: return c.scale < 0 ? QVariant(asDouble()) : QVariant(asInt64());
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return asDouble();
    // Sub-type 1 marks a text blob, decoded from Windows-1251; any other blob stays raw bytes.
    case SQL_BLOB: return c.subType == 1 ? QVariant(asString()) : QVariant(asBytes());
    default: return asString();
    }
}

} // namespace nirt::store
