/*
 * Helpers over the data module's statement and record sets: they run a statement, check required
 * fields and copy the current record.
 */
#include "app/SqlRoutines.h"
#include "app/DM.h"
#include "platform/Error.h"
#include "store/RecordSet.h"

#include <QHash>
#include <algorithm>

int RunQuery(const QString& queryText, bool commit, const QVariantList& params)
{
    const auto run = [&] {
        DM->IBSQL1.setSql(queryText);
        return static_cast<int>(DM->IBSQL1.execute(params));
    };
    // Without its own commit the statement is part of the caller's change, which rolls it back.
    return commit ? DM->commitOrRollBack(run) : run();
}

void TestReq(const nirt::store::RecordSet& ds)
{
    for (int i = 0; i < ds.fieldCount(); ++i) {
        if (!ds.fieldDef(i).required)
            continue;
        const QString text = ds.text(i);
        // Leading blanks and control characters do not count as a value.
        const bool blank = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0x20; });
        // Every character at or below U+0020 counts as blank, so an empty text, "  " or a lone tab
        // all fail.
        if (blank)
            throw nirt::Error(QStringLiteral("Поле '") + ds.fieldDef(i).displayLabel + QStringLiteral("' не должно быть пустым."));
    }
}

void CopyRecord(nirt::store::RecordSet& ds)
{
    using State = nirt::store::RecordSet::State;
    // An empty set that is not already inserting gets a blank appended record, as there is nothing
    // to copy.
    if (ds.bof() && ds.eof() && ds.state() != State::Insert) {
        ds.append();
        return;
    }
    // Texts are collected by field name before insert, since insert moves to the new empty record;
    // only fields still empty there are filled.
    QHash<QString, QString> texts;
    for (int i = 0; i < ds.fieldCount(); ++i)
        if (const QString t = ds.text(i); !t.isEmpty())
            texts.insert(ds.fieldDef(i).name, t);
    ds.insert();
    for (int i = 0; i < ds.fieldCount(); ++i)
        if (ds.text(i).isEmpty())
            ds.setText(i, texts.value(ds.fieldDef(i).name));
}
