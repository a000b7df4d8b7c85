#pragma once
#include "TestCerts.h"
#include "TestDatabase.h"
#include "TokenFixture.h"
#include "app/Session.h"
#include "pipeline/SigningRun.h"
#include "pipeline/SoapXml.h"
#include "platform/CertStore.h"
#include "platform/ScriptedUi.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

namespace nirt::test {

// The window's list as a plain list of IDs.
struct ListOf final : DocumentListView {
    QStringList ids;
    QString current;
    QStringList reopened; // IDs asked for, in order ("" for the first row)

    QString currentId() const override { return current; }
    QStringList listedIds() const override { return ids; }
    void reopenAt(const QString& id) override { reopened.append(id); }
    QStringList confirmed; // what the runs told the user, in order
    void confirm(const QString& text) override { confirmed.append(text); }
};

// Answers "go on" until it has been asked stopAfter times.
struct CountingProgress final : RunProgress {
    int stopAfter = -1;
    QList<QPair<int, int>> asked;
    bool proceed(int done, int total) override
    {
        asked.append({done, total});
        return stopAfter < 0 || asked.size() <= stopAfter;
    }
};

// The text employees sign: Windows-1251 with CR LF, a lone LF and Cyrillic letters.
inline QByteArray documentText(const QString& id)
{
    return QByteArray("<ClinicalDocument id=\"") + id.toLatin1() +
           QByteArray("\">\r\n\xC2\xFB\xEF\xE8\xF1\xED\xEE\xE9 \xFD\xEF\xE8\xEA\xF0\xE8\xE7\nend\r\n</ClinicalDocument>");
}

// A request as the medical information system sends it, with one personalSignature per signer.
inline QByteArray requestFor(const QString& id, const QStringList& signers, bool withRequest = true)
{
    QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
                   "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\" "
                   "xmlns:ser=\"http://registry.example/iehr/emdr/service/\"><soap:Header>"
                   "<wsa:To>http://mis/</wsa:To><ser:transportHeader><ser:authInfo><ser:clientEntityId>old"
                   "</ser:clientEntityId></ser:authInfo></ser:transportHeader></soap:Header><soap:Body>";
    if (withRequest) {
        x += "<ser:registerDocumentRequest><ser:messageId>m</ser:messageId><ser:system>s</ser:system>"
             "<ser:patient><ser:localId>P</ser:localId></ser:patient><ser:document>" + id.toUtf8() +
             " Выписной эпикриз</ser:document>";
        for (const QString& s : signers)
            x += "<ser:personalSignature><ser:signer><ser:localId>" + s.toUtf8() +
                 "</ser:localId></ser:signer><ser:signature/></ser:personalSignature>";
        x += "</ser:registerDocumentRequest>";
    }
    return x + "</soap:Body></soap:Envelope>";
}

// A fresh database with organisation ORG1, kind "1", the employees IVANOVA ("U1"), PETROV ("U2")
// and the chief GLAVVRACH ("O", signs for the organisation), each with a certificate in the store.
class SigningFixture : public ::testing::Test {
protected:
    TestDatabase db;
    QTemporaryDir storeRoot;
    ScriptedUi ui;
    QHash<QString, QByteArray> certs; // user -> DER in the store

    SigningFixture()
    {
        qputenv("NIRT_CERTSTORE_DIR", storeRoot.path().toUtf8());
        db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Выписной эпикриз', 2)"));
        addUser(QStringLiteral("IVANOVA"), QStringLiteral("U1"), QStringLiteral("-"));
        addUser(QStringLiteral("PETROV"), QStringLiteral("U2"), QStringLiteral("-"));
        addUser(QStringLiteral("GLAVVRACH"), QStringLiteral("O"), QStringLiteral("+"));
    }
    ~SigningFixture() override
    {
        qunsetenv("NIRT_CERTSTORE_DIR");
        pORGANIZATION_ID.clear();
        pUser.clear();
        pSIGNER_ID.clear();
        pSIGN_ORGANIZATION.clear();
        pSERT.clear();
        pSERT_Password.clear();
    }

    void addUser(const QString& name, const QString& localId, const QString& signOrg)
    {
        CertSpec spec;
        spec.subject = {{QStringLiteral("CN"), name}};
        if (signOrg == QLatin1String("+")) // a certificate for the organisation names it
            spec.subject.append({QStringLiteral("OGRN"), QStringLiteral("1027700132195")});
        spec.serial = QByteArray::number(qHash(name) & 0x7fffffff, 16).rightJustified(8, '1');
        TestCert t = makeCert(spec);
        CertStore::open(storeRoot.path()).addWithPlainKey(t.cert.get(), t.key.get());
        certs.insert(name, t.der);
        db.exec(QStringLiteral("insert into S_USER (NAME, LOCALID, FAM, IM, OT, SIGN_ORGANIZATION, ORGANIZATION_ID, "
                               "SERT) values (?, ?, ?, 'Имя', 'Отчество', ?, 'ORG1', ?)"),
                {name, localId, name, signOrg, t.der});
    }

    // Session values as the login fills them.
    void loginAs(const QString& user)
    {
        pORGANIZATION_ID = QStringLiteral("ORG1");
        pUser = user;
        pSIGNER_ID = db.scalar(QStringLiteral("select LOCALID from S_USER where NAME=?"), {user});
        pSIGN_ORGANIZATION = db.scalar(QStringLiteral("select SIGN_ORGANIZATION from S_USER where NAME=?"), {user});
        pSERT = certs.value(user);
        pSERT_Password.clear();
    }

    void addDocument(const QString& id, const QStringList& signers, const QByteArray& xml = {},
                     const QString& number = {})
    {
        db.exec(QStringLiteral("insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, "
                               "DESCRIPTION, XML, TEXT) values (?, current_timestamp, ?, '1', 'ORG1', ?, "
                               "current_timestamp, 'Выписной эпикриз', ?, ?)"),
                {id, id, number.isEmpty() ? id : number, xml.isEmpty() ? requestFor(id, signers) : xml,
                 documentText(id)});
        for (const QString& s : signers)
            db.exec(QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID, TS) values (?, ?, current_timestamp)"), {id, s});
    }

    QString value(const QString& sql, const QString& id) { return db.scalar(sql, {id}); }
    bool isSigned(const QString& id, const QString& signer)
    {
        return !db.scalar(QStringLiteral("select TS_SIGN from SIGNS where EMDID=? and SIGNER_ID=?"), {id, signer})
                    .isEmpty();
    }
    QString column(const QString& id, const char* name)
    {
        return db.scalar(QStringLiteral("select %1 from EMD where ID=?").arg(QLatin1String(name)), {id});
    }
    QByteArray storedXml(const QString& id)
    {
        store::Query q(db.dm().Transaction);
        q.setSql(QStringLiteral("select XML from EMD where ID=?"));
        q.open({id});
        return q.field(QStringLiteral("XML")).asBytes();
    }
};

// Every data element of the stored request verifies with the openssl command against the
// document text, and every checksum is zlib's CRC-32 of its signature; the number of them.
inline int verifyRequest(const QByteArray& xml, const QByteArray& text)
{
    pugi::xml_document doc;
    LoadXml(doc, xml);
    int verified = 0;
    for (const pugi::xpath_node& x : doc.select_nodes("//*[local-name()='signature' or local-name()='orgSignature']")) {
        const pugi::xml_node data = SelectNode(x.node(), QStringLiteral("data"));
        if (!data)
            continue;
        const QByteArray sig = QByteArray::fromBase64(NodeText(data).toLatin1());
        EXPECT_TRUE(opensslVerifies(sig, text)) << x.node().name();
        const QString crc = QString::number(
            crc32(0, reinterpret_cast<const Bytef*>(sig.constData()), static_cast<uInt>(sig.size())));
        EXPECT_EQ(NodeText(SelectNode(x.node(), QStringLiteral("checksum"))), crc);
        ++verified;
    }
    return verified;
}

} // namespace nirt::test
