/*
 * Turns a dotted version string into the number compared with the database version, and gives the
 * compiled-in file version.
 */
#include "app/ProgramVersion.h"

#include "Version.h"

#include <QStringList>

int ProgramVersionNumber(const QString& fileVersion)
{
    const QStringList pieces = fileVersion.trimmed().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return 0;
    bool ok = false;
    const int number = pieces.last().toInt(&ok, 10);
    return ok ? number : 0;
}

QString ProgramFileVersion() { return QStringLiteral(NIRT_FILE_VERSION); }
