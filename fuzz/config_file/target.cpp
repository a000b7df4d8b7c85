// The configuration file beside the executable, read as the program reads it at start, then
// rewritten as the installation and the password dialog do: one value changes, nothing else.
#include "app/Config.h"
#include "platform/Error.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

const QString kPassword = QStringLiteral("Password");
const QString kUser = QStringLiteral("User");
const QString kBroken = QStringLiteral("Не удается расшифровать пароль!");
const QString kAbsent = QStringLiteral("<absent>");

void require(bool invariant)
{
    if (!invariant)
        std::abort();
}

// Every value the program reads from the file, by key; a password that cannot be decoded
// reads as its message.
QHash<QString, QString> readAll()
{
    static const QString keys[] = {kPassword,
                                   kUser,
                                   QStringLiteral("DataBasePath"),
                                   QStringLiteral("ServerTimeout"),
                                   QStringLiteral("RegistryServiceNamespace"),
                                   QStringLiteral("RegistryClientEntityId"),
                                   QStringLiteral("RegionalServerAddress"),
                                   QStringLiteral("PelmarVer"),
                                   QStringLiteral("PIN_DEFAULT_USER")};
    QHash<QString, QString> values;
    for (const QString& key : keys) {
        try {
            values.insert(key, ReadRegIni({}, key, kAbsent));
        } catch (const nirt::Error& e) {
            require(key == kPassword && e.message() == kBroken);
            values.insert(key, e.message());
        }
    }
    return values;
}

// What the file keeps of a password: its 7-bit characters.
QString asStored(const QString& plain)
{
    QString s = plain;
    for (QChar& c : s)
        if (c.unicode() >= 0x80)
            c = QLatin1Char('?');
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QTemporaryDir dir;
    static const bool configured = (nirt::setExecutablePathForConfig(dir.filePath(QStringLiteral("NIRT"))), true);
    (void)configured;
    const QString path = dir.filePath(QStringLiteral("NIRT.ini"));

    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            return 0;
    }
    QHash<QString, QString> expected = readAll();

    // A value typed by the user: the first line of the input.
    QString typed = QString::fromUtf8(bytes.left(80));
    typed.truncate(typed.indexOf(QLatin1Char('\n')) < 0 ? typed.size() : typed.indexOf(QLatin1Char('\n')));
    typed.remove(QLatin1Char('\r'));

    WriteRegIni({}, kUser, typed);
    expected.insert(kUser, typed);
    require(readAll() == expected);

    WriteRegIni({}, kPassword, typed);
    expected.insert(kPassword, asStored(typed));
    require(readAll() == expected);
    return 0;
}
