#pragma once
#include "signature/CertInfoText.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A user's certificate reference (S_USER.SERT, pSERT) and the checks made on it before signing.

// The reference's form, told by its length alone.
enum class SertForm {
    None,  // empty: no certificate
    Token, // 1 to 70 characters: a token certificate's number
    Store  // longer: the DER bytes of a certificate of the personal store "MY"
};
inline constexpr qsizetype kTokenSertMaxLength = 70;
SertForm SertFormOf(const QByteArray& sert);

// Expiry of a token certificate, taken as written (universal time, not converted).
QDateTime GetSertNotAfter(const QString& sSERT);
// The expiry in a token certificate text of sSERT ("Not After : "), converted by the
// database server on DM->qWork.
QDateTime SertNotAfterFromInfo(const QString& sSERT, const QString& info);
// Raises when the token certificate has expired by the local clock.
void CheckSertNotAfter(const QString& sSERT);
// The same against its expiry read before (GetSertNotAfter), for a run that checks it at every signature.
void CheckSertNotAfter(const QString& sSERT, const QDateTime& notAfter);

// Raises unless the logged-in user may sign for the organisation with a token certificate
// that names the organisation's registration number (OGRN).
void CheckOrgSertificate();
