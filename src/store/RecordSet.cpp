/*
 * Keeps records in memory as values plus originals, with a change status for each record and a
 * separate list of deleted records. Editing copies the current record's values into buffer_. post
 * writes the buffer back and marks the record Modified; an inserted record is placed in records_
 * at once and removed again by cancel. Navigation and append/insert call checkBrowse, so a pending
 * edit is posted before the move. changes hands the cached changes to the caller; commitChanges or
 * cancelChanges then forgets or undoes them.
 */
#include "store/RecordSet.h"
#include "platform/Error.h"
#include "store/Query.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>

namespace nirt::store {

namespace {
const QString kDate = QStringLiteral("dd.MM.yyyy");
const QString kDateTime = QStringLiteral("dd.MM.yyyy HH:mm:ss");

QVariantList nulls(int count) { return QVariantList(count); }

QVariant converted(const FieldDef& f, const QString& text)
{
    // Text fields keep the text exactly, spaces included; every other type is trimmed first, and
    // an empty result means null.
    if (f.type == QMetaType::QString)
        return text;
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    bool ok = false;
    QVariant v;
    switch (f.type) {
    case QMetaType::Int:
    // Int fields also get a qlonglong value.
    case QMetaType::LongLong: v = t.toLongLong(&ok); break;
    // A comma is read as a decimal point, so "3,5" gives 3.5.
    case QMetaType::Double: v = QString(t).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok); break;
    case QMetaType::QDate: {
        const QDate d = QDate::fromString(t, kDate);
        ok = d.isValid();
        v = d;
        break;
    }
    case QMetaType::QDateTime: {
        QDateTime d = QDateTime::fromString(t, kDateTime);
        if (!d.isValid())
            d = QDateTime(QDate::fromString(t, kDate), QTime(0, 0));
        ok = d.isValid();
        v = d;
        break;
    }
    // Other types use QVariant's own conversion from the text.
    default: v = text; ok = v.convert(QMetaType(f.type));
    }
    if (!ok)
        throw Error(QStringLiteral("'%1' не является допустимым значением поля '%2'.").arg(text, f.displayLabel));
    return v;
}
} // namespace

void RecordSet::addField(const QString& name, const QString& displayLabel, bool required, QMetaType::Type type)
{
    fields_.push_back({name, displayLabel.isEmpty() ? name : displayLabel, required, type});
    for (auto& r : records_) {
        // Inserted records keep an empty original, which is why only the others grow one.
        r.values.append(QVariant());
        if (r.status != UpdateStatus::Inserted)
            r.original.append(QVariant());
    }
    for (auto& r : deleted_) {
        r.values.append(QVariant());
        r.original.append(QVariant());
    }
    if (state_ != State::Browse)
        buffer_.append(QVariant());
}

int RecordSet::fieldIndex(const QString& name) const
{
    for (int i = 0; i < fieldCount(); ++i)
        if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int RecordSet::checkedIndex(const QString& name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Поле '%1' не найдено.").arg(name));
    return i;
}

FieldDef& RecordSet::fieldDef(const QString& name) { return fields_[checkedIndex(name)]; }

void RecordSet::clear()
{
    records_.clear();
    deleted_.clear();
    buffer_.clear();
    state_ = State::Browse;
    // With no records, this sets cur_ to -1 and both bof and eof.
    setCurrent(-1);
}

void RecordSet::load(const Query& q)
{
    clear();
    if (fields_.empty()) {
        for (int c = 0; c < q.fieldCount(); ++c) {
            QMetaType::Type type = QMetaType::QString;
            // A column that is null in every row stays a QString field.
            for (int r = 0; r < q.recordCount(); ++r) {
                const QVariant v = q.field(r, c).value();
                if (!v.isNull()) {
                    type = static_cast<QMetaType::Type>(v.metaType().id());
                    break;
                }
            }
            fields_.push_back({q.fieldName(c), q.fieldName(c), false, type});
        }
    }
    std::vector<int> columns;
    for (const auto& f : fields_)
        columns.push_back(q.fieldIndex(f.name));
    for (int r = 0; r < q.recordCount(); ++r) {
        Record rec;
        for (const int c : columns)
            rec.values.append(c < 0 ? QVariant() : q.field(r, c).value());
        rec.original = rec.values;
        records_.push_back(std::move(rec));
    }
    first();
}

void RecordSet::setCurrent(int index)
{
    // Out-of-range indexes are clamped: 5 with three records gives 2, and -1 gives 0. bof and eof
    // are true only when the set is empty.
    cur_ = records_.empty() ? -1 : std::clamp(index, 0, recordCount() - 1);
    bof_ = eof_ = records_.empty();
}

void RecordSet::first()
{
    checkBrowse();
    setCurrent(0);
    bof_ = true;
}

void RecordSet::last()
{
    checkBrowse();
    setCurrent(recordCount() - 1);
    eof_ = true;
}

void RecordSet::next()
{
    checkBrowse();
    // Any move leaves the beginning; only an empty set is at both ends at once.
    bof_ = records_.empty();
    if (cur_ + 1 < recordCount())
        ++cur_;
    else
        eof_ = true;
}

void RecordSet::prior()
{
    checkBrowse();
    eof_ = records_.empty();
    if (cur_ > 0)
        --cur_;
    else
        bof_ = true;
}

void RecordSet::moveTo(int index)
{
    checkBrowse();
    setCurrent(index);
}

QVariant RecordSet::value(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw Error(QStringLiteral("Поле номер %1 не найдено.").arg(index));
    if (state_ != State::Browse)
        return buffer_.at(index);
    // cur_ is -1 only when there are no records.
    return cur_ < 0 ? QVariant() : records_[cur_].values.at(index);
}

QString RecordSet::text(int index) const
{
    const QVariant v = value(index);
    if (v.isNull())
        return {};
    if (v.metaType().id() == QMetaType::QDate)
        return v.toDate().toString(kDate);
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(kDateTime);
    return v.toString();
}

void RecordSet::requireEditing() const
{
    if (state_ == State::Browse)
        throw Error(QStringLiteral("Набор данных не в режиме редактирования или вставки."));
}

void RecordSet::setValue(int index, const QVariant& v)
{
    requireEditing();
    value(index); // checks the index
    buffer_[index] = v;
}

void RecordSet::setText(int index, const QString& text)
{
    requireEditing();
    value(index);
    buffer_[index] = converted(fields_[index], text);
}

void RecordSet::checkBrowse()
{
    // Posting keeps the edit instead of discarding it.
    if (state_ != State::Browse)
        post();
}

void RecordSet::startInsert(int at)
{
    Record rec;
    rec.values = nulls(fieldCount());
    rec.status = UpdateStatus::Inserted;
    // The record is placed into the list before any values are set, so cancel or remove has to
    // take it out again.
    records_.insert(records_.begin() + at, std::move(rec));
    cur_ = at;
    bof_ = eof_ = false;
    buffer_ = records_[at].values;
    state_ = State::Insert;
}

void RecordSet::append()
{
    checkBrowse();
    startInsert(recordCount());
}

void RecordSet::insert()
{
    checkBrowse();
    // On an empty set, cur_ is -1, so the record goes in at 0.
    startInsert(std::max(cur_, 0));
}

void RecordSet::edit()
{
    if (state_ != State::Browse)
        return;
    if (cur_ < 0)
        throw Error(QStringLiteral("Нет текущей записи."));
    buffer_ = records_[cur_].values;
    state_ = State::Edit;
}

void RecordSet::post()
{
    if (state_ == State::Browse)
        return;
    Record& rec = records_[cur_];
    // Only a real change marks an unmodified record. An Inserted record stays Inserted, so changes
    // reports it as an insert with its final values.
    if (state_ == State::Edit && rec.status == UpdateStatus::Unmodified && buffer_ != rec.values)
        rec.status = UpdateStatus::Modified;
    rec.values = buffer_;
    buffer_.clear();
    state_ = State::Browse;
}

void RecordSet::cancel()
{
    if (state_ == State::Insert) {
        records_.erase(records_.begin() + cur_);
        state_ = State::Browse;
        // The position is clamped again: after cancelling a record appended behind three others,
        // cur_ 3 becomes 2.
        setCurrent(cur_);
    }
    state_ = State::Browse;
    buffer_.clear();
}

void RecordSet::remove()
{
    if (state_ == State::Insert) {
        // Removing a record still being inserted drops it without listing it as deleted.
        cancel();
        return;
    }
    // A pending edit is discarded, not posted, before the record is removed.
    state_ = State::Browse;
    buffer_.clear();
    if (cur_ < 0)
        throw Error(QStringLiteral("Нет текущей записи."));
    Record rec = std::move(records_[cur_]);
    records_.erase(records_.begin() + cur_);
    // A posted insert just disappears, since there is nothing in the database to delete.
    if (rec.status != UpdateStatus::Inserted) {
        rec.status = UpdateStatus::Deleted;
        deleted_.push_back(std::move(rec));
    }
    setCurrent(cur_);
}

RecordSet::UpdateStatus RecordSet::updateStatus() const
{
    return cur_ < 0 ? UpdateStatus::Unmodified : records_[cur_].status;
}

bool RecordSet::hasChanges() const
{
    // An edit or insert still open counts as a change.
    if (!deleted_.empty() || state_ != State::Browse)
        return true;
    return std::any_of(records_.begin(), records_.end(),
                       [](const Record& r) { return r.status != UpdateStatus::Unmodified; });
}

QList<RecordSet::Change> RecordSet::changes() const
{
    QList<Change> out;
    for (const auto& r : deleted_)
        out.append({UpdateStatus::Deleted, r.values, r.original});
    for (const auto& r : records_)
        if (r.status != UpdateStatus::Unmodified)
            out.append({r.status, r.values, r.original});
    return out;
}

void RecordSet::commitChanges()
{
    // An open edit is posted first, so it is committed too. Inserted records then get their values
    // as originals.
    checkBrowse();
    deleted_.clear();
    for (auto& r : records_) {
        r.original = r.values;
        r.status = UpdateStatus::Unmodified;
    }
}

void RecordSet::cancelChanges()
{
    // An open edit or insert is dropped without being posted; the inserted record itself is
    // skipped below.
    state_ = State::Browse;
    buffer_.clear();
    std::vector<Record> kept;
    for (auto& r : records_) {
        if (r.status == UpdateStatus::Inserted)
            continue;
        r.values = r.original;
        r.status = UpdateStatus::Unmodified;
        kept.push_back(std::move(r));
    }
    // Deleted records come back at the end; their former places are not remembered.
    for (auto& r : deleted_) {
        r.values = r.original;
        r.status = UpdateStatus::Unmodified;
        kept.push_back(std::move(r));
    }
    deleted_.clear();
    records_ = std::move(kept);
    setCurrent(0);
}

} // namespace nirt::store
