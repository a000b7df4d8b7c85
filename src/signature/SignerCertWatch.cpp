/*
 * Records, per signer id, that the certificate reference was read and, when its period is not
 * Valid at now_, the state and note to show. A store reference is read from its DER bytes. A token
 * reference is matched by serial line against the token texts given at construction. A reference
 * of no form, or with no matching token, leaves the signer read but without a look.
 */
#include "signature/SignerCertWatch.h"

#include "signature/Pkcs11.h"
#include "signature/UserSert.h"
#include "store/Cp1251.h"

SignerCertWatch::SignerCertWatch(const QDateTime& now, int warningDays, const QStringList& tokenTexts)
    : now_(now), warningDays_(warningDays), tokenTexts_(tokenTexts)
{
}

void SignerCertWatch::add(const QString& signerId, const QByteArray& sert)
{
    std::optional<CertPeriod> period;
    switch (SertFormOf(sert)) {
    case SertForm::None: break;
    case SertForm::Store: period = CertPeriodOfDer(sert); break;
    case SertForm::Token: {
        const QString number = nirt::store::fromCp1251(sert);
        for (const QString& text : tokenTexts_)
            if (nirt::pkcs11::sameCertificateNumber(nirt::pkcs11::serialLineOf(text), number)) {
                period = CertPeriodOfInfo(text);
                break;
            }
        break;
    }
    }
    // The old look is dropped first, so a re-added signer whose certificate is now valid or
    // unreadable shows no stale state.
    looks_.remove(signerId);
    read_.insert(signerId);
    if (!period)
        return;
    const CertPeriodState state = period->stateAt(now_, warningDays_);
    if (state != CertPeriodState::Valid)
        looks_.insert(signerId, {state, CertPeriodNote(*period, state)});
}

std::optional<SignerCertWatch::Look> SignerCertWatch::lookOf(const QString& signerId) const
{
    const auto it = looks_.find(signerId);
    if (it == looks_.end())
        return std::nullopt;
    return *it;
}
