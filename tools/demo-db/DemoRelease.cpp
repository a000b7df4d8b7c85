/*
 * Carries the demo documents past their personal signatures using the program's own data module
 * and pipeline. carryDemoDocuments opens a fresh TDM on the demo database and points the global DM
 * at it. For each fully signed document, completeRequest runs PrepareXML on the stored request.
 * For released documents, loginAsOrganisationSigner fills the session globals before SendToNIRT,
 * and laterStates writes the outcome. All helpers work on DM->Transaction, so they are valid only
 * while DM is set; a scope guard clears DM and the globals on every exit.
 */
#include "DemoRelease.h"

#include "RegistryDocument.h"
#include "app/DM.h"
#include "app/Session.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PrepareXML.h"
#include "pipeline/SoapXml.h"
#include "platform/Error.h"

#include <QVariant>
#include <algorithm>

namespace demo {

namespace {

// Returns the first column of the first row, or an empty string when the query yields no rows.
QString scalar(const QString& sql, const QVariantList& params = {})
{
    nirt::store::Query q(DM->Transaction);
    q.setSql(sql);
    q.open(params);
    return q.isEmpty() ? QString() : q.field(0, 0).asString();
}

void exec(const QString& sql, const QVariantList& params)
{
    nirt::store::Query q(DM->Transaction);
    q.setSql(sql);
    q.execute(params);
}

// The last personal signature's completion, as the program makes it when that signature arrives.
void completeRequest(const docmaker::Document& d)
{
    nirt::store::Query q(DM->Transaction);
    q.setSql(QStringLiteral("select XML from EMD where ID=?"));
    q.open({d.id});
    pugi::xml_document request;
    LoadXml(request, q.field(QStringLiteral("XML")).asBytes());
    q.close();
    // PrepareXML completes the request in place; a non-empty result is its refusal text, raised
    // with the document id in front.
    const QString problem = PrepareXML(EmdRow{d.id, d.number, d.org, d.kind}, request);
    if (!problem.isEmpty())
        throw nirt::Error(d.id + QStringLiteral(": ") + problem);
    exec(QStringLiteral("update EMD set XML=? where ID=?"), {SaveXml(request), d.id});
}

// The organisation's signer of the document's organisation, logged in.
void loginAsOrganisationSigner(const QString& organisation)
{
    nirt::store::Query q(DM->Transaction);
    // Takes the first organisation signer by NAME that has a certificate; 'rows 1' limits the
    // result to that one row.
    q.setSql(QStringLiteral("select NAME, LOCALID, cast(SERT as blob) SERT from S_USER where ORGANIZATION_ID=? "
                            "and SIGN_ORGANIZATION='+' and SERT is not null order by NAME rows 1"));
    q.open({organisation});
    if (q.isEmpty())
        throw nirt::Error(QStringLiteral("В организации ") + organisation + QStringLiteral(" никто не подписывает за нее"));
    // These globals hold the logged-in session that the release below runs under; Leave clears
    // them again.
    pORGANIZATION_ID = organisation;
    pUser = q.field(QStringLiteral("NAME")).asString();
    pSIGNER_ID = q.field(QStringLiteral("LOCALID")).asString();
    pSERT = q.field(QStringLiteral("SERT")).asBytes();
    pSIGN_ORGANIZATION = QStringLiteral("+");
}

// What happened after the release, written as the outside component writes it, with the
// times of the demo's story.
void laterStates(const docmaker::Document& d)
{
    // For example, receipt at 09:00 gives signing at 09:30, the organisation signature at 09:40,
    // sending at 09:45, and the answer and registration at 09:46.
    const QDateTime signedAt = d.received.addSecs(1800);
    const QVariant null;
    const auto at = [&](bool set, const QDateTime& t) { return set ? QVariant(t) : null; };
    const auto text = [&](const QString& s) { return s.isEmpty() ? null : QVariant(s); };
    // TRY_COUNT is 1 for a sent document and 0 otherwise; unset flags and empty texts are written
    // as NULL.
    exec(QStringLiteral("update EMD set TS_MO_SIGN=?, TS_SEND=?, TS_RESPONSE=?, ERROR=?, EMDRID=?, REGISTRATIONDATE=?, "
                        "PROGRAMVERSION=?, TRY_COUNT=? where ID=?"),
         {signedAt.addSecs(600), at(d.sent, signedAt.addSecs(900)), at(d.answered, signedAt.addSecs(960)), text(d.error),
          text(d.emdrid), d.emdrid.isEmpty() ? null : QVariant(signedAt.addSecs(960)),
          d.sent ? QVariant(QStringLiteral("НИРТ 1.0")) : null, d.sent ? 1 : 0, d.id});
}

} // namespace

void carryDemoDocuments(const QString& database, const QString& account, const QString& password,
                        const QList<docmaker::Document>& documents)
{
    TDM dm;
    DM = &dm;
    // Runs on normal return and on an exception, so DM never keeps pointing at the local dm after
    // it is destroyed.
    struct Leave {
        ~Leave()
        {
            DM = nullptr;
            pORGANIZATION_ID.clear();
            pUser.clear();
            pSIGNER_ID.clear();
            pSERT.clear();
            pSIGN_ORGANIZATION.clear();
            pPELMARAdress.clear();
        }
    } leave;
    dm.Database.setDatabaseName(database);
    dm.Database.setUserName(account);
    dm.Database.setPassword(password);
    dm.Database.open();
    dm.Transaction.start();
    // Loaded into its session global before any document is handled.
    pPELMARAdress = scalar(QStringLiteral("SELECT FVALUE FROM SPARAMS WHERE FIDENT='PELMARAdress'"));

    for (const docmaker::Document& d : documents) {
        // A document with no signatures, or with any signature still open, is skipped entirely.
        const bool allSigned = !d.signs.isEmpty() && std::all_of(d.signs.begin(), d.signs.end(),
                                                                 [](const docmaker::Sign& s) { return s.signedAlready; });
        if (!allSigned)
            continue;
        completeRequest(d);
        // Commits once after completion and again after the release, so each stage is committed
        // separately.
        dm.commit();
        if (!d.released)
            continue;
        loginAsOrganisationSigner(d.org);
        // A non-empty result is the refusal and stops the whole run with the document id.
        if (const QString refused = SendToNIRT(d.id); !refused.isEmpty())
            throw nirt::Error(d.id + QStringLiteral(": ") + refused);
        laterStates(d);
        dm.commit();
    }
    dm.Transaction.commit();
}

} // namespace demo
