#pragma once
// The token library's three extension functions beside the PKCS#11 standard ones.
#include <p11-kit/pkcs11.h>

// Vendor mechanism: GOST R 34.11-2012 hash with a 256-bit result. A slot that lists it
// can make GOST R 34.10-2012 signatures.
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3411_12_256 = 0xD4321012UL;

// Readable text of a certificate (UTF-8) in a buffer the library allocates.
typedef CK_RV (*CK_C_EX_GetCertificateInfoText)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hCert,
                                                CK_CHAR_PTR* pInfo, CK_ULONG_PTR pulInfoSize);
// PKCS#7 signature of the data by the certificate's key in a buffer the library allocates;
// flags 1 leaves the data out (detached).
typedef CK_RV (*CK_C_EX_PKCS7Sign)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataSize,
                                   CK_OBJECT_HANDLE hCert, CK_BYTE_PTR* ppEnvelope, CK_ULONG_PTR pEnvelopeSize,
                                   CK_OBJECT_HANDLE hPrivKey, CK_OBJECT_HANDLE_PTR phCertificates,
                                   CK_ULONG ulCertificatesLen, CK_ULONG flags);
// Releases a buffer that one of the two above returned.
typedef CK_RV (*CK_C_EX_FreeBuffer)(CK_BYTE_PTR pBuffer);

// The user PIN's tries left on the slot's token; a library without it tells only the standard
// token flags (count low, final try, locked).
typedef CK_RV (*CK_C_EX_GetPinTriesLeft)(CK_SLOT_ID slotID, CK_ULONG_PTR pulTries);

inline constexpr CK_ULONG PKCS7_DETACHED_SIGNATURE = 0x01UL;
