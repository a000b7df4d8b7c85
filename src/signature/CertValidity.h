#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// Whether a certificate can sign now, and whether it is about to stop: told before any signing
// is tried, at the login and in the signers panel.

enum class CertPeriodState { Valid, ExpiringSoon, Expired, NotYetValid };

struct CertPeriod {
    QDateTime notBefore; // as written in the certificate
    QDateTime notAfter;

    // The state at now (the local clock's calendar fields, compared as the bounds are written,
    // as the signing's own checks do); ExpiringSoon when no more than warningDays are left.
    CertPeriodState stateAt(const QDateTime& now, int warningDays) const;
};

// The warning period in days: NIRT.ini [MAIN] CertExpiryWarningDays, 30 unless set.
int CertExpiryWarningDays();

// The bounds of a DER certificate; nullopt when the bytes are not one.
std::optional<CertPeriod> CertPeriodOfDer(const QByteArray& der);
// The bounds in a token certificate's readable text ("Not Before: ", "Not After : ",
// "Dec  3 10:00:00 2027 GMT"); nullopt when either is missing or unreadable.
std::optional<CertPeriod> CertPeriodOfInfo(const QString& info);
// What the employee is told of the state: empty for a valid certificate.
QString CertPeriodNote(const CertPeriod& period, CertPeriodState state);
