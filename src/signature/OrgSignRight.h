#pragma once
#include <QByteArray>
#include <QString>

// Who may release a document with the organisation's signature.

// Raises unless the logged-in user has a certificate, the right to sign for the organisation,
// and a certificate that names the organisation's registration number (OGRN), whichever form
// the certificate takes. Every road that releases asks it before it signs anything.
void CheckReleaseRight();

// The registration number named in the subject of a certificate (DER); raises as the token
// form's check does when there is none.
QString OrgNumberOfCertificate(const QByteArray& der);
