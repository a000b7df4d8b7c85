#include "signature/UserSert.h"

#include "app/DM.h"
#include "app/Session.h"
#include "platform/Error.h"
#include "signature/Pkcs11.h"
#include "store/Cp1251.h"

#include <QTimeZone>
#include <optional>

using nirt::Error;

namespace {

// Blanks, line breaks and other control characters at both ends go, as the system's trim does.
QString trimText(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] <= QLatin1Char(' '))
        ++b;
    while (e > b && s[e - 1] <= QLatin1Char(' '))
        --e;
    return s.mid(b, e - b);
}

// Everything after the first occurrence of the marker; nothing when it does not occur.
std::optional<QString> after(const QString& s, const QString& marker)
{
    const qsizetype at = s.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    return s.mid(at + marker.size());
}

QDateTime wallClock(const QDateTime& d) { return QDateTime(d.date(), d.time(), QTimeZone::utc()); }

} // namespace

SertForm SertFormOf(const QByteArray& sert)
{
    if (sert.isEmpty())
        return SertForm::None;
    return sert.size() <= kTokenSertMaxLength ? SertForm::Token : SertForm::Store;
}

QDateTime SertNotAfterFromInfo(const QString& sSERT, const QString& info)
{
    if (info.isEmpty())
        throw Error(QStringLiteral("Сертификат \"") + sSERT + QStringLiteral("\" не найден!"));
    const QString marker = QStringLiteral("Not After : ");
    if (!info.contains(marker))
        throw Error(QStringLiteral("В сертификате не найдена секция \"Not After\"!"));
    QString rest = trimText(*after(info, marker));
    const qsizetype gmt = rest.indexOf(QLatin1String("GMT"));
    if (gmt >= 0)
        rest = trimText(rest.left(gmt));
    if (rest.isEmpty())
        throw Error(QStringLiteral("В вашем сертификате пустая секция \"Not After\"!"));

    const QStringList words = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto word = [&](int i) { return i < words.size() ? words[i] : QString(); };
    const QString built = word(3) + QLatin1Char('-') + word(0) + QLatin1Char('-') + word(1) + QLatin1Char(' ') + word(2);

    // The text comes from the token: it reaches the server as a value, never as SQL.
    DM->qWork.close();
    DM->qWork.setSql(QStringLiteral("select cast(cast(? as varchar(64)) as timestamp) from rdb$database"));
    DM->qWork.open({built});
    const QDateTime result = DM->qWork.field(0, 0).asDateTime();
    DM->qWork.close();
    return result;
}

QDateTime GetSertNotAfter(const QString& sSERT) { return SertNotAfterFromInfo(sSERT, PKCS11GetCertificateInfo(sSERT)); }

void CheckSertNotAfter(const QString& sSERT)
{
    if (wallClock(QDateTime::currentDateTime()) > wallClock(GetSertNotAfter(sSERT)))
        throw Error(QStringLiteral("Срок действия вашего сертификата (") + sSERT + QStringLiteral(") истек!"));
}

QString OrgNumberFromInfo(const QString& info)
{
    const QString marker = QStringLiteral("Subject: ");
    if (!info.contains(marker))
        throw Error(QStringLiteral("В сертификате не найдена секция \"Subject\"!\r\n") + info);
    QString subject = trimText(*after(info, marker));
    const qsizetype lf = subject.indexOf(QLatin1Char('\n'));
    if (lf >= 0)
        subject = trimText(subject.left(lf));

    const QString noNumber = QStringLiteral("Невозможно подписать документ подписью организации, так как в вашем "
                                            "сертификате не найден ОГРН организации!");
    std::optional<QString> found = after(subject, QStringLiteral("OGRN="));
    if (!found)
        found = after(subject, QStringLiteral("1.2.643.100.1="));
    if (!found)
        throw Error(noNumber);
    QString number = trimText(*found);
    const qsizetype comma = number.indexOf(QLatin1Char(','));
    if (comma >= 0)
        number = trimText(number.left(comma));
    if (number.isEmpty())
        throw Error(noNumber);
    return number;
}

void CheckOrgSertificate()
{
    if (pSERT.isEmpty())
        throw Error(QStringLiteral("Для этого пользователя не указан сертификат!"));
    if (!nirt::isFlag(pSIGN_ORGANIZATION))
        throw Error(QStringLiteral("У вас нет прав на подпись ЭП организации и отправку в НИРТ!"));
    const QString sert = nirt::store::fromCp1251(pSERT);
    const QString info = PKCS11GetCertificateInfo(sert);
    if (info.isEmpty())
        throw Error(QStringLiteral("Ключ с сертификатом ") + sert + QStringLiteral(" не найден!"));
    OrgNumberFromInfo(info);
}
