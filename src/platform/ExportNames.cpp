#include "platform/ExportNames.h"

#include "platform/Error.h"
#include "platform/Ui.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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


QString userName()
{
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::geteuid());
}

// The session's runtime folder serves only when it is a folder of this user.
bool isOwnFolder(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && QDir::isAbsolutePath(path) && ::stat(QFile::encodeName(path).constData(), &st) == 0
           && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

[[noreturn]] void refuse(const QString& folder, const QString& why)
{
    throw nirt::Error(QStringLiteral("Папка для файлов выгрузки \"") + folder + QStringLiteral("\" ") + why
                      + QStringLiteral(": файлы с данными пациентов в нее не записываются!"));
}

enum class Claim { Ours, Made, Taken };

// Creates the folder (0700) when missing and checks the folder itself, not what a name may
// point to: it is opened without following links and examined through the open handle.
// Whatever another user put under the name (a folder, a link, a file) leaves it Taken.
Claim claimPrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    bool created = false;
    if (::mkdir(path.constData(), 0700) == 0)
        created = true;
    else if (errno != EEXIST)
        throw nirt::Error(QStringLiteral("Ошибка ввода-вывода: не удается создать папку \"") + folder
                          + QStringLiteral("\"!"));
    if (struct stat name {}; !created && ::lstat(path.constData(), &name) == 0 && name.st_uid != ::geteuid())
        return Claim::Taken;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat link {};
        if (::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            refuse(folder, QStringLiteral("является символической ссылкой (удалите ее)"));
        throw nirt::Error(QStringLiteral("Ошибка ввода-вывода: не удается создать папку \"") + folder
                          + QStringLiteral("\"!"));
    }
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw nirt::Error(QStringLiteral("Ошибка ввода-вывода: не удается прочитать папку \"") + folder
                          + QStringLiteral("\"!"));
    if (st.st_uid != ::geteuid())
        return Claim::Taken;
    // A folder just made has the owner's rights whatever the umask took away.
    if (created && ::fchmod(fd, 0700) == 0)
        return Claim::Made;
    if ((st.st_mode & 077) != 0)
        refuse(folder, QStringLiteral("открыта другим пользователям (оставьте доступ к ней только себе: chmod 700)"));
    return created ? Claim::Made : Claim::Ours;
}

// More names than anyone would take in the temporary folder to keep a user from his exports.
constexpr int kMostTaken = 100;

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
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    if (isOwnFolder(runtime)) {
        folder = QDir::cleanPath(runtime) + QStringLiteral("/NIRT");
    } else {
        folder = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                 + QStringLiteral("/NIRT-") + userName();
    }
    // Another user may have taken the name first in the shared folder: a name of our own then,
    // the same in every run, told to the user when it is made.
    for (int n = 0; n <= kMostTaken; ++n) {
        const QString candidate = n == 0 ? folder : folder + QLatin1Char('-') + QString::number(n);
        const Claim claim = claimPrivateFolder(candidate);
        if (claim == Claim::Taken)
            continue;
        if (n > 0 && claim == Claim::Made)
            nirt::ui().info(QStringLiteral("Папка для файлов выгрузки \"") + QDir::toNativeSeparators(folder)
                            + QStringLiteral("\" занята другим пользователем. Файлы выгрузки записываются в папку \"")
                            + QDir::toNativeSeparators(candidate) + QStringLiteral("\"."));
        return candidate + QLatin1Char('/');
    }
    refuse(folder, QStringLiteral("и еще %1 папок с тем же именем заняты другими пользователями").arg(kMostTaken));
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
