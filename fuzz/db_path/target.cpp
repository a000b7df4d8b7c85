// A database connection string as typed in the path dialog or read from the configuration
// file: the acceptance rule and the recent list it goes into.
#include "app/DBPathRule.h"

#include <QStringList>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool invariant)
{
    if (!invariant)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).trimmed();
    const bool accepted = DataBasePathAccepted(path);
    if (accepted) {
        require(path.count(QLatin1Char(':')) <= 2);
        require(path.contains(QLatin1Char('/')) || path.contains(QLatin1Char('\\')));
    }
    // A path on this machine stays acceptable on a named server, with or without a port.
    const qsizetype colons = path.count(QLatin1Char(':'));
    const bool drive = colons == 1 && path.size() >= 3 && path.at(1) == QLatin1Char(':') && path.at(2) == QLatin1Char('\\');
    const bool local = accepted && (colons == 0 || drive);
    if (local) {
        require(DataBasePathAccepted(QStringLiteral("server:") + path));
        require(DataBasePathAccepted(QStringLiteral("server/3050:") + path));
    }
    // No server name of a colon only.
    if (colons == 0)
        require(!DataBasePathAccepted(QLatin1Char(':') + path));

    // The recent list: the path on top or where it was, at most ten, the others in order.
    QStringList recent;
    for (const QString& line : path.split(QLatin1Char('\n')))
        recent = AddRecentDataBasePath(recent, line);
    require(recent.size() <= 10);
    const QStringList before = recent;
    const QStringList after = AddRecentDataBasePath(recent, path);
    require(after.contains(path) && after.size() <= 10);
    if (before.contains(path))
        require(after == before);
    else
        require(after.first() == path && after.mid(1) == before.mid(0, 9));
    return 0;
}
