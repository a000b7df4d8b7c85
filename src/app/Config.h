#pragma once
#include <QHash>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

class QSettings;
class QWidget;

// The configuration file beside the executable: section "MAIN" unless one is named.
// "Password" (exactly so) is encoded on write and decoded on read.
QString ReadRegIni(const QString& section, const QString& ident, const QString& defaultValue);
void WriteRegIni(const QString& section, const QString& ident, const QString& value, const QString& fileName = {});

// The per-user settings (the legacy registry key): "section" is the sub-key, empty for the key itself.
QString ReadReg(const QString& section, const QString& ident, const QString& defaultValue);
void WriteReg(const QString& section, const QString& ident, const QString& value);

namespace nirt {

// Path of the running executable's configuration file: an existing file with the ".INI"
// extension in any letter case, otherwise "<base>.ini". A link is followed to its target,
// which is what messages name and writes change.
QString configFilePath();
// Overrides the executable path the configuration is derived from (tests, installation).
void setExecutablePathForConfig(const QString& exePath);
// The executable path in force: the override, else the running program's.
QString executablePathForConfig();
// The per-user settings file: "<base>.conf" in $NIRT_SETTINGS_DIR, else in the user's
// configuration folder.
QString settingsFilePath();

// Stores remembered preferences (the legacy registry key). They are not worth stopping work
// for: when the file cannot be written the user is warned once in the run and work goes on.
void writeUserSettings(const std::function<void(QSettings&)>& fill);
// Lets the next failing write warn again, as in a new run (tests).
void forgetUserSettingsWarning();

QString encodePassword(const QString& plain);  // raises "Не удается зашифровать пароль!"
QString decodePassword(const QString& stored); // raises "Не удается расшифровать пароль!"

// Stores a window's position and size, plus named extra values, under the window's class name.
void saveWindowPlacement(const QWidget* window, const QString& className,
                         const QList<QPair<QString, QString>>& extra = {});
// Applies the smallest size of the class and a stored placement (when there is one), and
// returns the stored extra values by name.
QHash<QString, QString> restoreWindowPlacement(QWidget* window, const QString& className);
// The smallest size the user can drag a window of the class to; empty for other classes.
QSize minimumWindowSize(const QString& className);

} // namespace nirt
