/*
 * Installs the program. InstallProgram resolves the target folder and asks before reinstalling. It
 * then creates the folder and, through copyReplacing, copies the running executable under
 * kProgramName and the other files beside it. Next it writes User and Password into the
 * configuration file chosen by installedConfigFile, and last it writes the desktop entry. Each
 * step throws nirt::Error on failure. DesktopEntryText builds the entry text from
 * quoteExecArgument and escapeValue.
 */
#include "app/Install.h"

#include "app/Config.h"
#include "platform/Error.h"
#include "platform/Ui.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace {

const QString kProgramName = QStringLiteral("NIRT");
const QString kTitle = QStringLiteral("НИРТ");

// kReadable grants read and write to the owner and user and read to group and others; kExecutable
// adds execute for all of them.
constexpr QFileDevice::Permissions kReadable = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser |
                                               QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr QFileDevice::Permissions kExecutable =
    kReadable | QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// This skips the running file, which is copied separately as NIRT, and any NIRT or SETUP file,
// with or without .exe, in any letter case; the running name itself is matched exactly.
bool isExcludedName(const QString& name, const QString& runningName)
{
    const QString upper = name.toUpper();
    return name == runningName || upper == QLatin1String("NIRT") || upper == QLatin1String("NIRT.EXE") ||
           upper == QLatin1String("SETUP") || upper == QLatin1String("SETUP.EXE");
}

void copyReplacing(const QString& from, const QString& to, QFileDevice::Permissions permissions)
{
    // Installing again into the folder the program runs from: the files are already in place,
    // and removing the target would remove the source.
    const QString fromPath = QFileInfo(from).canonicalFilePath();
    // canonicalFilePath is empty for a missing file, so the empty check stops two missing paths
    // from counting as the same file.
    if (!fromPath.isEmpty() && fromPath == QFileInfo(to).canonicalFilePath()) {
        QFile(to).setPermissions(permissions);
        return;
    }
    // A file that will not be removed is retried once with write permission added, so a read-only
    // existing file can still be replaced.
    if (QFileInfo::exists(to) && !QFile::remove(to)) {
        QFile existing(to);
        existing.setPermissions(existing.permissions() | QFileDevice::WriteOwner | QFileDevice::WriteUser);
        if (!existing.remove())
            throw nirt::Error(existing.errorString());
    }
    QFile source(from);
    if (!source.copy(to))
        throw nirt::Error(source.errorString());
    QFile target(to);
    if (!target.setPermissions(permissions))
        throw nirt::Error(target.errorString());
}

// Desktop entry values: backslash, line breaks and tabs are escaped in every string value.
QString escapeValue(const QString& s)
{
    QString out;
    for (QChar c : s) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out;
}

// The program in Exec is one quoted argument; inside quotes ", `, $ and \ are escaped and
// % is doubled, so any folder name reaches the program unchanged.
QString quoteExecArgument(const QString& s)
{
    QString quoted = QStringLiteral("\"");
    // Example: a$b%c becomes "a\$b%%c", and escapeValue in DesktopEntryText then doubles that
    // backslash for the desktop file.
    for (QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// The configuration file of the installed program: an existing one in any letter case.
QString installedConfigFile(const QDir& folder)
{
    // The name filter is not case sensitive, so "nirt.INI" is listed too; the first match in name
    // order is used, and NIRT.ini is the name for a new file.
    const QStringList found = folder.entryList({QStringLiteral("NIRT.ini")}, QDir::Files | QDir::Hidden,
                                               QDir::Name);
    for (const QString& name : found)
        if (name.toUpper() == QLatin1String("NIRT.INI"))
            return folder.filePath(name);
    return folder.filePath(QStringLiteral("NIRT.ini"));
}

void makeFolder(const QString& path)
{
    std::error_code ec;
    // create_directories reports no error when the folder already exists, so reinstalling into it
    // passes.
    std::filesystem::create_directories(std::filesystem::path(path.toStdString()), ec);
    if (ec)
        throw nirt::Error(QString::fromLocal8Bit(ec.message()) + QStringLiteral(": ") + path);
}

void writeDesktopEntry(const QString& desktopPath, const QString& target, const QString& folder)
{
    makeFolder(desktopPath);
    QSaveFile file(QDir(desktopPath).filePath(kTitle + QStringLiteral(".desktop")));
    if (!file.open(QIODevice::WriteOnly))
        throw nirt::Error(file.errorString());
    file.write(DesktopEntryText(target, folder).toUtf8());
    if (!file.commit())
        throw nirt::Error(file.errorString());
    // Permissions are set on the committed file under its final name, since QSaveFile writes
    // through a temporary file.
    QFile entry(file.fileName());
    // Desktops start only entries that are executable by their owner.
    if (!entry.setPermissions(kExecutable))
        throw nirt::Error(entry.errorString());
}

} // namespace

QString DesktopEntryText(const QString& target, const QString& workingFolder)
{
    // %1 fills both Name and Comment; Path is only escaped, not quoted.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=%1\n"
                          "Comment=%1\n"
                          "Exec=%2\n"
                          "Path=%3\n"
                          "Terminal=false\n")
        .arg(kTitle, escapeValue(quoteExecArgument(target)), escapeValue(workingFolder));
}

bool InstallProgram(const InstallRequest& request)
{
    // Surrounding blanks are dropped and a relative folder is resolved against the current folder
    // before the path is cleaned.
    const QString folderPath = QDir::cleanPath(QDir(request.folder.trimmed()).absolutePath());
    QDir folder(folderPath);
    const QString target = folder.filePath(kProgramName);

    if (QFileInfo::exists(target)) {
        const QString question = QStringLiteral("Программа уже установлена в папке \"") +
                                 QDir::toNativeSeparators(folderPath) + QLatin1Char('/') +
                                 QStringLiteral("\"!\r\nУстановить ее заново?");
        if (nirt::ui().ask(QStringLiteral("Подтверждение"), question, nirt::MsgIcon::Warning,
                           nirt::Buttons::OkCancel) != nirt::Answer::Ok)
            return false;
    }

    makeFolder(folderPath);

    const QFileInfo running(request.executablePath);
    // The running executable is installed under kProgramName whatever its own name, with execute
    // rights.
    copyReplacing(running.absoluteFilePath(), target, kExecutable);

    const QDir source = running.absoluteDir();
    const auto files = source.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& file : files) {
        if (isExcludedName(file.fileName(), running.fileName()))
            continue;
        copyReplacing(file.absoluteFilePath(), folder.filePath(file.fileName()),
                      file.isExecutable() ? kExecutable : kReadable);
    }

    const QString config = installedConfigFile(folder);
    // These values are written only after every copy has succeeded; config is passed as the file
    // to write.
    WriteRegIni({}, QStringLiteral("User"), request.user, config);
    WriteRegIni({}, QStringLiteral("Password"), request.password, config);

    writeDesktopEntry(request.desktopPath, target, folderPath);

    nirt::ui().message(kTitle, QStringLiteral("Установка успешно завершена."), nirt::MsgIcon::Information);
    return true;
}

QString GetDeskTopPath()
{
    // An empty location means Qt found no writable desktop folder.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (path.isEmpty())
        throw nirt::Error(QStringLiteral("SHGetPathFromIDList failed : invalid pidl"));
    return path;
}
