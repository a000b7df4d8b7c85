#pragma once
#include <QString>
#include <vector>

// One row of the user directory.
struct UserRow {
    QString name;
    QString fio;
    QString dol;
    QString localAdmin;
};

// The users of an organisation ordered by name, in one query.
std::vector<UserRow> ReadUsers(const QString& organizationId);

// The first row from `from` on whose name or full name, raised to upper case, contains the
// upper-case text; -1 when none does.
int FindUser(const std::vector<UserRow>& rows, int from, const QString& upperText);

// The search text as the search compares it: raised by the workstation's language rules.
QString SearchKey(const QString& typed);
