#include "pipeline/RegistrySettings.h"

#include "app/Config.h"
#include "platform/Error.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

const QString kNamespaceKey = QStringLiteral("RegistryServiceNamespace");
const QString kClientKey = QStringLiteral("RegistryClientEntityId");
const QString kRegionalKey = QStringLiteral("RegionalServerAddress");

const QString kDefaultHost = QStringLiteral("registry.example");
const QString kDefaultClientEntityId = QStringLiteral("5f0c8a2e-3b1d-4c7a-9e6f-2a4b8c0d1e3f");
const QString kDefaultRegionalAddress = QStringLiteral("10.0.0.1");

QString fileName() { return nirt::configFilePath(); }

} // namespace

QString RegistryServiceNamespaceFor(const QString& host)
{
    return QStringLiteral("http://") + host + QStringLiteral("/iehr/emdr/service/");
}

bool IsCanonicalGuid(const QString& text)
{
    static const QRegularExpression guid(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    return guid.match(text).hasMatch();
}

RegistrySettings ReadRegistrySettings()
{
    RegistrySettings s;
    const QString host = ReadRegIni({}, kNamespaceKey, kDefaultHost).trimmed();
    const QUrl url(RegistryServiceNamespaceFor(host), QUrl::StrictMode);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty() || url.path() != QLatin1String("/iehr/emdr/service/"))
        throw nirt::Error(QStringLiteral("Параметр \"") + kNamespaceKey + QStringLiteral("\" в файле ") + fileName() +
                          QStringLiteral(" должен содержать имя сервера реестра, например ") + kDefaultHost +
                          QStringLiteral(" (сейчас \"") + host + QStringLiteral("\")!"));
    s.serviceNamespace = RegistryServiceNamespaceFor(host);

    s.clientEntityId = ReadRegIni({}, kClientKey, kDefaultClientEntityId).trimmed();
    if (!IsCanonicalGuid(s.clientEntityId))
        throw nirt::Error(QStringLiteral("Параметр \"") + kClientKey + QStringLiteral("\" в файле ") + fileName() +
                          QStringLiteral(" должен содержать идентификатор вида "
                                         "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx из строчных шестнадцатеричных цифр "
                                         "(сейчас \"") +
                          s.clientEntityId + QStringLiteral("\")!"));

    s.regionalServerAddress = ReadRegIni({}, kRegionalKey, kDefaultRegionalAddress).trimmed();
    return s;
}
