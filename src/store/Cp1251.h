#pragma once
#include <QByteArray>
#include <QString>

namespace nirt::store {

// The connection speaks Windows-1251; texts cross this boundary here and nowhere else.
QString fromCp1251(const char* data, qsizetype size);
inline QString fromCp1251(const QByteArray& bytes) { return fromCp1251(bytes.constData(), bytes.size()); }
// Characters that Windows-1251 cannot hold become "?".
QByteArray toCp1251(const QString& text);

} // namespace nirt::store
