/*
 * Sorts the exception from one workstation action into what its user would have seen, and names
 * that category for the action log. outcomeOf rethrows the pointer and decides by type: database
 * errors by their server codes, the program's own errors by their text, and anything else as
 * "other". seenName supplies the exact words Report later matches.
 */
#include "Outcome.h"

#include "pipeline/ErrorReport.h"
#include "store/ChangedMeanwhile.h"
#include "store/DbError.h"

#include <ibase.h>

namespace load {

const char* seenName(Seen s)
{
    switch (s) {
    case Seen::Success: return "success";
    case Seen::LockConflict: return "lock conflict";
    case Seen::Changed: return "changed meanwhile";
    case Seen::Other: return "other error";
    }
    // Reached only when s holds a value outside the four enumerators.
    return "?";
}

Outcome outcomeOf(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const nirt::store::DbError& db) {
        // A deadlock, lock conflict, update conflict or lock timeout all count as a lock conflict.
        // A database error with none of these codes is "other".
        const bool lock = db.hasCode(isc_deadlock) || db.hasCode(isc_lock_conflict) || db.hasCode(isc_update_conflict)
                          || db.hasCode(isc_lock_timeout);
        const QString name = GetErrorName(db.number());
        // The server's own text goes along: it names the transaction that held the row.
        return {lock ? Seen::LockConflict : Seen::Other,
                (name.isEmpty() ? QString() : name + QStringLiteral(" | ")) + db.message()};
    } catch (const nirt::Error& err) {
        // "Changed meanwhile" is recognised only by comparing the message with the store's text,
        // so both must stay identical.
        if (err.message() == nirt::store::changedMeanwhileText())
            return {Seen::Changed, err.message()};
        return {Seen::Other, err.message()};
    } catch (const std::exception& x) {
        return {Seen::Other, QString::fromLocal8Bit(x.what())};
    } catch (...) {
        return {Seen::Other, QStringLiteral("Неизвестная ошибка.")};
    }
}

} // namespace load
