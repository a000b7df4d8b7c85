#pragma once
#include "store/PackedRows.h"
#include "store/Transaction.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

namespace nirt::store {

class Query;
class RowReader;

// Rows a RowReader fetched, on their way to their query.
struct RowSlice {
    PackedRows rows;
    quint64 valueBytes = 0;
    bool last = false; // the cursor has given its last row
};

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

// A statement on the one transaction. open() fetches all rows at once; openIncremental()
// fetches the first rows and leaves the cursor open for fetchMore(), and next() fetches on
// when it reaches the last row fetched. execute() runs a statement without result set and
// returns the number of rows it changed.
// Rows keep only their values, packed; blobs stay ids until a field is read.
// Parameters are positional ("?"): QString, integers, double, QDate, QDateTime, QByteArray
// (a blob, bytes unchanged) or a null QVariant.
class Query {
public:
    explicit Query(Transaction& tr);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Transaction& transaction() const { return tr_; }
    // The thread that calls this owns the query from now on (ThreadOwner.h); its transaction
    // and attachment are adopted apart.
    void adoptThread() { owner_.adopt(); }
    // Ends the fetching of an incremental open: the rows fetched so far stay.
    void stopFetching() { closeCursor(); }
    void setSql(const QString& sql);
    const QString& sql() const { return sql_; }

    void open(const QVariantList& params = {});
    void openIncremental(const QVariantList& params, int firstRows);
    // More rows of an incremental open: at most maxRows; returns how many came.
    int fetchMore(int maxRows);
    void fetchAll();
    // The cursor is open and may hold more rows (here, or with the reader it was handed to).
    bool fetching() const { return cursor_ != nullptr || fed_; }
    // Hands the open cursor to a reader of its own, so that another thread fetches the rest while
    // this one reads the rows fetched so far; null when the last row is in. Until the reader's
    // last slice is taken, fetchMore() and next() fetch nothing here.
    std::unique_ptr<RowReader> detachCursor();
    // Adds rows the reader fetched.
    void takeRows(RowSlice& slice);
    quint64 execute(const QVariantList& params = {});
    void close();
    bool active() const { return active_; }
    // The server's plan of the statement.
    QString plan();

    // Rows fetched so far.
    int recordCount() const { return static_cast<int>(rows_.size()); }
    bool isEmpty() const { return rows_.size() == 0; }
    int recNo() const { return cur_; }
    bool eof() const { return cur_ >= recordCount(); }
    void first() { cur_ = 0; }
    void next();
    void moveTo(int row) { cur_ = row; }
    // Moves to the first row whose field equals the text, fetching the rest when needed;
    // false (and no move) when none does.
    bool locate(const QString& fieldName, const QString& value);
    // Row of the first fetched row whose field equals the text, from row `from` on; -1 when none.
    int find(int column, const QString& value, int from = 0) const;

    // Bytes the fetched values take (a varying text: its length; a blob: its id) and the
    // memory held for them.
    quint64 valueBytes() const { return valueBytes_; }
    quint64 bytesHeld() const { return rows_.bytesHeld() + msg_.capacity(); }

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
    friend class RowReader;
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
    void closeCursor() noexcept;
    void packRow() { packRowInto(cols_, nullBytes_, msg_.data(), rows_, valueBytes_); }
    static void packRowInto(const std::vector<Column>& cols, unsigned nullBytes, const unsigned char* msg,
                            PackedRows& rows, quint64& valueBytes);
    // The value of a fetched row's column, as data() describes it.
    const unsigned char* valueAt(int row, int column) const;

    Transaction& tr_;
    QString sql_;
    FbRef<Firebird::IStatement> stmt_;
    unsigned preparedOn_ = 0; // the attachment generation stmt_ belongs to
    FbRef<Firebird::IMessageMetadata> outMeta_;
    std::vector<Column> cols_;
    QHash<QString, int> index_;
    unsigned msgLength_ = 0;
    unsigned nullBytes_ = 0; // each packed row starts with one null bit per column
    FbRef<Firebird::IResultSet> cursor_;
    std::vector<unsigned char> msg_; // the one message every row is fetched into
    PackedRows rows_;
    quint64 valueBytes_ = 0;
    int cur_ = 0;
    bool active_ = false;
    bool fed_ = false; // a reader holds the cursor
    ThreadOwner owner_;
};

// An open cursor taken from its query: fetches the rest of the rows in slices, on the thread
// that owns the query's attachment now (a worker), while the query stays with its reader.
// The query's statement must outlive it.
class RowReader {
public:
    RowReader(Transaction& tr, FbRef<Firebird::IResultSet> cursor, const Query& q);
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // Rows until `maxRows` are in or `maxMs` have passed since the first; raises the server's
    // error, the rows before it lost.
    std::unique_ptr<RowSlice> fetch(int maxRows, int maxMs);
    bool done() const { return cursor_ == nullptr; }

private:
    void closeCursor() noexcept;
    Transaction& tr_;
    FbRef<Firebird::IResultSet> cursor_;
    std::vector<Query::Column> cols_;
    unsigned nullBytes_;
    unsigned preparedOn_;
    std::vector<unsigned char> msg_;
};

} // namespace nirt::store
