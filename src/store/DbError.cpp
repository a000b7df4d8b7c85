#include "store/DbError.h"
#include "store/Cp1251.h"
#include "store/Fb.h"

#include <ibase.h>

#include <algorithm>
#include <vector>

namespace nirt::store {

namespace {
std::vector<long> gdsCodes(const intptr_t* v)
{
    std::vector<long> codes;
    while (v && *v != isc_arg_end) {
        switch (*v) {
        case isc_arg_gds:
            if (v[1] != 0)
                codes.push_back(static_cast<long>(v[1]));
            v += 2;
            break;
        case isc_arg_cstring:
            v += 3;
            break;
        default:
            v += 2;
            break;
        }
    }
    return codes;
}
} // namespace

bool DbError::hasCode(long code) const { return std::find(codes_.begin(), codes_.end(), code) != codes_.end(); }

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
    return DbError(number, text, gdsCodes(v));
}

void DbError::check(Firebird::IStatus* status)
{
    if (status->getState() & Firebird::IStatus::STATE_ERRORS)
        throw fromStatus(status);
}

bool DbError::meansConnectionLost(long code)
{
    switch (code) {
    case 335544721: // network request to the server failed
    case 335544741: // connection lost to database
    case 335544726: // error reading data from the connection: the server or the network went away
    case 335544727: // error writing data to the connection: every later call on a dead connection
    case 335544856: // connection shutdown: the attachment was ended by the administrator
        return true;
    default:
        return false;
    }
}

bool DbError::meansConnectionLost() const
{
    for (const long code : codes_)
        if (meansConnectionLost(code))
            return true;
    return false;
}

bool DbError::meansCancelled() const
{
    return hasCode(isc_cancelled);
}

bool DbError::isCancel(const std::exception_ptr& e)
{
    if (!e)
        return false;
    try {
        std::rethrow_exception(e);
    } catch (const DbError& error) {
        return error.meansCancelled();
    } catch (...) {
        return false;
    }
}

} // namespace nirt::store
