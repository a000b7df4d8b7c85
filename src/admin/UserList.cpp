/*
 * Reads one organisation's user directory and searches it in memory, with both sides of the
 * comparison upper-cased by the system locale.
 */
#include "admin/UserList.h"

#include "app/DM.h"

#include <QLocale>

std::vector<UserRow> ReadUsers(const QString& organizationId)
{
    nirt::store::Query q(DM->Transaction);
    // Under SQL's rules the concatenated full name is null when any of its three parts is null.
    q.setSql(QStringLiteral("select name, S_USER.FAM||' '||S_USER.IM||' '||S_USER.OT FIO, DOL, LOCALADMIN\n"
                            "from S_user\n"
                            "where ORGANIZATION_ID=?\n"
                            "order by S_user.NAME"));
    q.open({organizationId});
    std::vector<UserRow> rows;
    rows.reserve(static_cast<size_t>(q.recordCount()));
    for (int r = 0; r < q.recordCount(); ++r)
        rows.push_back({q.field(r, 0).asString(), q.field(r, 1).asString(), q.field(r, 2).asString(),
                        q.field(r, 3).asString()});
    return rows;
}

QString SearchKey(const QString& typed) { return QLocale::system().toUpper(typed); }

int FindUser(const std::vector<UserRow>& rows, int from, const QString& upperText)
{
    const QLocale locale = QLocale::system();
    // A negative from starts at 0, and a from past the end finds nothing.
    for (int i = std::max(from, 0); i < static_cast<int>(rows.size()); ++i) {
        const UserRow& row = rows[static_cast<size_t>(i)];
        // Example: typed "ива" gives the key "ИВА", which matches the full name "Иванов Иван
        // Иванович" once that is upper-cased too.
        if (locale.toUpper(row.name).contains(upperText) || locale.toUpper(row.fio).contains(upperText))
            return i;
    }
    return -1;
}
