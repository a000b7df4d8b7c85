#pragma once
// The server's encodings of dates, times and scaled integers, decoded and encoded in one place.
#include "store/Fb.h"

#include <QDate>
#include <QTime>
#include <QtGlobal>

namespace nirt::store {

QDate decodeDate(ISC_DATE d);
QTime decodeTime(ISC_TIME t);
ISC_DATE encodeDate(const QDate& d);
ISC_TIME encodeTime(const QTime& t);

// The stored integer of a SHORT, LONG or INT64 value, before its scale is applied.
qint64 rawInteger(unsigned type, const unsigned char* p);
// The whole part of a stored integer with a negative scale (digits after the point).
qint64 scaledInteger(qint64 v, int scale);
double scaledDouble(qint64 v, int scale);

} // namespace nirt::store
