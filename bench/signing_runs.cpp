// "Подписать все" and "Отправить все" over 1000 documents with a certificate of the store,
// each against its floor: the same texts signed with OpenSSL CMS in a loop (key loaded once)
// plus one update and commit per document, and for the release one PrepareXML per document too.
// A second floor signs with the program's store signer instead, to show what the flows add.
#include "TestCerts.h"
#include "RegistryKeys.h"
#include "TestDatabase.h"
#include "app/Session.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"
#include "pipeline/PrepareXML.h"
#include "pipeline/SoapXml.h"
#include "signature/Crypt.h"
#include "platform/CertStore.h"
#include "store/Query.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <openssl/cms.h>

using namespace nirt;

namespace {

int documents = 1000;

struct List final : DocumentListView {
    QStringList ids;
    QString currentId() const override { return ids.value(0); }
    QStringList listedIds() const override { return ids; }
    void reopenAt(const QString&) override {}
};

struct NoProgress final : RunProgress {
    bool proceed(int, int) override { return true; }
};

QByteArray request(const QString& id)
{
    QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soap:Envelope "
                   "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:wsa=\"http://www.w3.org/2005/08/addressing\" "
                   "xmlns:ser=\"http://registry.example/iehr/emdr/service/\"><soap:Header><wsa:To>http://mis/</wsa:To>"
                   "<ser:transportHeader><ser:authInfo><ser:clientEntityId>x</ser:clientEntityId></ser:authInfo>"
                   "</ser:transportHeader></soap:Header><soap:Body><ser:registerDocumentRequest><ser:messageId>m"
                   "</ser:messageId><ser:system>s</ser:system><ser:patient><ser:localId>P</ser:localId></ser:patient>"
                   "<ser:document>";
    x += QByteArray(4000, 'd') + id.toLatin1();
    return x + "</ser:document><ser:personalSignature><ser:signer><ser:localId>U1</ser:localId></ser:signer>"
               "<ser:signature/></ser:personalSignature></ser:registerDocumentRequest></soap:Body></soap:Envelope>";
}

QByteArray text(int i) { return QByteArray(3000, 't') + QByteArray::number(i) + "\r\nТекст\n"; }

QByteArray cmsSign(const test::TestCert& c, const QByteArray& data)
{
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    ossl::CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    CMS_add1_signer(cms.get(), c.cert.get(), c.key.get(), CertStore::signingDigest(c.cert.get()),
                    CMS_BINARY | CMS_NOATTR);
    ossl::BioPtr in = ossl::memReader(data);
    CMS_final(cms.get(), in.get(), nullptr, flags);
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    i2d_CMS_bio(out.get(), cms.get());
    return ossl::memContents(out.get());
}

double seconds(QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (argc > 1)
        documents = QByteArray(argv[1]).toInt();
    try {
        QTemporaryDir storeRoot;
        qputenv("NIRT_CERTSTORE_DIR", storeRoot.path().toUtf8());
        nirt::setExecutablePathForConfig(storeRoot.filePath(QStringLiteral("NIRT")));
        test::writeRegistryKeys();
        test::TestDatabase db;
        test::CertSpec spec;
        const test::TestCert cert = test::makeCert(spec);
        CertStore::open(storeRoot.path()).addWithPlainKey(cert.cert.get(), cert.key.get());
        db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Эпикриз', 1)"));
        db.exec(QStringLiteral("insert into S_USER (NAME, LOCALID, FAM, IM, OT, SIGN_ORGANIZATION, ORGANIZATION_ID) "
                               "values ('IVANOVA', 'U1', 'Иванова', 'И', 'И', '+', 'ORG1')"));
        List list;
        QList<QByteArray> texts;
        std::fprintf(stderr, "filling %d documents...\n", documents);
        {
            store::Query emd(db.dm().Transaction), signs(db.dm().Transaction);
            emd.setSql(QStringLiteral("insert into EMD (ID, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, "
                                      "DESCRIPTION, XML, TEXT) values (?, ?, '1', 'ORG1', ?, current_timestamp, 'Эпикриз', ?, ?)"));
            signs.setSql(QStringLiteral("insert into SIGNS (EMDID, SIGNER_ID) values (?, 'U1')"));
            for (int i = 0; i < documents; ++i) {
                const QString id = QStringLiteral("D%1").arg(i, 5, 10, QLatin1Char('0'));
                emd.execute({id, id, id, request(id), text(i)});
                signs.execute({id});
                list.ids.append(id);
                texts.append(text(i));
            }
            db.dm().commit();
        }
        pORGANIZATION_ID = QStringLiteral("ORG1");
        pSIGNER_ID = QStringLiteral("U1");
        pSIGN_ORGANIZATION = QStringLiteral("+");
        pSERT = cert.der;
        NoProgress progress;

        // Floor of the personal signing: CMS in a loop plus one update and commit per document.
        const std::function<QByteArray(const QByteArray&)> openssl = [&](const QByteArray& x) { return cmsSign(cert, x); };
        const std::function<QByteArray(const QByteArray&)> store = [&](const QByteArray& x) { return SignPKCS7(x, cert.der); };
        QElapsedTimer t;
        const auto signFloor = [&](const std::function<QByteArray(const QByteArray&)>& sign) {
            t.restart();
            store::Query q(db.dm().Transaction);
            q.setSql(QStringLiteral("update signs set text=?, ts_sign=current_timestamp where emdid=? and signer_id=?"));
            for (int i = 0; i < documents; ++i) {
                q.execute({sign(texts[i]), list.ids[i], pSIGNER_ID});
                db.dm().commit();
            }
            const double s = seconds(t);
            db.exec(QStringLiteral("update signs set text=null, ts_sign=null"));
            return s;
        };
        const double floorSign = signFloor(openssl);
        const double floorSignStore = signFloor(store);

        t.restart();
        btnSignAllClick(list, progress);
        const double signAll = seconds(t);
        if (db.scalar(QStringLiteral("select count(*) from EMD where TS_PERS_SIGN is null")) != QLatin1String("0"))
            throw Error(QStringLiteral("not every document was signed"));

        // Floor of the release: the same loop plus one PrepareXML per document.
        const auto sendFloor = [&](const std::function<QByteArray(const QByteArray&)>& sign) {
            t.restart();
            store::Query q(db.dm().Transaction);
            q.setSql(QStringLiteral("update EMD set XML=?, ts_mo_sign=current_timestamp where TS_SEND is null and id=?"));
            DmRequestData data;
            const PrepareContext ctx{ReadRegistrySettings(), QString(), data};
            for (int i = 0; i < documents; ++i) {
                pugi::xml_document doc;
                LoadXml(doc, request(list.ids[i]));
                const EmdRow row{list.ids[i], list.ids[i], QStringLiteral("ORG1"), QStringLiteral("1")};
                if (!PrepareXML(row, doc, ctx).isEmpty())
                    throw Error(QStringLiteral("request refused"));
                (void)sign(texts[i]);
                q.execute({SaveXml(doc), list.ids[i]});
                db.dm().commit();
            }
            return seconds(t);
        };
        const double floorSend = sendFloor(openssl);
        const double floorSendStore = sendFloor(store);

        t.restart();
        btnSendClick(list, progress);
        const double sendAll = seconds(t);

        std::printf("documents: %d, store certificate GOST R 34.10-2012 (256)\n", documents);
        std::printf("Подписать все: %.2f s; OpenSSL CMS floor %.2f s, ratio (limit 1.3): %.3f; "
                    "floor with the store signer %.2f s, ratio %.3f\n",
                    signAll, floorSign, signAll / floorSign, floorSignStore, signAll / floorSignStore);
        std::printf("Отправить все: %.2f s; OpenSSL CMS floor %.2f s, ratio (limit 1.3): %.3f; "
                    "floor with the store signer %.2f s, ratio %.3f\n",
                    sendAll, floorSend, sendAll / floorSend, floorSendStore, sendAll / floorSendStore);
        qunsetenv("NIRT_CERTSTORE_DIR");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
