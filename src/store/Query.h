#pragma once
#include "store/Transaction.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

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
    QVariant value() const;

private:
    const unsigned char* data() const;
    const Query* q_;
    int row_;
    int col_;
};

// A statement on the one transaction. open() fetches all rows at once; execute() runs a
// statement without result set and returns the number of rows it changed.
// Parameters are positional ("?"): QString, integers, double, QDate, QDateTime, QByteArray
// (a blob, bytes unchanged) or a null QVariant.
class Query {
public:
    explicit Query(Transaction& tr);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Transaction& transaction() const { return tr_; }
    void setSql(const QString& sql);
    const QString& sql() const { return sql_; }

    void open(const QVariantList& params = {});
    quint64 execute(const QVariantList& params = {});
    void close();
    bool active() const { return active_; }

    int recordCount() const { return static_cast<int>(rowCount_); }
    bool isEmpty() const { return rowCount_ == 0; }
    int recNo() const { return cur_; }
    bool eof() const { return cur_ >= recordCount(); }
    void first() { cur_ = 0; }
    void next()
    {
        if (cur_ < recordCount())
            ++cur_;
    }
    void moveTo(int row) { cur_ = row; }
    // Moves to the first row whose field equals the text; false (and no move) when none does.
    bool locate(const QString& fieldName, const QString& value);

    int fieldCount() const { return static_cast<int>(cols_.size()); }
    QString fieldName(int column) const { return cols_[column].name; }
    int fieldIndex(const QString& name) const { return index_.value(name.toUpper(), -1); }
    // Field of the current row; an unknown name raises an error.
    Field field(const QString& name) const;
    Field field(int row, int column) const { return Field(this, row, column); }
    Field operator[](const QString& name) const { return field(name); }

    // Reads a blob by its id in the query's transaction.
    QByteArray readBlob(const ISC_QUAD& id) const;

private:
    friend class Field;
    struct Column {
        QString name;
        unsigned type = 0;
        int subType = 0;
        int scale = 0;
        unsigned length = 0;
        unsigned offset = 0;
        unsigned nullOffset = 0;
        unsigned charSet = 0;
    };
    void prepare();
    void bind(const QVariantList& params, FbRef<Firebird::IMessageMetadata>& meta, std::vector<unsigned char>& buf);
    const unsigned char* row(int r) const { return rows_.data() + static_cast<size_t>(r) * msgLength_; }

    Transaction& tr_;
    QString sql_;
    FbRef<Firebird::IStatement> stmt_;
    unsigned preparedOn_ = 0; // the attachment generation stmt_ belongs to
    FbRef<Firebird::IMessageMetadata> outMeta_;
    std::vector<Column> cols_;
    QHash<QString, int> index_;
    unsigned msgLength_ = 0;
    std::vector<unsigned char> rows_;
    size_t rowCount_ = 0;
    int cur_ = 0;
    bool active_ = false;
};

} // namespace nirt::store
