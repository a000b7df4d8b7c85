/*
 * Classifies a user's certificate reference by its length and checks token certificates before
 * signing. It reads expiry from the token's certificate text and has the database server turn that
 * text into a timestamp. It also checks that the user may sign for the organisation.
 */
#include "signature/UserSert.h"

#include "app/DM.h"
#include "app/Session.h"
#include "platform/Error.h"
#include "signature/CertInfoText.h"
#include "signature/Pkcs11.h"
#include "store/Cp1251.h"

#include <QTimeZone>

using nirt::Error;

namespace {

// Keeps the date and time as written and only labels them UTC, with no conversion, so two values
// are compared by their wall-clock readings.
QDateTime wallClock(const QDateTime& d) { return QDateTime(d.date(), d.time(), QTimeZone::utc()); }

} // namespace

SertForm SertFormOf(const QByteArray& sert)
{
    if (sert.isEmpty())
        return SertForm::None;
    // A 70-byte reference is a token certificate number; a 71-byte one is store DER.
    return sert.size() <= kTokenSertMaxLength ? SertForm::Token : SertForm::Store;
}

QDateTime SertNotAfterFromInfo(const QString& sSERT, const QString& info)
{
    const QString built = NotAfterTimestampText(sSERT, info);

    // The text comes from the token: it reaches the server as a value, never as SQL.
    DM->qWork.close();
    // The shared query is closed before and after use, so whatever it held before is not reused
    // and it is left closed.
    DM->qWork.setSql(QStringLiteral("select cast(cast(? as varchar(64)) as timestamp) from rdb$database"));
    DM->qWork.open({built});
    const QDateTime result = DM->qWork.field(0, 0).asDateTime();
    DM->qWork.close();
    return result;
}

QDateTime GetSertNotAfter(const QString& sSERT) { return SertNotAfterFromInfo(sSERT, PKCS11GetCertificateInfo(sSERT)); }

void CheckSertNotAfter(const QString& sSERT)
{
    CheckSertNotAfter(sSERT, GetSertNotAfter(sSERT));
}

void CheckSertNotAfter(const QString& sSERT, const QDateTime& notAfter)
{
    // Local current time against expiry as written: expiry 10:00, local clock 10:01 raises.
    if (wallClock(QDateTime::currentDateTime()) > wallClock(notAfter))
        throw Error(QStringLiteral("Срок действия вашего сертификата (") + sSERT + QStringLiteral(") истек!"));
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
    // Called after the user, right and token checks; its result is not kept.
    OrgNumberFromInfo(info);
}
