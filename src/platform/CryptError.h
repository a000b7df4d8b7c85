#pragma once
#include "platform/Error.h"

#include <QtGlobal>

namespace nirt {

// Codes of the certificate store's failures: the numbers a Windows certificate store gives
// for the same situations, so that messages read the same on every workstation.
namespace syserr {
inline constexpr quint32 NotFound = 0x80092004;       // object or property not found (no private key)
inline constexpr quint32 HashValue = 0x80091007;      // the text does not match the signature
inline constexpr quint32 BadKeyset = 0x80090016;      // key container missing or unreadable
inline constexpr quint32 Asn1BadTag = 0x8009310B;     // bytes are not the expected ASN.1 structure
inline constexpr quint32 InvalidMsgType = 0x80091004; // a message that is not SignedData
inline constexpr quint32 SignerNotFound = 0x8009100E; // no signer, or no certificate of the signer
inline constexpr quint32 UnknownAlgo = 0x80091002;    // algorithm without a known hash
inline constexpr quint32 BadSignature = 0x80090006;   // signature over the signed attributes is wrong
inline constexpr quint32 WrongPassword = 0x8010006B;  // the password does not open the key container
inline constexpr quint32 AccessDenied = 0x80070005;   // file system refused the store folder or a file
inline constexpr quint32 Fail = 0x80090020;           // any other cryptographic failure
} // namespace syserr

// The system's text for a code (Russian, ending with a full stop).
QString systemErrorText(quint32 code);

// A failed store operation: the code and the system's text, with what the library said
// (when it said anything) in brackets.
class CryptError : public Error {
public:
    explicit CryptError(quint32 code, const QString& detail = {});
    quint32 code() const noexcept { return code_; }
    const QString& systemText() const noexcept { return text_; }

private:
    quint32 code_;
    QString text_;
};

} // namespace nirt
