/*
 * Reads the test database after a load run and checks what must hold whatever the workstations
 * did: each EMD row is in exactly one life state, stored signatures verify over the document's
 * current text and match what its request carries, released requests pass sim::checkRequest, and
 * LOAD_SIGN_LOG shows no signer writing twice or over an earlier signature. documents() loads
 * every EMD row once, and runEndChecks hands that list to the three checks that need it, while
 * signedOnce queries the log itself. runEndChecks trims long failure lists. validateDatabase runs
 * gfix on its own and needs the caller to have closed every attachment first.
 */
#include "EndChecks.h"

#include "RequestCheck.h"
#include "TestDatabase.h"
#include "platform/OpenSsl.h"
#include "store/Query.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <pugixml.hpp>

#include <cstring>

namespace load {

namespace {

using nirt::store::Query;

// Example: a check with 25 failures keeps the first 10, followed by the line "… 15 more".
constexpr int kShown = 10; // failures listed per check

void fail(CheckResult& r, const QString& what)
{
    r.failures.append(what);
}

// Checks a DER CMS signature over detached content, with no certificate store.
// CMS_NO_SIGNER_CERT_VERIFY skips checking the signer's certificate chain, so only the signature
// over the bytes counts. CMS_BINARY stops the content from being translated as text before
// hashing. A blob that does not parse returns false, the same as a signature that does not match.
bool verifies(const QByteArray& signature, const QByteArray& content)
{
    nirt::ossl::BioPtr in = nirt::ossl::memReader(signature);
    nirt::ossl::CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
    if (!cms) {
        nirt::ossl::takeErrors();
        return false;
    }
    nirt::ossl::BioPtr data = nirt::ossl::memReader(content);
    const bool ok = CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
    nirt::ossl::takeErrors();
    return ok;
}

// Drops a namespace prefix: "ns2:Body" gives "Body", and a name without a colon is returned
// unchanged.
const char* localName(const char* n)
{
    const char* colon = std::strchr(n, ':');
    return colon ? colon + 1 : n;
}

// Returns the first element child whose local name matches, or a null node. pugixml lets calls
// chain on a null node, so a missing level makes the whole chain empty instead of throwing.
pugi::xml_node child(pugi::xml_node parent, const char* name)
{
    for (pugi::xml_node n : parent.children())
        if (n.type() == pugi::node_element && std::strcmp(localName(n.name()), name) == 0)
            return n;
    return {};
}

// One EMD row. Each bool is true when its column is non-null. signers counts the document's SIGNS
// rows, and unsigned_ counts those without TS_SIGN.
struct Doc {
    QString id;
    bool persSign, moSign, send, response, emdrid, error;
    int signers, unsigned_;
    QByteArray text, xml;
};

// Holds the whole EMD table in memory, TEXT and XML included, so the checks can walk it without
// further queries.
QList<Doc> documents(nirt::test::TestDatabase& db)
{
    Query q(db.dm().Transaction);
    q.setSql(QStringLiteral(
        "select ID, TS_PERS_SIGN, TS_MO_SIGN, TS_SEND, TS_RESPONSE, EMDRID, ERROR, TEXT, XML, "
        "(select count(*) from SIGNS S where S.EMDID=EMD.ID) SIGNERS, "
        "(select count(*) from SIGNS S where S.EMDID=EMD.ID and S.TS_SIGN is null) UNSIGNED from EMD"));
    q.open();
    QList<Doc> docs;
    for (q.first(); !q.eof(); q.next()) {
        const auto set = [&](const char* c) { return !q.field(QString::fromLatin1(c)).isNull(); };
        docs.append({q.field(QStringLiteral("ID")).asString(), set("TS_PERS_SIGN"), set("TS_MO_SIGN"), set("TS_SEND"),
                     set("TS_RESPONSE"), set("EMDRID"), set("ERROR"), q.field(QStringLiteral("SIGNERS")).asInt(),
                     q.field(QStringLiteral("UNSIGNED")).asInt(), q.field(QStringLiteral("TEXT")).asBytes(),
                     q.field(QStringLiteral("XML")).asBytes()});
    }
    return docs;
}

// The states of a document's life; each row must be in exactly one.
CheckResult oneState(const QList<Doc>& docs)
{
    // examined is the number of documents. Example: signers 2, unsigned 0 and persSign set with
    // nothing else gives only "ready for release". A row with no SIGNS rows and no timestamps
    // matches no state at all, so n is 0 and it fails.
    CheckResult r{QStringLiteral("every document in exactly one state"), static_cast<int>(docs.size()), {}};
    for (const Doc& d : docs) {
        const bool allSigned = d.signers > 0 && d.unsigned_ == 0;
        const bool noAnswer = !d.response && !d.emdrid && !d.error;
        const bool states[] = {
            d.unsigned_ > 0 && !d.persSign && !d.moSign && !d.send && noAnswer,            // waiting for signatures
            allSigned && d.persSign && !d.moSign && !d.send && noAnswer,                  // ready for release
            allSigned && d.persSign && d.moSign && !d.send && noAnswer,                   // released
            allSigned && d.persSign && d.moSign && d.send && noAnswer,                    // sent
            allSigned && d.persSign && d.moSign && d.send && d.response && d.emdrid && !d.error, // registered
            allSigned && d.persSign && d.moSign && d.send && d.response && d.error && !d.emdrid, // rejected
        };
        const int n = static_cast<int>(std::count(std::begin(states), std::end(states), true));
        if (n != 1)
            fail(r, QStringLiteral("%1: %2 states (signers %3, unsigned %4, pers %5, mo %6, send %7, response %8, emdrid %9, error %10)")
                        .arg(d.id).arg(n).arg(d.signers).arg(d.unsigned_).arg(d.persSign).arg(d.moSign).arg(d.send)
                        .arg(d.response).arg(d.emdrid).arg(d.error));
    }
    return r;
}

// Every SIGNS signature verifies over the text; a completed request carries exactly the stored
// signatures, each verifying over the text as it is now (so none was built over an older text).
CheckResult signaturesVerify(nirt::test::TestDatabase& db, const QList<Doc>& docs)
{
    // examined counts only the SIGNS rows that hold a signature.
    CheckResult r{QStringLiteral("every stored signature verifies over its text"), 0, {}};
    QHash<QString, const Doc*> byId;
    for (const Doc& d : docs)
        byId.insert(d.id, &d);
    QHash<QString, QHash<QString, QByteArray>> stored; // document -> signer -> signature
    Query q(db.dm().Transaction);
    q.setSql(QStringLiteral("select EMDID, SIGNER_ID, TS_SIGN, TEXT from SIGNS"));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
        const QString id = q.field(QStringLiteral("EMDID")).asString();
        const QString signer = q.field(QStringLiteral("SIGNER_ID")).asString();
        const bool hasTs = !q.field(QStringLiteral("TS_SIGN")).isNull();
        const bool hasText = !q.field(QStringLiteral("TEXT")).isNull();
        // A row with neither TS_SIGN nor TEXT is a pending signature and is skipped. A row with
        // only one of them is a failure.
        if (hasTs != hasText) {
            fail(r, QStringLiteral("%1/%2: TS_SIGN and the signature disagree").arg(id, signer));
            continue;
        }
        if (!hasText)
            continue;
        ++r.examined;
        const QByteArray sig = q.field(QStringLiteral("TEXT")).asBytes();
        stored[id].insert(signer, sig);
        // A signature whose EMDID has no EMD row also fails here, because there is no text to
        // check it against.
        if (!byId.contains(id) || !verifies(sig, byId[id]->text))
            fail(r, QStringLiteral("%1/%2: the signature does not verify over EMD.TEXT").arg(id, signer));
    }
    for (const Doc& d : docs) {
        // Only documents with TS_PERS_SIGN are checked here, because the request XML is compared
        // only after personal signing.
        if (!d.persSign)
            continue;
        pugi::xml_document x;
        if (!x.load_buffer(d.xml.constData(), static_cast<size_t>(d.xml.size()))) {
            fail(r, d.id + QStringLiteral(": the stored request is not XML"));
            continue;
        }
        // Looks for the request at root/Body/registerDocumentRequest, matching names regardless of
        // prefix. If any level is missing, the loop finds no children, carried stays 0, and the
        // count check below reports it.
        const pugi::xml_node request = child(child(x.document_element(), "Body"), "registerDocumentRequest");
        int carried = 0;
        for (pugi::xml_node n : request.children()) {
            if (n.type() != pugi::node_element || std::strcmp(localName(n.name()), "personalSignature") != 0)
                continue;
            ++carried;
            const QString signer = QString::fromUtf8(child(child(n, "signer"), "localId").text().get()).trimmed();
            const QByteArray data = QByteArray::fromBase64(
                QByteArray(child(child(n, "signature"), "data").text().get()).trimmed());
            // stored.value gives an empty array for an unknown document or signer, so a carried
            // signature with no stored counterpart fails here.
            if (data != stored.value(d.id).value(signer))
                fail(r, QStringLiteral("%1/%2: the request carries another signature than the one stored").arg(d.id, signer));
            else if (!verifies(data, d.text))
                fail(r, QStringLiteral("%1/%2: the request's signature does not verify over EMD.TEXT").arg(d.id, signer));
        }
        if (carried != d.signers)
            fail(r, QStringLiteral("%1: %2 personal signatures in the request, %3 signers").arg(d.id).arg(carried).arg(d.signers));
    }
    return r;
}

// Every released request passes the registry's own checks.
CheckResult releasedComplete(const QList<Doc>& docs)
{
    CheckResult r{QStringLiteral("every released request complete (the registry's checks)"), 0, {}};
    for (const Doc& d : docs) {
        // Only requests with TS_MO_SIGN count as released.
        if (!d.moSign)
            continue;
        ++r.examined;
        // An empty string from checkRequest means the request passed.
        const QString problem = sim::checkRequest(d.xml, d.text, d.id);
        if (!problem.isEmpty())
            fail(r, d.id + QStringLiteral(": ") + problem);
    }
    return r;
}

// The audit of committed signatures: none written over another, none twice for one signer.
CheckResult signedOnce(nirt::test::TestDatabase& db)
{
    CheckResult r{QStringLiteral("no document signed twice by one signer"), 0, {}};
    Query q(db.dm().Transaction);
    // count(OLD_TS) counts only rows that replaced an existing timestamp. Example: one logged row
    // for a pair with OLD_TS set gives N 1 and OVERWRITTEN 1, and that pair fails.
    q.setSql(QStringLiteral("select EMDID, SIGNER_ID, count(*) N, count(OLD_TS) OVERWRITTEN from LOAD_SIGN_LOG "
                            "where NEW_TS is not null group by EMDID, SIGNER_ID"));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
        ++r.examined;
        if (q.field(QStringLiteral("N")).asInt() > 1 || q.field(QStringLiteral("OVERWRITTEN")).asInt() > 0)
            fail(r, QStringLiteral("%1/%2: signed %3 times, %4 over an earlier signature")
                        .arg(q.field(QStringLiteral("EMDID")).asString(), q.field(QStringLiteral("SIGNER_ID")).asString())
                        .arg(q.field(QStringLiteral("N")).asInt()).arg(q.field(QStringLiteral("OVERWRITTEN")).asInt()));
    }
    return r;
}

// The environment variable takes precedence over the server's password file. An empty result makes
// validateDatabase fail instead of running gfix.
QString sysdbaPassword()
{
    const QString env = qEnvironmentVariable("NIRT_TEST_SYSDBA_PASSWORD");
    if (!env.isEmpty())
        return env;
    QFile f(QStringLiteral("/etc/firebird/3.0/SYSDBA.password"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("ISC_PASSWORD="))
            return QString::fromUtf8(line.mid(13).trimmed()).remove(QLatin1Char('"'));
    return {};
}

} // namespace

QList<CheckResult> runEndChecks(nirt::test::TestDatabase& db)
{
    // The rows are read once and shared, so the three document checks see the same snapshot.
    const QList<Doc> docs = documents(db);
    QList<CheckResult> all{oneState(docs), signaturesVerify(db, docs), releasedComplete(docs), signedOnce(db)};
    for (CheckResult& r : all)
        if (r.failures.size() > kShown)
            r.failures = r.failures.mid(0, kShown) << QStringLiteral("… %1 more").arg(r.failures.size() - kShown);
    return all;
}

CheckResult validateDatabase(const QString& path)
{
    // examined is 1 because the whole database is a single item.
    CheckResult r{QStringLiteral("the database validates clean (gfix -v -full)"), 1, {}};
    const QString password = sysdbaPassword();
    if (password.isEmpty()) {
        fail(r, QStringLiteral("no SYSDBA password (NIRT_TEST_SYSDBA_PASSWORD or /etc/firebird/3.0/SYSDBA.password)"));
        return r;
    }
    QProcess p;
    // Merged channels collect gfix's errors and warnings into one output for the failure message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    env.insert(QStringLiteral("ISC_PASSWORD"), password); // not on the command line, where ps shows it
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("gfix"), {QStringLiteral("-v"), QStringLiteral("-full"), path});
    // Waits up to ten minutes (600000 ms). A timeout or a crash is reported with Qt's process
    // error text.
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit) {
        fail(r, QStringLiteral("gfix did not finish: ") + p.errorString());
        return r;
    }
    const QString output = QString::fromLocal8Bit(p.readAll()).trimmed();
    // Any output counts as a failure, even when the exit code is 0.
    if (p.exitCode() != 0 || !output.isEmpty())
        fail(r, QStringLiteral("gfix (exit %1): %2").arg(p.exitCode()).arg(output));
    return r;
}

} // namespace load
