#pragma once
#include <QDateTime>
#include <QString>
#include <QVariantList>

namespace nirt::store {
class RecordSet;
}

// Executes a statement without result set on DM->IBSQL1 and returns the number of rows it
// changed; with commit, commits retaining, and rolls back retaining when it fails.
int RunQuery(const QString& queryText, bool commit, const QVariantList& params = {});

inline QString iif(bool b, const QString& s1, const QString& s2) { return b ? s1 : s2; }

// Occurrences of sub in s, overlapping ones counted separately.
int CountSubstring(const QString& sub, const QString& s);

inline int GetYear(const QDateTime& d) { return d.date().year(); }
inline int GetYear(const QDate& d) { return d.year(); }

// Fails with "Поле '<label>' не должно быть пустым." for the first required field of the
// current record whose text, leading blanks removed, is empty.
void TestReq(const nirt::store::RecordSet& ds);

// Inserts a new record before the current one with the current record's texts; on a record
// set without records (and not inserting) appends one empty record instead.
void CopyRecord(nirt::store::RecordSet& ds);
