#pragma once
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>

namespace nirt::store {

class Query;

// One value of a fetched row. Blobs are read from the server when asked for, not when fetched.
class Field {
public:
    Field(const Query* q, int row, int column) : q_(q), row_(row), col_(column) {}

    bool isNull() const;
    bool isBlob() const;
    QString name() const;
    // Text of the value; blobs of text are decoded, other blobs are read as Windows-1251 too.
    QString asString() const;
    qint64 asInt64() const;
    int asInt() const { return static_cast<int>(asInt64()); }
    double asDouble() const;
    QDateTime asDateTime() const;
    QDate asDate() const;
    // Raw bytes: blob contents or the column's bytes, never converted.
    QByteArray asBytes() const;
    // A blob's id, without reading it; empty for a null value. A column rewritten gets a new
    // blob and so a new id; while the transaction that read an id is active, the old blob is not
    // collected and its id not reused, so an unchanged id means unchanged contents.
    QByteArray blobId() const;
    QVariant value() const;

private:
    // The value's bytes as the message holds them (a varying text: its length, then the text);
    // null for a null value.
    const unsigned char* data() const;
    const Query* q_;
    int row_;
    int col_;
};

} // namespace nirt::store
