/*
 * Builds a statement's input message from a list of QVariants. Each value is first classified by
 * sentAs. The first pass describes every parameter's type and length to a metadata builder, so the
 * message layout fits the values actually passed. The second pass writes each value at the offsets
 * that layout gives. Texts and inlined byte arrays are encoded once, in the first pass, and kept
 * in texts, because their lengths size the fields and their bytes fill them. Larger byte arrays
 * are written as blobs in the transaction, and only their ids go into the message.
 */
#include "store/Params.h"
#include "platform/Error.h"
#include "store/Blob.h"
#include "store/Cp1251.h"
#include "store/FbValues.h"
#include "store/Transaction.h"

#include <algorithm>
#include <cstring>

namespace nirt::store {

namespace {

constexpr unsigned kWin1251 = 52; // the connection's character set
constexpr unsigned kOctets = 1;

// Byte arrays up to this many bytes in all go inside the message, which the server turns into
// the blob the statement expects: a blob of its own costs round trips to create and to close.
constexpr qsizetype kInlineBytes = 30000;

// What a value is sent as; a text for anything not listed.
enum class Sent { Integer, Double, Date, Timestamp, Blob, Bytes, Text };

// Classifies by the variant's stored type, not by what it could convert to. Float, QString and
// every other unlisted type go as text through toString, and a bool goes as the integer 0 or 1.
Sent sentAs(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool: return Sent::Integer;
    case QMetaType::Double: return Sent::Double;
    case QMetaType::QDate: return Sent::Date;
    case QMetaType::QDateTime: return Sent::Timestamp;
    case QMetaType::QByteArray: return Sent::Blob;
    default: return Sent::Text;
    }
}

// Each type number has 1 added, which marks the parameter as nullable, so the null flag written
// later is honoured.
void describe(Firebird::IMetadataBuilder* b, Firebird::CheckStatusWrapper* st, unsigned i, Sent sent,
              const QByteArray& text)
{
    switch (sent) {
    case Sent::Integer:
        b->setType(st, i, SQL_INT64 + 1);
        b->setLength(st, i, sizeof(ISC_INT64));
        b->setScale(st, i, 0);
        break;
    case Sent::Double:
        b->setType(st, i, SQL_DOUBLE + 1);
        b->setLength(st, i, sizeof(double));
        b->setScale(st, i, 0);
        break;
    case Sent::Date:
        b->setType(st, i, SQL_TYPE_DATE + 1);
        b->setLength(st, i, sizeof(ISC_DATE));
        break;
    case Sent::Timestamp:
        b->setType(st, i, SQL_TIMESTAMP + 1);
        b->setLength(st, i, sizeof(ISC_TIMESTAMP));
        break;
    case Sent::Blob:
        b->setType(st, i, SQL_BLOB + 1);
        b->setLength(st, i, sizeof(ISC_QUAD));
        break;
    case Sent::Bytes:
    case Sent::Text:
        b->setType(st, i, SQL_VARYING + 1);
        // The declared length is at least one byte, so a null or empty text still gets a field of
        // its own.
        b->setLength(st, i, static_cast<unsigned>(std::max<qsizetype>(text.size(), 1)));
        b->setCharSet(st, i, sent == Sent::Text ? kWin1251 : kOctets);
        break;
    }
}

template <class T> void put(unsigned char* p, const T& x) { std::memcpy(p, &x, sizeof x); }

} // namespace

Params::Params(Firebird::IStatement* stmt, Transaction& tr, const QVariantList& values)
{
    Database& db = tr.database();
    Status st;
    FbRef<Firebird::IMessageMetadata> in(stmt->getInputMetadata(&st));
    db.check(st);
    const unsigned n = in->getCount(&st);
    if (static_cast<unsigned>(values.size()) != n)
        throw nirt::Error(QStringLiteral("Число параметров запроса (%1) не совпадает с переданным (%2).")
                              .arg(n)
                              .arg(values.size()));
    if (n == 0)
        return;
    FbRef<Firebird::IMetadataBuilder> b(in->getBuilder(&st));
    db.check(st);
    std::vector<QByteArray> texts(n);
    std::vector<Sent> sent(n);
    // The inline budget is shared by all byte arrays, in order. With two arrays of 20000 bytes,
    // the first goes inline and leaves 10000, so the second is sent as a blob.
    qsizetype inlineLeft = kInlineBytes;
    for (unsigned i = 0; i < n; ++i) {
        const QVariant& v = values[static_cast<int>(i)];
        sent[i] = sentAs(v);
        if (!v.isNull() && sent[i] == Sent::Text)
            texts[i] = toCp1251(v.toString());
        // Only a non-null array is inlined. A null QByteArray stays Blob, and since it is null
        // only its null flag is set below.
        if (!v.isNull() && sent[i] == Sent::Blob && v.toByteArray().size() <= inlineLeft) {
            sent[i] = Sent::Bytes;
            texts[i] = v.toByteArray();
            inlineLeft -= texts[i].size();
        }
        describe(b.get(), &st, i, sent[i], texts[i]);
        db.check(st);
    }
    meta_.reset(b->getMetadata(&st));
    db.check(st);
    // The message length comes from the metadata just built, so it already includes every text's
    // declared length.
    buf_.assign(meta_->getMessageLength(&st), 0);
    for (unsigned i = 0; i < n; ++i) {
        const QVariant& v = values[static_cast<int>(i)];
        unsigned char* p = buf_.data() + meta_->getOffset(&st, i);
        // A null flag of -1 means null and 0 means a value; a null parameter's data bytes stay
        // zero.
        auto* nullFlag = reinterpret_cast<short*>(buf_.data() + meta_->getNullOffset(&st, i));
        *nullFlag = v.isNull() ? -1 : 0;
        if (v.isNull())
            continue;
        switch (sent[i]) {
        case Sent::Integer: put(p, static_cast<ISC_INT64>(v.toLongLong())); break;
        case Sent::Double: put(p, v.toDouble()); break;
        case Sent::Date: put(p, encodeDate(v.toDate())); break;
        case Sent::Timestamp: {
            const QDateTime dt = v.toDateTime();
            put(p, ISC_TIMESTAMP{encodeDate(dt.date()), encodeTime(dt.time())});
            break;
        }
        case Sent::Blob: put(p, writeBlob(tr, v.toByteArray())); break;
        case Sent::Bytes:
        case Sent::Text: {
            const QByteArray& t = texts[i];
            // A varying value is a two-byte length followed by its bytes, matching the length
            // declared for it in describe.
            put(p, static_cast<unsigned short>(t.size()));
            std::memcpy(p + sizeof(unsigned short), t.constData(), static_cast<size_t>(t.size()));
            break;
        }
        }
    }
    // Status from the offset lookups in the loop is checked once here, after the message is
    // filled.
    db.check(st);
}

} // namespace nirt::store
