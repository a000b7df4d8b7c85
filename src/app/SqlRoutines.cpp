#include "app/SqlRoutines.h"
#include "app/DM.h"

int RunQuery(const QString& queryText, bool commit, const QVariantList& params)
{
    try {
        DM->IBSQL1.setSql(queryText);
        const auto changed = DM->IBSQL1.execute(params);
        if (commit)
            DM->Transaction.commitRetaining();
        return static_cast<int>(changed);
    } catch (...) {
        if (commit) {
            try {
                DM->Transaction.rollbackRetaining();
            } catch (...) {
                // the original failure is what the user must see
            }
        }
        throw;
    }
}

int CountSubstring(const QString& sub, const QString& s)
{
    if (sub.isEmpty())
        return 0;
    int count = 0;
    qsizetype from = 0;
    // Deleting the first character of each hit is the same as searching again one past its start.
    while ((from = s.indexOf(sub, from)) >= 0) {
        ++count;
        ++from;
    }
    return count;
}
