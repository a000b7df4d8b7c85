/*
 * Reads the registry identity values from section MAIN of the configuration file and validates
 * them. The host must form a proper service namespace URL, and the client identity must be a
 * canonical lower-case GUID. ReadRegistrySettings demands both keys and returns ready-to-use
 * values, while CheckGivenRegistrySettings validates only the keys that are present. The regional
 * server address is passed through without checks.
 */
#include "pipeline/RegistrySettings.h"

#include "app/Config.h"
#include "platform/Error.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

const QString kNamespaceKey = QStringLiteral("RegistryServiceNamespace");
const QString kClientKey = QStringLiteral("RegistryClientEntityId");
const QString kRegionalKey = QStringLiteral("RegionalServerAddress");

QString fileName() { return nirt::configFilePath(); }

// Values are trimmed, so a key holding only spaces counts as absent.
QString read(const QString& key) { return ReadRegIni({}, key, QString()).trimmed(); }

void checkHost(const QString& host)
{
    // The host is judged by the URL it produces. emdr.example.org and emdr.example.org:8080 pass,
    // while emdr.example.org/x makes the path /x/iehr/emdr/service/ and is refused.
    const QUrl url(RegistryServiceNamespaceFor(host), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.path() != QLatin1String("/iehr/emdr/service/"))
        throw nirt::Error(QStringLiteral("Параметр \"") + kNamespaceKey + QStringLiteral("\" в файле ") + fileName() +
                          QStringLiteral(" должен содержать имя сервера реестра, например emdr.example.org (сейчас \"") +
                          host + QStringLiteral("\")!"));
}

void checkClient(const QString& id)
{
    if (!IsCanonicalGuid(id))
        throw nirt::Error(QStringLiteral("Параметр \"") + kClientKey + QStringLiteral("\" в файле ") + fileName() +
                          QStringLiteral(" должен содержать идентификатор вида "
                                         "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx из строчных шестнадцатеричных цифр "
                                         "(сейчас \"") +
                          id + QStringLiteral("\")!"));
}

} // namespace

QString RegistryServiceNamespaceFor(const QString& host)
{
    return QStringLiteral("http://") + host + QStringLiteral("/iehr/emdr/service/");
}

bool IsCanonicalGuid(const QString& text)
{
    // The pattern is anchored, so the whole text must match; upper-case digits or surrounding
    // braces fail.
    static const QRegularExpression guid(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    return guid.match(text).hasMatch();
}

RegistrySettings ReadRegistrySettings()
{
    const QString host = read(kNamespaceKey);
    const QString client = read(kClientKey);
    // Both keys are checked for presence before either is validated, so one message names every
    // missing key, the client identity first.
    QStringList missing;
    if (client.isEmpty())
        missing << kClientKey;
    if (host.isEmpty())
        missing << kNamespaceKey;
    // A made-up identity would only be refused by the registry after the release.
    if (!missing.isEmpty())
        throw nirt::Error(QStringLiteral("Запрос не может быть подготовлен для отправки в НИРТ: в файле ") + fileName() +
                          QStringLiteral(" (раздел [MAIN]) не ") +
                          (missing.size() == 1 ? QStringLiteral("задан параметр ") : QStringLiteral("заданы параметры ")) +
                          missing.join(QStringLiteral(" и ")) +
                          QStringLiteral(", выдаваемые оператором реестра. Обратитесь к администратору!"));
    // Validation runs only after the presence check; each failure raises naming the key, the file
    // and the current value.
    checkHost(host);
    checkClient(client);
    RegistrySettings s;
    s.serviceNamespace = RegistryServiceNamespaceFor(host);
    s.clientEntityId = client;
    s.regionalServerAddress = read(kRegionalKey);
    return s;
}

void CheckGivenRegistrySettings()
{
    // Absent keys pass here without a message.
    if (const QString host = read(kNamespaceKey); !host.isEmpty())
        checkHost(host);
    if (const QString client = read(kClientKey); !client.isEmpty())
        checkClient(client);
}
