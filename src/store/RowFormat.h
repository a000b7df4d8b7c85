#pragma once
#include "store/Fb.h"
#include "store/PackedRows.h"

#include <QHash>
#include <QString>
#include <QtGlobal>
#include <vector>

namespace nirt::store {

class Database;

// One column of a statement's result: its type as the server describes it and where the
// fetch message holds its value.
struct Column {
    QString name;
    unsigned type = 0; // without the nullable bit
    int subType = 0;
    int scale = 0;
    unsigned length = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
    unsigned charSet = 0;
};

// The columns of a result and how a fetched row keeps their values: a null bit per column, then
// the non-null values one after another, a varying text as its length and its bytes, anything
// else at its width. Rows so packed take what their values take, not the message's width.
class RowFormat {
public:
    RowFormat() = default;
    // The columns the statement's output metadata describes.
    RowFormat(Firebird::IMessageMetadata* meta, Database& db);

    const std::vector<Column>& columns() const { return cols_; }
    int count() const { return static_cast<int>(cols_.size()); }
    const Column& operator[](int column) const { return cols_[static_cast<size_t>(column)]; }
    // The column of that name (any case); -1 when none.
    int indexOf(const QString& name) const { return index_.value(name.toUpper(), -1); }
    unsigned messageLength() const { return msgLength_; }

    // Packs the fetch message as a new row of `rows`; `valueBytes` grows by what its values take
    // (a varying text: its length; a blob: its id).
    void pack(const unsigned char* msg, PackedRows& rows, quint64& valueBytes) const;
    // Where a packed row keeps the column's value, as the message would (a varying text: its
    // length, then the text); null for a null value.
    const unsigned char* valueAt(const unsigned char* row, int column) const;

private:
    std::vector<Column> cols_;
    QHash<QString, int> index_;
    unsigned msgLength_ = 0;
    unsigned nullBytes_ = 0;
};

} // namespace nirt::store
