/*
 * Checks database connection strings by counting their colons and recognising drive and absolute
 * paths, and keeps the recent-paths list capped at kMaxRecent.
 */
#include "app/DBPathRule.h"

#include "app/SqlRoutines.h"

namespace {

constexpr int kMaxRecent = 10;

bool isLatinLetter(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

bool isDrivePath(const QString& s)
{
    return s.size() >= 3 && isLatinLetter(s.at(0)) && s.mid(1, 2) == QLatin1String(":\\");
}

bool isAbsolutePath(const QString& s) { return s.startsWith(QLatin1Char('/')) && s.size() > 1; }

} // namespace

bool DataBasePathAccepted(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString colon = QStringLiteral(":");
    // For example, "srv:C:\x.fdb" has 2 colons, and the part after the first one, "C:\x.fdb", is a
    // drive path, so the string is accepted.
    const int colons = CountSubstring(colon, path);
    if (colons == 0)
        return isAbsolutePath(path);
    if (colons > 2)
        return false;
    QString tested = path;
    if (colons == 2)
        tested = path.mid(path.indexOf(colon) + 1);
    if (isDrivePath(tested))
        return true;
    if (colons == 1) {
        // server:/path - the server part is a host name, perhaps with "/port".
        const int at = path.indexOf(colon);
        const QString server = path.left(at);
        // "srv/3050:/data/x.fdb" passes with server "srv/3050"; ":/x" fails on the empty server,
        // and "/a:/b" fails because the server part starts with "/".
        return !server.isEmpty() && !server.startsWith(QLatin1Char('/')) && isAbsolutePath(path.mid(at + 1));
    }
    return false;
}

QStringList AddRecentDataBasePath(QStringList recent, const QString& path)
{
    if (recent.contains(path))
        return recent;
    // The list is cut from its end to 9 items, so the prepend leaves at most 10.
    while (recent.size() >= kMaxRecent)
        recent.removeLast();
    recent.prepend(path);
    return recent;
}
