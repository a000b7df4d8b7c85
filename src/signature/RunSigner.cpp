/*
 * Signs the documents of a run with either a store key opened once or a token session logged in
 * once. The form is chosen by SertFormOf(pSERT) on every call.
 */
#include "signature/RunSigner.h"

#include "app/Session.h"
#include "signature/Pkcs11.h"
#include "signature/StoreRunKey.h"
#include "signature/TokenRunSession.h"
#include "signature/UserSert.h"

RunSigner::RunSigner() = default;
RunSigner::~RunSigner() = default;

bool RunSigner::open()
{
    // Set first, so a sign() after a cancelled or raising open() does not open again.
    opened_ = true;
    if (SertFormOf(pSERT) != SertForm::Store) {
        const QString number = QString::fromLatin1(pSERT);
        // Read once, before the run's session holds the token; checked again at every signature.
        tokenNotAfter_ = GetSertNotAfter(number);
        CheckSertNotAfter(number, tokenNotAfter_);
        tokenRun_ = std::make_unique<TokenRunSession>(TokenRunSession::Scope::Run);
        return tokenRun_->logIn(number, pSERT_Password, pSERT_PasswordToken);
    }
    storeKey_ = StoreRunKey::open(pSERT);
    return storeKey_ != nullptr;
}

QByteArray RunSigner::sign(const QByteArray& text)
{
    if (!opened_ && !open())
        return {};
    if (SertFormOf(pSERT) == SertForm::Store)
        return storeKey_ ? storeKey_->sign(text) : QByteArray();
    // A token form whose session was never created, as when open() raised before it, signs
    // nothing.
    if (!tokenRun_)
        return {};
    const QString number = QString::fromLatin1(pSERT);
    CheckSertNotAfter(number, tokenNotAfter_);
    return tokenRun_->sign(text, number, pSERT_Password, pSERT_PasswordToken);
}
