#pragma once
#include "store/Field.h"
#include "store/PackedRows.h"
#include "store/RowFormat.h"
#include "store/RowReader.h"
#include "store/Transaction.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

namespace nirt::store {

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
    // Runs the statement in one round trip and keeps the one row it yields: a select of at most
    // one row, a block or procedure with outputs, a statement with RETURNING. A select that
    // finds nothing yields no row.
    void openOne(const QVariantList& params = {});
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

    int fieldCount() const { return format_.count(); }
    QString fieldName(int column) const { return format_[column].name; }
    int fieldIndex(const QString& name) const { return format_.indexOf(name); }
    // Field of the current row; an unknown name raises an error.
    Field field(const QString& name) const;
    Field field(int row, int column) const { return Field(this, row, column); }
    Field operator[](const QString& name) const { return field(name); }

    // Reads a blob by its id in the query's transaction.
    QByteArray readBlob(const ISC_QUAD& id) const;

private:
    friend class Field;
    void prepare();
    void closeCursor() noexcept;
    // The value of a fetched row's column, as Field::data() describes it.
    const unsigned char* valueAt(int row, int column) const
    {
        return format_.valueAt(rows_.row(static_cast<size_t>(row)), column);
    }

    Transaction& tr_;
    QString sql_;
    FbRef<Firebird::IStatement> stmt_;
    unsigned preparedOn_ = 0; // the attachment generation stmt_ belongs to
    FbRef<Firebird::IMessageMetadata> outMeta_;
    RowFormat format_;
    FbRef<Firebird::IResultSet> cursor_;
    std::vector<unsigned char> msg_; // the one message every row is fetched into
    PackedRows rows_;
    quint64 valueBytes_ = 0;
    int cur_ = 0;
    bool active_ = false;
    bool fed_ = false; // a reader holds the cursor
    ThreadOwner owner_;
};

} // namespace nirt::store
