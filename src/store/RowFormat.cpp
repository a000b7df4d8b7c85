/*
 * Builds a column list from a statement's output metadata, then packs each fetched message into a
 * compact row and finds one column's value in such a row again. The constructor records every
 * column's type, offsets and length, and builds a name index that ignores case. pack measures the
 * row first, so it appends the buffer once at its exact size, then fills it. pack and valueAt must
 * agree on one layout: the null bitmap first, then the non-null values in column order.
 */
#include "store/RowFormat.h"
#include "store/Cp1251.h"
#include "store/Database.h"

#include <cstring>

namespace nirt::store {

RowFormat::RowFormat(Firebird::IMessageMetadata* meta, Database& db)
{
    Status st;
    const unsigned n = meta->getCount(&st);
    db.check(st);
    for (unsigned i = 0; i < n; ++i) {
        Column c;
        const char* alias = meta->getAlias(&st, i);
        c.name = fromCp1251(alias, qstrlen(alias));
        // The low bit of the type is the nullable flag; masking it off lets SQL_VARYING match
        // whether or not the column allows nulls.
        c.type = meta->getType(&st, i) & ~1u;
        c.subType = meta->getSubType(&st, i);
        c.scale = meta->getScale(&st, i);
        c.length = meta->getLength(&st, i);
        c.offset = meta->getOffset(&st, i);
        c.nullOffset = meta->getNullOffset(&st, i);
        c.charSet = meta->getCharSet(&st, i);
        // The getters' status is checked once, after all of this column's calls.
        db.check(st);
        // QHash::insert replaces an existing key, so for two columns whose names differ only in
        // case, indexOf finds the later one.
        index_.insert(c.name.toUpper(), static_cast<int>(cols_.size()));
        cols_.push_back(c);
    }
    msgLength_ = meta->getMessageLength(&st);
    db.check(st);
    // One bit per column, rounded up: 9 columns need (9+7)/8 = 2 bytes.
    nullBytes_ = static_cast<unsigned>((cols_.size() + 7) / 8);
}

void RowFormat::pack(const unsigned char* m, PackedRows& rows, quint64& valueBytes) const
{
    // The first pass sizes the row: a VARCHAR holding 3 bytes takes 2+3 = 5, an INTEGER its length
    // of 4, a null value nothing.
    size_t size = nullBytes_;
    for (const Column& c : cols_) {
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
    // The bitmap starts clear; only null columns set their bit below.
    std::memset(row, 0, nullBytes_);
    unsigned char* v = row + nullBytes_;
    for (size_t i = 0; i < cols_.size(); ++i) {
        const Column& c = cols_[i];
        short flag;
        std::memcpy(&flag, m + c.nullOffset, sizeof flag);
        if (flag) {
            // Column i's bit is bit i%8 of byte i/8; column 10 sets bit 2 of byte 1.
            row[i >> 3] |= static_cast<unsigned char>(1u << (i & 7));
            continue;
        }
        size_t n = c.length;
        if (c.type == SQL_VARYING) {
            unsigned short len;
            std::memcpy(&len, m + c.offset, sizeof len);
            n = sizeof len + len;
        }
        // A varying value is copied with its 2-byte length prefix, so valueAt can hand back the
        // message's own layout.
        std::memcpy(v, m + c.offset, n);
        v += n;
    }
}

const unsigned char* RowFormat::valueAt(const unsigned char* p, int column) const
{
    auto isNull = [p](size_t i) { return (p[i >> 3] >> (i & 7)) & 1u; };
    if (isNull(static_cast<size_t>(column)))
        return nullptr;
    const unsigned char* v = p + nullBytes_;
    // The cost grows with the column index: each earlier non-null value is stepped over, a varying
    // one by reading its stored length.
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

} // namespace nirt::store
