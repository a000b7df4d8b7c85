#pragma once
// Steps the token operations share, over a loaded library.
#include "signature/Pkcs11Library.h"

#include <QString>
#include <vector>

namespace nirt::pkcs11 {

// Slots with a token, in the library's order; raises noTokenMessage when there is none.
std::vector<CK_SLOT_ID> slotsWithToken(const Library& lib, const QString& noTokenMessage);

// What the token tells of itself without a login.
struct TokenInfo {
    QString serial;
    QString label;
    CK_FLAGS flags = 0;
    int triesLeft = -1; // the user PIN's tries left; -1 when the library does not tell
};
TokenInfo tokenInfo(const Library& lib, CK_SLOT_ID slot);

// True when the slot's mechanism list holds the GOST R 34.11-2012 256-bit hash.
bool offersGostHash(const Library& lib, CK_SLOT_ID slot);

// Handles of the objects matching the template, at most 100.
std::vector<CK_OBJECT_HANDLE> findPrivateKeys(const Library& lib, CK_SESSION_HANDLE session);
std::vector<CK_OBJECT_HANDLE> findCertificates(const Library& lib, CK_SESSION_HANDLE session);

// The library's readable text of a certificate, decoded from UTF-8.
QString certificateInfoText(const Library& lib, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert);

// Detached PKCS#7 of the text by the certificate's key (the session is logged in).
QByteArray signOnToken(const Library& lib, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert, const QByteArray& text);

} // namespace nirt::pkcs11
