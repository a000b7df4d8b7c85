#pragma once
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <vector>

namespace nirt::store {

class Query;

// A field of a record set: its name, the label the user sees, whether it must be filled,
// and the type its text is read as.
struct FieldDef {
    QString name;
    QString displayLabel;
    bool required = false;
    QMetaType::Type type = QMetaType::QString;
};

// Records held in memory with a current position and cached changes: edits are kept until
// the caller has applied them to the database (with statements of its own) and clears them.
// Moving, appending or inserting while a record is being edited posts it first.
class RecordSet {
public:
    enum class State { Browse, Edit, Insert };
    enum class UpdateStatus { Unmodified, Modified, Inserted, Deleted };

    struct Change {
        UpdateStatus status;
        QVariantList values;    // as posted (for a deleted record: as it was last)
        QVariantList oldValues; // as loaded or last cleared; empty for an inserted record
    };

    // Fields: the display label is the name unless one is given.
    void addField(const QString& name, const QString& displayLabel = {}, bool required = false,
                  QMetaType::Type type = QMetaType::QString);
    int fieldCount() const { return static_cast<int>(fields_.size()); }
    const FieldDef& fieldDef(int index) const { return fields_.at(index); }
    FieldDef& fieldDef(const QString& name);
    // -1 when there is no such field; names compare without regard to case.
    int fieldIndex(const QString& name) const;

    // Replaces the records by all rows of an open query. Fields not yet defined are taken
    // from the query's columns, typed by their first non-null value; defined fields take the
    // column of the same name, or stay null. Clears the cached changes; the first record is current.
    void load(const Query& q);
    void clear();

    int recordCount() const { return static_cast<int>(records_.size()); }
    bool isEmpty() const { return records_.empty(); }
    int recNo() const { return cur_; } // -1 when empty
    bool bof() const { return bof_; }
    bool eof() const { return eof_; }
    void first();
    void last();
    void next();
    void prior();
    void moveTo(int index);

    // The current record (while editing or inserting: its new values).
    QVariant value(int index) const;
    QVariant value(const QString& name) const { return value(checkedIndex(name)); }
    // A value as text: empty for null; dates as dd.MM.yyyy, timestamps as dd.MM.yyyy HH:mm:ss.
    QString text(int index) const;
    QString text(const QString& name) const { return text(checkedIndex(name)); }
    bool isNull(const QString& name) const { return value(name).isNull(); }
    // Only while editing or inserting.
    void setValue(int index, const QVariant& v);
    void setValue(const QString& name, const QVariant& v) { setValue(checkedIndex(name), v); }
    // Converts the text to the field's type; an empty text of a number or date field is null,
    // a text that does not convert raises.
    void setText(int index, const QString& text);
    void setText(const QString& name, const QString& text) { setText(checkedIndex(name), text); }

    State state() const { return state_; }
    void append(); // an empty record after the last one
    void insert(); // an empty record before the current one
    void edit();
    void post();
    void cancel();
    void remove(); // the current record; the next one (or the new last one) becomes current

    UpdateStatus updateStatus() const; // of the current record
    bool hasChanges() const;
    // Deleted records first, then inserted and modified ones in their order.
    QList<Change> changes() const;
    // The changes were applied: they are forgotten and the present values become the old ones.
    void commitChanges();
    // The changes are undone: inserted records go, deleted ones come back, values are restored.
    void cancelChanges();

private:
    struct Record {
        QVariantList values;
        QVariantList original;
        UpdateStatus status = UpdateStatus::Unmodified;
    };
    int checkedIndex(const QString& name) const;
    void checkBrowse();
    void startInsert(int at);
    void requireEditing() const;
    void setCurrent(int index);

    std::vector<FieldDef> fields_;
    std::vector<Record> records_;
    std::vector<Record> deleted_;
    int cur_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    State state_ = State::Browse;
    QVariantList buffer_; // new values while editing or inserting
};

} // namespace nirt::store
