/*
 * Converts the server's stored dates, times and integers to Qt values and back: dates are days
 * from a fixed epoch, times are ten-thousandths of a second, and integers are read by their width,
 * then divided by ten once per digit of negative scale.
 */
#include "store/FbValues.h"

#include <cstring>

namespace nirt::store {

namespace {
const QDate kFbEpoch(1858, 11, 17);
}

QDate decodeDate(ISC_DATE d) { return kFbEpoch.addDays(d); }

// The server counts a time in ten-thousandths of a second.
QTime decodeTime(ISC_TIME t) { return QTime::fromMSecsSinceStartOfDay(static_cast<int>(t / 10)); }

ISC_DATE encodeDate(const QDate& d) { return static_cast<ISC_DATE>(kFbEpoch.daysTo(d)); }

ISC_TIME encodeTime(const QTime& t) { return static_cast<ISC_TIME>(t.msecsSinceStartOfDay()) * 10; }

qint64 rawInteger(unsigned type, const unsigned char* p)
{
    if (type == SQL_SHORT) {
        qint16 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    if (type == SQL_LONG) {
        qint32 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    qint64 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

qint64 scaledInteger(qint64 v, int scale)
{
    // Integer division truncates toward zero: 12345 with scale -2 gives 123, and -12345 gives
    // -123.
    for (int i = 0; i < -scale; ++i)
        v /= 10;
    return v;
}

double scaledDouble(qint64 v, int scale)
{
    double d = static_cast<double>(v);
    for (int i = 0; i < -scale; ++i)
        d /= 10;
    return d;
}

} // namespace nirt::store
