/*
 * Decides a certificate's state at a moment, reads the warning period from the settings and turns
 * a state into the note the employee sees. Every comparison goes through wallClock, so only
 * calendar fields count.
 */
#include "signature/CertValidity.h"

#include "app/Config.h"
#include "signature/Crypt.h"

#include <QTimeZone>

namespace {

constexpr qint64 kSecondsPerDay = 24 * 60 * 60;

// Relabels the same date and time as UTC, dropping any zone, so that two values compare by their
// written fields alone.
QDateTime wallClock(const QDateTime& d) { return QDateTime(d.date(), d.time(), QTimeZone::utc()); }

} // namespace

CertPeriodState CertPeriod::stateAt(const QDateTime& now, int warningDays) const
{
    const QDateTime at = wallClock(now);
    if (at < wallClock(notBefore))
        return CertPeriodState::NotYetValid;
    if (at > wallClock(notAfter))
        return CertPeriodState::Expired;
    // With 30 warning days the limit is 2,592,000 seconds, and a certificate ending exactly that
    // far ahead is already ExpiringSoon.
    if (at.secsTo(wallClock(notAfter)) <= qint64(warningDays) * kSecondsPerDay)
        return CertPeriodState::ExpiringSoon;
    return CertPeriodState::Valid;
}

int CertExpiryWarningDays()
{
    bool ok = false;
    const int days =
        ReadRegIni(QStringLiteral("MAIN"), QStringLiteral("CertExpiryWarningDays"), QStringLiteral("30")).toInt(&ok);
    // Text that is not a number, or a negative number, falls back to 30.
    return ok && days >= 0 ? days : 30;
}

std::optional<CertPeriod> CertPeriodOfDer(const QByteArray& der)
{
    try {
        CertPeriod p;
        GetSertParams(der, p.notBefore, p.notAfter);
        return p;
    } catch (const std::exception&) {
        // Any std::exception raised while loading the certificate or reading its bounds means no
        // period.
        return std::nullopt;
    }
}

QString CertPeriodNote(const CertPeriod& period, CertPeriodState state)
{
    const auto day = [](const QDateTime& d) { return d.toString(QStringLiteral("dd.MM.yyyy")); };
    switch (state) {
    case CertPeriodState::Valid: return {};
    case CertPeriodState::ExpiringSoon:
        return QStringLiteral("Срок действия сертификата истекает %1: закажите новый сертификат заранее.")
            .arg(day(period.notAfter));
    case CertPeriodState::Expired:
        return QStringLiteral("Срок действия сертификата истек %1: подписать им документ нельзя.").arg(day(period.notAfter));
    case CertPeriodState::NotYetValid:
        return QStringLiteral("Сертификат начнет действовать только %1: подписать им документ пока нельзя.")
            .arg(day(period.notBefore));
    }
    return {};
}
