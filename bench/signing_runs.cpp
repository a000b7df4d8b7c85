// "Подписать все" and "Отправить все" over 200 documents with a certificate of the store whose
// key is kept encrypted (its password typed once in the session), each against its floor: the
// same texts signed with OpenSSL CMS in a loop, the key loaded once and the same flags, plus one
// update and commit per document, and for the release one PrepareXML per document too. Rounds
// are paired and taken in turn. The signing is also measured against what a completing signature
// must write (the signer's row and the request with its stamp, one commit). A second floor signs
// with the program's single-document store signer instead, to show what opening the key once
// per run saves.
#include "Bench.h"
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
#include "store/Params.h"
#include "store/Query.h"

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <openssl/cms.h>

using namespace nirt;

namespace {

int documents = 200;
int rounds = 5;
const QString kKeyPassword = QStringLiteral("пароль ключа");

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

// An update as a bare loop of the client API makes it: prepared once, its values in the message
// (bytes inside it, as the program sends them), and no count of the rows changed asked for.
class BareUpdate {
public:
    BareUpdate(store::Transaction& tr, const QString& sql) : tr_(tr)
    {
        store::Status st;
        const QByteArray text = sql.toLatin1();
        stmt_.reset(tr.database().attachment()->prepare(&st, tr.handle(), static_cast<unsigned>(text.size()),
                                                         text.constData(), SQL_DIALECT_V6, 0));
        st.check();
    }
    void run(const QVariantList& values)
    {
        store::Params in(stmt_.get(), tr_, values);
        store::Status st;
        stmt_->execute(&st, tr_.handle(), in.metadata(), in.data(), nullptr, nullptr);
        st.check();
    }

private:
    store::Transaction& tr_;
    store::FbRef<Firebird::IStatement> stmt_;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (argc > 1)
        documents = QByteArray(argv[1]).toInt();
    if (argc > 2)
        rounds = QByteArray(argv[2]).toInt();
    try {
        QTemporaryDir storeRoot;
        qputenv("NIRT_CERTSTORE_DIR", storeRoot.path().toUtf8());
        nirt::setExecutablePathForConfig(storeRoot.filePath(QStringLiteral("NIRT")));
        test::writeRegistryKeys();
        test::TestDatabase db;
        test::CertSpec spec;
        // Releases with it too: it names the organisation.
        spec.subject.append({QStringLiteral("OGRN"), QStringLiteral("1027700132195")});
        const test::TestCert cert = test::makeCert(spec);
        const QString keyName = CertStore::open(storeRoot.path())
                                    .addWithEncryptedKey(cert.cert.get(), CertStore::encryptKey(cert.key.get(), kKeyPassword),
                                                         kKeyPassword);
        pKeyPasswords.insert(keyName, kKeyPassword); // typed once in the session
        db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Эпикриз', 1)"));
        // Registered with her certificate: the release's checks tie each signature to its signer.
        db.exec(QStringLiteral("insert into S_USER (NAME, LOCALID, FAM, IM, OT, SIGN_ORGANIZATION, ORGANIZATION_ID, SERT) "
                               "values ('IVANOVA', 'U1', 'Иванова', 'И', 'И', '+', 'ORG1', ?)"),
                {cert.der});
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
        const auto unsign = [&] { db.exec(QStringLiteral("update signs set text=null, ts_sign=null")); };

        using Signer = std::function<QByteArray(const QByteArray&)>;
        const Signer openssl = [&](const QByteArray& x) { return cmsSign(cert, x); };
        const Signer store = [&](const QByteArray& x) { return SignPKCS7(x, cert.der); };

        // Floor of the personal signing: CMS in a loop plus one update and commit per document.
        const auto signFloor = [&](const Signer& sign) {
            return bench::timed([&] {
                BareUpdate q(db.dm().Transaction,
                             QStringLiteral("update signs set text=?, ts_sign=current_timestamp where emdid=? and signer_id=?"));
                for (int i = 0; i < documents; ++i) {
                    q.run({sign(texts[i]), list.ids[i], pSIGNER_ID});
                    db.dm().commit();
                }
            }) / 1e9;
        };
        // The honest floor of the personal signing: what a completing signature must write, the
        // signer's row and the document's request with its stamp, in one commit per document.
        const auto signFloor2 = [&](const Signer& sign) {
            return bench::timed([&] {
                BareUpdate q(db.dm().Transaction,
                             QStringLiteral("update signs set text=?, ts_sign=current_timestamp where emdid=? and signer_id=?"));
                BareUpdate e(db.dm().Transaction,
                             QStringLiteral("update EMD set XML=?, TS_PERS_SIGN=current_timestamp where TS_SEND is null and id=?"));
                for (int i = 0; i < documents; ++i) {
                    q.run({sign(texts[i]), list.ids[i], pSIGNER_ID});
                    e.run({request(list.ids[i]), list.ids[i]});
                    db.dm().commit();
                }
            }) / 1e9;
        };
        const auto signAll = [&] {
            const double s = bench::timed([&] { SignAllListed(list, progress); }) / 1e9;
            if (db.scalar(QStringLiteral("select count(*) from SIGNS where TS_SIGN is null")) != QLatin1String("0"))
                throw Error(QStringLiteral("not every document was signed"));
            return s;
        };
        // Floor of the release: the same loop plus one PrepareXML per document.
        const auto sendFloor = [&](const Signer& sign) {
            return bench::timed([&] {
                BareUpdate q(db.dm().Transaction,
                             QStringLiteral("update EMD set XML=?, ts_mo_sign=current_timestamp where TS_SEND is null and id=?"));
                DmRequestData data;
                const PrepareContext ctx{ReadRegistrySettings(), QString(), data};
                for (int i = 0; i < documents; ++i) {
                    pugi::xml_document doc;
                    LoadXml(doc, request(list.ids[i]));
                    const EmdRow row{list.ids[i], list.ids[i], QStringLiteral("ORG1"), QStringLiteral("1")};
                    if (!PrepareXML(row, doc, ctx).isEmpty())
                        throw Error(QStringLiteral("request refused"));
                    (void)sign(texts[i]);
                    q.run({SaveXml(doc), list.ids[i]});
                    db.dm().commit();
                }
            }) / 1e9;
        };
        const auto sendAll = [&] { return bench::timed([&] { ReleaseAllListed(list, progress); }) / 1e9; };

        std::vector<double> floorSign, floorSign2, program, floorSend, release;
        for (int r = 0; r < rounds; ++r) {
            // Odd rounds the other way round.
            if (r % 2 == 0) {
                floorSign.push_back(signFloor(openssl));
                unsign();
                floorSign2.push_back(signFloor2(openssl));
                unsign();
                program.push_back(signAll());
            } else {
                program.push_back(signAll());
                unsign();
                floorSign2.push_back(signFloor2(openssl));
                unsign();
                floorSign.push_back(signFloor(openssl));
            }
            // Both releases start from the requests the signing completed, none of them released
            // (the floor stamps as it stores, and a stamped document is passed over by the run).
            db.exec(QStringLiteral("update EMD set SYNC_RESPONSE=XML"));
            const auto unrelease = [&] { db.exec(QStringLiteral("update EMD set XML=SYNC_RESPONSE, TS_MO_SIGN=null")); };
            if (r % 2 == 0) {
                floorSend.push_back(sendFloor(openssl));
                unrelease();
                release.push_back(sendAll());
            } else {
                release.push_back(sendAll());
                unrelease();
                floorSend.push_back(sendFloor(openssl));
            }
            if (db.scalar(QStringLiteral("select count(*) from EMD where TS_MO_SIGN is null")) != QLatin1String("0"))
                throw Error(QStringLiteral("not every document was released"));
            unrelease();
            unsign();
        }
        const double floorSignStore = signFloor(store);
        const double floorSendStore = sendFloor(store);

        const double n = documents;
        bench::printMachine();
        std::printf("documents: %d, rounds: %d, store certificate GOST R 34.10-2012 (256), key kept encrypted\n",
                    documents, rounds);
        const auto row = [&](const char* what, const std::vector<double>& prog, const std::vector<double>& floor,
                             double limit, double storeFloor) {
            const auto r = bench::ratios(prog, floor);
            std::printf("%s: %.2f ms per document; OpenSSL CMS floor %.2f ms, ratio (limit %.1f) median %.2f (min %.2f); "
                        "floor with the single-document store signer %.2f ms, ratio %.2f\n",
                        what, bench::median(prog) / n * 1e3, bench::median(floor) / n * 1e3, limit, bench::median(r),
                        bench::minimum(r), storeFloor / n * 1e3, bench::median(prog) / storeFloor);
        };
        row("Подписать все", program, floorSign, 2.0, floorSignStore);
        const auto r2 = bench::ratios(program, floorSign2);
        std::printf("Подписать все against the floor of a completing signature (CMS, both updates, one commit): "
                    "%.2f ms per document, ratio (limit 1.3) median %.2f (min %.2f)\n",
                    bench::median(floorSign2) / n * 1e3, bench::median(r2), bench::minimum(r2));
        row("Отправить все", release, floorSend, 1.3, floorSendStore);
        qunsetenv("NIRT_CERTSTORE_DIR");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
