#pragma once
// The test database reached through a Relay, for tests that break the network under the program.
#include "TestDatabase.h"

namespace nirt::test {

inline QString serverHost(const TestDatabase& db) { return db.server().host.section(QLatin1Char('/'), 0, 0); }
inline quint16 serverPort(const TestDatabase& db)
{
    const QString port = db.server().host.section(QLatin1Char('/'), 1, 1);
    return port.isEmpty() ? 3050 : port.toUShort();
}
// The relay's address of the test database: "127.0.0.1/<port>:<file>".
inline QString relayedPath(const TestDatabase& db, quint16 port)
{
    return QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(db.path().mid(db.path().indexOf(QLatin1Char(':')) + 1));
}

} // namespace nirt::test
