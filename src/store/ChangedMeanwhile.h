#pragma once
#include "platform/Error.h"

#include <QString>

namespace nirt::store {

// The outside component writes the same rows: a document may be sent, deleted or rewritten
// between the moment the program looked at it and its change. Then nothing is changed and the
// user reads this.
inline QString changedMeanwhileText()
{
    return QStringLiteral("Документ изменен, удален или отправлен другим пользователем. Обновите список.");
}

// A statement that repeats the state the program saw changed no row: raise, so that the
// caller rolls back whatever else the action wrote.
inline void requireChanged(quint64 rows)
{
    if (rows == 0)
        throw nirt::Error(changedMeanwhileText());
}

} // namespace nirt::store
