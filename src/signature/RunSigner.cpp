#include "signature/RunSigner.h"

#include "app/Session.h"
#include "signature/Pkcs11.h"
#include "signature/StoreRunKey.h"
#include "signature/UserSert.h"

RunSigner::RunSigner() = default;
RunSigner::~RunSigner() = default;

bool RunSigner::open()
{
    opened_ = true;
    if (SertFormOf(pSERT) != SertForm::Store)
        return true; // a token is opened at every signature
    storeKey_ = StoreRunKey::open(pSERT);
    return storeKey_ != nullptr;
}

QByteArray RunSigner::sign(const QByteArray& text)
{
    if (!opened_ && !open())
        return {};
    if (SertFormOf(pSERT) == SertForm::Store)
        return storeKey_ ? storeKey_->sign(text) : QByteArray();
    const QString number = QString::fromLatin1(pSERT);
    CheckSertNotAfter(number);
    return PKCS11SignPKCS7(text, number, pSERT_Password);
}
