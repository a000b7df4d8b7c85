#pragma once
#include "signature/CertValidity.h"

#include <QHash>
#include <QSet>
#include <QStringList>

// The certificate states of the organisation's signers, each read once per login when first
// shown: store certificates from their bytes, token certificates from the inserted tokens' texts
// (no PIN). A signer whose certificate cannot be read (another employee's token) has no state.
class SignerCertWatch {
public:
    // tokenTexts: the inserted tokens' certificate texts (PKCS11CertificateInfos()).
    SignerCertWatch(const QDateTime& now, int warningDays, const QStringList& tokenTexts);

    // Reads the state of a signer's certificate reference (S_USER.SERT).
    void add(const QString& signerId, const QByteArray& sert);
    bool knows(const QString& signerId) const { return read_.contains(signerId); }

    // The state and its text; nullopt for a valid or unread certificate.
    struct Look {
        CertPeriodState state;
        QString note;
    };
    std::optional<Look> lookOf(const QString& signerId) const;

private:
    QDateTime now_;
    int warningDays_;
    QStringList tokenTexts_;
    QHash<QString, Look> looks_;
    QSet<QString> read_;
};
