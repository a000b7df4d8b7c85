#pragma once
#include "signature/SignatureStatus.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

namespace nirt::store {
class Transaction;
}
class TrustedRoots;

// Whom the signatures of an organisation's requests must come from: the certificates of its
// users as the user directory holds them, and the authorities the site trusts.
struct SignerDirectory {
    QHash<QString, QList<QByteArray>> employees; // LOCALID -> S_USER.SERT of each row of that LOCALID
    QList<QByteArray> organisation;       // S_USER.SERT of the users who may sign for the organisation
    std::shared_ptr<const TrustedRoots> roots; // null: the chain is not checked

    ExpectedSigner employee(const QString& localId) const;
    ExpectedSigner organisationSigner() const;
};

// The organisation's users read on the transaction; roots as given.
SignerDirectory ReadSignerDirectory(nirt::store::Transaction& tr, const QString& organisationId,
                                    std::shared_ptr<const TrustedRoots> roots);
// The same on DM's transaction with the site's configured roots, for the organisation of the
// EMD row of that ID; nullopt without a data module or such a row.
std::optional<SignerDirectory> DmSignerDirectoryOfDocument(const QString& emdId);
