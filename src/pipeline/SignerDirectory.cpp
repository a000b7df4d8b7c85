/*
 * Builds the directory of certificates expected on an organisation's requests from its S_USER
 * rows, either on a given transaction or, for an EMD row, on the data module's transaction with
 * the site's configured roots. employee() and organisationSigner() turn what was read into
 * ExpectedSigner values.
 */
#include "pipeline/SignerDirectory.h"

#include "app/DM.h"
#include "signature/TrustedRoots.h"
#include "store/Query.h"

ExpectedSigner SignerDirectory::employee(const QString& localId) const
{
    ExpectedSigner e;
    // Empty SERT values are kept in employees but skipped here, so an unknown LOCALID, or one
    // whose rows all lack a certificate, gives an ExpectedSigner with no serts.
    for (const QByteArray& sert : employees.value(localId))
        if (!sert.isEmpty())
            e.serts.append(sert);
    return e;
}

ExpectedSigner SignerDirectory::organisationSigner() const { return {organisation, true}; }

SignerDirectory ReadSignerDirectory(nirt::store::Transaction& tr, const QString& organisationId,
                                    std::shared_ptr<const TrustedRoots> roots)
{
    SignerDirectory d;
    d.roots = std::move(roots);
    nirt::store::Query q(tr);
    q.setSql(QStringLiteral("select LOCALID, cast(SERT as blob) SERT, SIGN_ORGANIZATION from S_USER "
                            "where ORGANIZATION_ID=? and LOCALID is not null"));
    q.open({organisationId});
    for (q.first(); !q.eof(); q.next()) {
        const QByteArray sert = q.field(QStringLiteral("SERT")).asBytes();
        // Every row is kept under its LOCALID, so two rows with one LOCALID give two certificates
        // for that employee.
        d.employees[q.field(QStringLiteral("LOCALID")).asString()].append(sert);
        // Only a flag that is exactly "+" after trimming, on a row with a certificate, adds that
        // certificate to the organisation signers.
        if (q.field(QStringLiteral("SIGN_ORGANIZATION")).asString().trimmed() == QLatin1String("+") && !sert.isEmpty())
            d.organisation.append(sert);
    }
    q.close();
    return d;
}

std::optional<SignerDirectory> DmSignerDirectoryOfDocument(const QString& emdId)
{
    if (!DM || emdId.isEmpty())
        return std::nullopt;
    nirt::store::Query q(DM->Transaction);
    q.setSql(QStringLiteral("select ORGANIZATION from EMD where ID=?"));
    q.open({emdId});
    // No EMD row of that ID gives nullopt rather than an empty directory.
    if (q.isEmpty())
        return std::nullopt;
    const QString organisation = q.field(QStringLiteral("ORGANIZATION")).asString();
    q.close();
    return ReadSignerDirectory(DM->Transaction, organisation, TrustedRoots::configured());
}
