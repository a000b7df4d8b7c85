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
    opened_ = true;
    if (SertFormOf(pSERT) != SertForm::Store) {
        const QString number = QString::fromLatin1(pSERT);
        CheckSertNotAfter(number);
        tokenRun_ = std::make_unique<TokenRunSession>(TokenRunSession::Scope::Run);
        return tokenRun_->logIn(number, pSERT_Password);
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
    return tokenRun_ ? tokenRun_->sign(text, QString::fromLatin1(pSERT), pSERT_Password) : QByteArray();
}
