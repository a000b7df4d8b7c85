#pragma once
#include <QString>
#include <QStringList>

// Whether a database connection string (already trimmed) can be handed to the client library:
// a drive path "C:\x.fdb", optionally after a server name and a colon ("srv:C:\x.fdb",
// "srv/3050:C:\x.fdb"); or a local absolute path "/data/x.fdb", optionally after a server
// name and a colon ("srv:/data/x.fdb", "srv/3050:/data/x.fdb").
bool DataBasePathAccepted(const QString& path);

// The recent list after accepting path: a new path goes on top and the list keeps at most
// 10 items; a path already listed keeps its place.
QStringList AddRecentDataBasePath(QStringList recent, const QString& path);
