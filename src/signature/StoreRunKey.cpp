/*
 * Keeps an opened store certificate context for a run of signatures. open builds it once, sign
 * reuses it for each text, and the destructor releases the provider and then the store.
 */
#include "signature/StoreRunKey.h"

#include "platform/Error.h"

std::unique_ptr<StoreRunKey> StoreRunKey::open(const QByteArray& sert, KeyPasswords& passwords)
{
    std::unique_ptr<StoreRunKey> key(new StoreRunKey);
    key->ctx_ = OpenStoreAndCertificateContext(sert, {}, passwords);
    if (key->ctx_.cancelled)
        return nullptr;
    // The key is open; its password is of no further use to the run.
    WipeKeyPassword(key->ctx_.password);
    GetSertParams(sert, key->notBefore_, key->notAfter_);
    return key;
}

StoreRunKey::~StoreRunKey()
{
    SignDestroyProv(ctx_);
    ctx_.store.reset();
}

QByteArray StoreRunKey::sign(const QByteArray& text) const
{
    // Checked at every signature, so a certificate that runs out during a long run is refused at
    // its next text.
    CheckSertBounds(notBefore_, notAfter_);
    QByteArray signature;
    try {
        signature = nirt::CertStore::signDetached(ctx_.cert, ctx_.prov.get(), text);
    } catch (const nirt::CryptError& e) {
        RaiseLastOSErrorIT(QStringLiteral("Ошибка при определении размера подписи"), false, e);
    }
    if (signature.isEmpty())
        throw nirt::Error(QStringLiteral("Ошибка при создании подписи PKCS7!"));
    return signature;
}
