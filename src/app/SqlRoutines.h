#pragma once
#include <QDateTime>
#include <QString>
#include <QVariantList>

// Executes a statement without result set on DM->IBSQL1 and returns the number of rows it
// changed; with commit, commits retaining, and rolls back retaining when it fails.
int RunQuery(const QString& queryText, bool commit, const QVariantList& params = {});

inline QString iif(bool b, const QString& s1, const QString& s2) { return b ? s1 : s2; }

// Occurrences of sub in s, overlapping ones counted separately.
int CountSubstring(const QString& sub, const QString& s);

inline int GetYear(const QDateTime& d) { return d.date().year(); }
inline int GetYear(const QDate& d) { return d.year(); }
