#include "store/DbError.h"
#include "store/Cp1251.h"
#include "store/Fb.h"

#include <vector>

namespace nirt::store {

DbError DbError::fromStatus(Firebird::IStatus* status)
{
    const intptr_t* v = status->getErrors();
    long number = 0;
    if (v && v[0] == isc_arg_gds)
        number = static_cast<long>(v[1]);
    std::vector<char> buf(8192);
    const unsigned len = master()->getUtilInterface()->formatStatus(buf.data(), static_cast<unsigned>(buf.size()), status);
    QString text = fromCp1251(buf.data(), qstrnlen(buf.data(), std::min<qsizetype>(len, buf.size())));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    // Lines of a raised exception may carry their own CR LF; every line break becomes one CR LF.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return DbError(number, text);
}

void DbError::check(Firebird::IStatus* status)
{
    if (status->getState() & Firebird::IStatus::STATE_ERRORS)
        throw fromStatus(status);
}

} // namespace nirt::store
