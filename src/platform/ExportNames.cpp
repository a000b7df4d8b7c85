#include "platform/ExportNames.h"

#include "platform/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString firstFree(const QString& folder, const QString& stem, const QString& ext)
{
    for (int n = 0;; ++n) {
        const QString path = folder + stem + QString::number(n) + QLatin1Char('.') + ext;
        if (!QFileInfo::exists(path))
            return path;
    }
}

bool isValidName(const QString& name)
{
    static const QString bad = QStringLiteral("<>\"[]|");
    for (const QChar c : name)
        if (bad.contains(c))
            return false;
    return true;
}

} // namespace

QString MakeValidFileName(const QString& text)
{
    static const QString forbidden = QStringLiteral("\"*/:<>?\\|");
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!forbidden.contains(c))
            out.append(c);
    return out;
}

QString NirtExportFolder()
{
    QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (!temp.endsWith(QLatin1Char('/')))
        temp.append(QLatin1Char('/'));
    const QString folder = temp + QStringLiteral("NIRT/");
    const QFileInfo info(folder);
    if (!info.isDir() && !QDir().mkpath(folder))
        throw nirt::Error(QStringLiteral("Ошибка ввода-вывода: не удается создать папку \"") + folder
                          + QStringLiteral("\"!"));
    return folder;
}

QString GetNIRTTempFileName(const QString& Text, const QString& Ext)
{
    const QString folder = NirtExportFolder();
    const QString base = MakeValidFileName(Text);
    QString path = folder + base + QLatin1Char('.') + Ext;
    if (QFileInfo::exists(path))
        path = firstFree(folder, base + QLatin1Char('-'), Ext);
    // Only the name is checked: the temporary folder is the system's, not the caller's.
    if (!isValidName(QFileInfo(path).fileName()))
        path = firstFree(folder, QStringLiteral("R"), Ext);
    return path;
}
