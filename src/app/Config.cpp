/*
 * Locates and reads two stores: the configuration file beside the executable, and a per-user
 * QSettings file in the user's settings folder. Both paths are derived from
 * executablePathForConfig, so setting an override first moves both of them. ReadRegIni and
 * WriteRegIni load and rewrite the whole file through IniFile on every call, passing the
 * "Password" key through the encode and decode pair. ReadReg and WriteReg use the per-user file,
 * and a failing write there warns only once until the flag is cleared.
 */
#include "app/Config.h"
#include "app/IniFile.h"
#include "platform/Error.h"
#include "platform/Ui.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace nirt {

namespace {
const QString kMain = QStringLiteral("MAIN");
const QString kPassword = QStringLiteral("Password");

// A function-local static, so the override exists on first use whatever the static initialisation
// order; an empty value means no override.
QString& exePathOverride()
{
    static QString path;
    return path;
}

QString sectionOrMain(const QString& section) { return section.isEmpty() ? kMain : section; }
} // namespace

void setExecutablePathForConfig(const QString& exePath) { exePathOverride() = exePath; }

QString executablePathForConfig()
{
    return exePathOverride().isEmpty() ? QCoreApplication::applicationFilePath() : exePathOverride();
}

namespace {
// The file an administrator edits: the package links /etc/nirt/NIRT.ini beside the program,
// and sudoedit refuses the link; a write replaces the target, never the link.
QString linkResolved(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    // canonicalFilePath is empty when the link's target does not exist; the raw target path is
    // then returned, so the path named is still the target and not the link.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}
} // namespace

QString configFilePath()
{
    const QFileInfo exe(executablePathForConfig());
    const QDir dir = exe.absoluteDir();
    const QString wanted = exe.completeBaseName() + QStringLiteral(".INI");
    // Windows finds NIRT.ini for NIRT.INI; so must we.
    QStringList matches;
    // Hidden and System are included so that no file of the wanted name is skipped. The exact
    // ".INI" spelling wins; otherwise the first case-variant in name order is used.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            matches.append(name);
    if (matches.contains(wanted))
        return linkResolved(dir.filePath(wanted));
    if (!matches.isEmpty())
        return linkResolved(dir.filePath(matches.first()));
    // With no match at all, the lowercase spelling is the path proposed for a new file.
    return dir.filePath(exe.completeBaseName() + QStringLiteral(".ini"));
}

QString settingsFilePath()
{
    QString dir = qEnvironmentVariable("NIRT_SETTINGS_DIR");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(dir).filePath(QFileInfo(executablePathForConfig()).completeBaseName() + QStringLiteral(".conf"));
}

namespace {
bool& userSettingsWarned()
{
    static bool warned = false;
    return warned;
}
} // namespace

void writeUserSettings(const std::function<void(QSettings&)>& fill)
{
    const QString path = settingsFilePath();
    // The folder is created first, so the first write in a fresh home folder does not fail for a
    // missing directory.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings s(path, QSettings::IniFormat);
    fill(s);
    s.sync();
    // Once the user has been warned, later failures return silently until
    // forgetUserSettingsWarning clears the flag.
    if (s.status() == QSettings::NoError || userSettingsWarned())
        return;
    userSettingsWarned() = true;
    ui().warning(QStringLiteral("Не удается записать файл %1!\r\nПоложение окон, имя последнего пользователя и "
                                "список путей к базе данных не будут запомнены.")
                     .arg(QDir::toNativeSeparators(path)));
}

void forgetUserSettingsWarning() { userSettingsWarned() = false; }

} // namespace nirt

QString ReadRegIni(const QString& section, const QString& ident, const QString& defaultValue)
{
    // The file is reloaded on every read, so a change made by another process is seen at once.
    const auto stored = nirt::IniFile::load(nirt::configFilePath()).value(nirt::sectionOrMain(section), ident);
    if (!stored)
        return defaultValue;
    // An empty stored password is returned without decoding; WriteRegIni likewise stores an empty
    // password unencoded.
    if (ident == nirt::kPassword && !stored->isEmpty())
        return nirt::decodePassword(*stored);
    return *stored;
}

void WriteRegIni(const QString& section, const QString& ident, const QString& value, const QString& fileName)
{
    const QString stored = ident == nirt::kPassword && !value.isEmpty() ? nirt::encodePassword(value) : value;
    // Any other named file still gets the MAIN default section and the password encoding.
    const QString path = fileName.isEmpty() ? nirt::configFilePath() : fileName;
    auto ini = nirt::IniFile::load(path);
    ini.setValue(nirt::sectionOrMain(section), ident, stored);
    ini.save(path);
}

QString ReadReg(const QString& section, const QString& ident, const QString& defaultValue)
{
    QSettings s(nirt::settingsFilePath(), QSettings::IniFormat);
    if (!section.isEmpty())
        s.beginGroup(section);
    return s.value(ident, defaultValue).toString();
}

void WriteReg(const QString& section, const QString& ident, const QString& value)
{
    nirt::writeUserSettings([&](QSettings& s) {
        if (!section.isEmpty())
            s.beginGroup(section);
        s.setValue(ident, value);
    });
}
