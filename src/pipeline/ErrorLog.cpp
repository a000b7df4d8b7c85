#include "pipeline/ErrorLog.h"
#include "app/Config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString logIsALink(const QString& path)
{
    return QStringLiteral("Журнал ошибок ") + QDir::toNativeSeparators(path)
           + QStringLiteral(" не записан: на его месте символическая ссылка. Удалите ее.");
}

} // namespace

namespace nirt {

QString errorLogPath()
{
    const QString name = QStringLiteral("ErrorLog.txt");
    const QDir beside = QFileInfo(executablePathForConfig()).absoluteDir();
    if (QFileInfo(beside.path()).isWritable())
        return beside.filePath(name);
    // An installed program's folder belongs to root: each user logs in his own data folder.
    const QDir own(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/NIRT"));
    own.mkpath(QStringLiteral("."));
    return own.filePath(name);
}

} // namespace nirt

void WriteErrorLog(const QString& s)
{
    const QString path = nirt::errorLogPath();
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    const bool exists = ::lstat(native.constData(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode))
        throw nirt::LogRefused(logIsALink(path));
    if (exists && st.st_size > 100000) {
        QByteArray kept = LoadStringFromFile(path).right(50000);
        // The cut must not split a UTF-8 character: drop the continuation bytes it left behind.
        qsizetype lead = 0;
        while (lead < kept.size() && lead < 3 && (static_cast<unsigned char>(kept[lead]) & 0xC0) == 0x80)
            ++lead;
        kept.remove(0, lead);
        // Start the kept part at a record boundary when one is near its beginning.
        const qsizetype eol = kept.indexOf("\r\n");
        if (eol >= 0 && eol < 99)
            kept.remove(0, eol + 2);
        SaveSringToFile(kept, path);
    }
    // Never through a link put in its place meanwhile; made for this user alone.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP)
            throw nirt::LogRefused(logIsALink(path));
        throw nirt::Error(QStringLiteral("Не удается записать файл %1!").arg(path));
    }
    QFile f;
    // Unbuffered, so that a failed write is known here and can be taken back.
    if (!f.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw nirt::Error(QStringLiteral("Не удается записать файл %1!").arg(path));
    }
    const qint64 before = f.size();
    const QByteArray record = s.toUtf8() + QByteArrayLiteral("\r\n");
    if (f.write(record) != record.size() || !f.flush()) {
        // A full disk must not leave half a record for the next one to run on from.
        f.resize(before);
        throw nirt::Error(QStringLiteral("Не удается записать файл %1!").arg(path));
    }
}

QByteArray LoadStringFromFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw nirt::Error(QStringLiteral("Не удается открыть файл %1!").arg(fileName));
    return f.readAll();
}

void SaveSringToFile(const QByteArray& s, const QString& fileName)
{
    // Written aside and renamed into place: a full disk keeps the old file whole.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(s) != s.size() || !f.commit())
        throw nirt::Error(QStringLiteral("Не удается записать файл %1!").arg(fileName));
}
