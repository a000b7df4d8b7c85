/*
 * Carries out the single PKCS#11 steps the token operations are built from. These are: listing
 * slots with a token, reading token info and tries left, checking for the GOST hash mechanism,
 * searching keys and certificates, and calling the library's extension functions for a
 * certificate's text and a detached PKCS#7 signature. Each function takes a loaded Library and,
 * where needed, an open session. It fetches its functions from the Library by name and raises
 * CallFailure with the library's return value when a call is refused. Buffers the extension calls
 * allocate are copied out and handed back through C_EX_FreeBuffer.
 */
#include "signature/Pkcs11Token.h"

#include "platform/Error.h"

namespace nirt::pkcs11 {

namespace {

// A search returns at most this many handles; only one C_FindObjects call is made, so matches
// beyond this are not seen.
constexpr CK_ULONG kMaxObjects = 100;

// A buffer the library allocated, given back to it once the bytes are copied.
class LibraryBuffer {
public:
    explicit LibraryBuffer(const Library& lib) : free_(lib.fn<CK_C_EX_FreeBuffer>("C_EX_FreeBuffer")) {}
    ~LibraryBuffer()
    {
        // Freed here only when takeCopy() was not reached, e.g. when the call that fills the
        // buffer was refused.
        if (data)
            free_(data);
    }
    LibraryBuffer(const LibraryBuffer&) = delete;
    LibraryBuffer& operator=(const LibraryBuffer&) = delete;

    QByteArray takeCopy()
    {
        // A null buffer gives an empty array; size counts bytes.
        QByteArray copy = data ? QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
                               : QByteArray();
        const CK_RV rv = free_(data);
        // Nulled before any raise, so the destructor does not free the same buffer again.
        data = nullptr;
        if (rv != CKR_OK)
            throw failedCall(QStringLiteral("C_EX_FreeBuffer"), rv);
        return copy;
    }

    CK_BYTE_PTR data = nullptr;
    CK_ULONG size = 0;

private:
    CK_C_EX_FreeBuffer free_;
};

std::vector<CK_OBJECT_HANDLE> findObjects(const Library& lib, CK_SESSION_HANDLE session, CK_ATTRIBUTE* tmpl,
                                          CK_ULONG count)
{
    CK_RV rv = lib.fn<CK_C_FindObjectsInit>("C_FindObjectsInit")(session, tmpl, count);
    if (rv != CKR_OK)
        throw failedCall(QStringLiteral("C_FindObjectsInit"), rv);
    std::vector<CK_OBJECT_HANDLE> found(kMaxObjects);
    CK_ULONG n = 0;
    rv = lib.fn<CK_C_FindObjects>("C_FindObjects")(session, found.data(), kMaxObjects, &n);
    if (rv != CKR_OK)
        throw failedCall(QStringLiteral("C_FindObjects"), rv);
    // Guards against a count larger than the array the library was given.
    found.resize(std::min(n, kMaxObjects));
    rv = lib.fn<CK_C_FindObjectsFinal>("C_FindObjectsFinal")(session);
    if (rv != CKR_OK)
        throw failedCall(QStringLiteral("C_FindObjectsFin"), rv);
    return found;
}

} // namespace

std::vector<CK_SLOT_ID> slotsWithToken(const Library& lib, const QString& noTokenMessage)
{
    const auto getSlotList = lib.fn<CK_C_GetSlotList>("C_GetSlotList");
    CK_ULONG count = 0;
    // The first call, with a null list, only asks for the count; CK_TRUE limits it to slots
    // holding a token.
    CK_RV rv = getSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK)
        throw CallFailure(firstCallFailure(QStringLiteral("C_GetSlotList"), rv), rv);
    if (count == 0)
        throw Error(noTokenMessage);
    std::vector<CK_SLOT_ID> ids(count);
    rv = getSlotList(CK_TRUE, ids.data(), &count);
    if (rv != CKR_OK)
        throw CallFailure(secondCallFailure(QStringLiteral("C_GetSlotList"), rv), rv);
    // The second call may report fewer slots than the first, e.g. when a token was pulled out in
    // between. The list is cut to the smaller number, and an empty list again means no token.
    ids.resize(std::min<size_t>(count, ids.size()));
    if (ids.empty())
        throw Error(noTokenMessage);
    return ids;
}

TokenInfo tokenInfo(const Library& lib, CK_SLOT_ID slot)
{
    CK_TOKEN_INFO info{};
    const CK_RV rv = lib.fn<CK_C_GetTokenInfo>("C_GetTokenInfo")(slot, &info);
    if (rv != CKR_OK)
        throw failedCall(QStringLiteral("C_GetTokenInfo"), rv);
    TokenInfo out;
    // The token's serial and label fields are fixed-size and padded with blanks, not null-ended,
    // so the whole field is read and then trimmed.
    out.serial = QString::fromLatin1(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber).trimmed();
    out.label = QString::fromUtf8(reinterpret_cast<const char*>(info.label), sizeof info.label).trimmed();
    out.flags = info.flags;
    // Looked up at call time: a library without this extension leaves triesLeft at -1.
    if (const auto triesLeft = lib.optionalFn<CK_C_EX_GetPinTriesLeft>("C_EX_GetPinTriesLeft")) {
        CK_ULONG left = 0;
        const CK_RV r = triesLeft(slot, &left);
        if (r != CKR_OK)
            throw failedCall(QStringLiteral("C_EX_GetPinTriesLeft"), r);
        // Clamped so the count fits an int; e.g. 10 stays 10.
        out.triesLeft = static_cast<int>(std::min<CK_ULONG>(left, 1000));
    }
    return out;
}

bool offersGostHash(const Library& lib, CK_SLOT_ID slot)
{
    const auto getMechanismList = lib.fn<CK_C_GetMechanismList>("C_GetMechanismList");
    CK_ULONG count = 0;
    CK_RV rv = getMechanismList(slot, nullptr, &count);
    if (rv != CKR_OK)
        throw CallFailure(firstCallFailure(QStringLiteral("C_GetMechanismList"), rv), rv);
    std::vector<CK_MECHANISM_TYPE> mechanisms(count);
    rv = getMechanismList(slot, mechanisms.data(), &count);
    if (rv != CKR_OK)
        throw CallFailure(secondCallFailure(QStringLiteral("C_GetMechanismList"), rv), rv);
    mechanisms.resize(std::min<size_t>(count, mechanisms.size()));
    return std::find(mechanisms.begin(), mechanisms.end(), CKM_GOSTR3411_12_256) != mechanisms.end();
}

std::vector<CK_OBJECT_HANDLE> findPrivateKeys(const Library& lib, CK_SESSION_HANDLE session)
{
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE privateKeyTemplate[] = {{CKA_CLASS, &privateKey, sizeof privateKey}};
    return findObjects(lib, session, privateKeyTemplate, std::size(privateKeyTemplate));
}

std::vector<CK_OBJECT_HANDLE> findCertificates(const Library& lib, CK_SESSION_HANDLE session)
{
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    CK_BBOOL onToken = CK_TRUE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    // Only X.509 certificates stored on the token itself match.
    CK_ATTRIBUTE certificateTemplate[] = {{CKA_CLASS, &certificate, sizeof certificate},
                                          {CKA_TOKEN, &onToken, sizeof onToken},
                                          {CKA_CERTIFICATE_TYPE, &x509, sizeof x509}};
    return findObjects(lib, session, certificateTemplate, std::size(certificateTemplate));
}

QString certificateInfoText(const Library& lib, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert)
{
    LibraryBuffer text(lib);
    const CK_RV rv = lib.fn<CK_C_EX_GetCertificateInfoText>("C_EX_GetCertificateInfoText")(session, cert, &text.data,
                                                                                          &text.size);
    if (rv != CKR_OK)
        throw failedCall(QStringLiteral("C_EX_GetCertificateInfoText"), rv);
    // Decoded after the copy, when the library's buffer has already been given back.
    return QString::fromUtf8(text.takeCopy());
}

QByteArray signOnToken(const Library& lib, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert, const QByteArray& text)
{
    // The library takes the data through a non-const pointer; it gets a copy.
    QByteArray data = text;
    LibraryBuffer signature(lib);
    const CK_RV rv = lib.fn<CK_C_EX_PKCS7Sign>("C_EX_PKCS7Sign")(
        session, reinterpret_cast<CK_BYTE_PTR>(data.data()), static_cast<CK_ULONG>(data.size()), cert,
        &signature.data, &signature.size, 0, nullptr, 0, PKCS7_DETACHED_SIGNATURE);
    if (rv != CKR_OK)
        throw failedCall(QStringLiteral("C_EX_PKCS7Sign"), rv);
    return signature.takeCopy();
}

} // namespace nirt::pkcs11
