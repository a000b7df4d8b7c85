// The demo builder: every personal signature it stores verifies against its document, made
// by the key of the certificate its signer's reference names.
#include "RequestCheck.h"
#include "TestCerts.h"
#include "Transmitter.h"
#include "platform/CertStore.h"
#include "signature/Pkcs11.h"
#include "signature/UserSert.h"
#include "store/Database.h"
#include "store/Query.h"
#include "store/Transaction.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <openssl/cms.h>

using namespace nirt;
using namespace nirt::test;

namespace {

// OPENSSL_free is a macro, so this function gives ossl::Deleter something it can take as a
// template argument.
void freeText(char* p) { OPENSSL_free(p); }

// Serial as lower-case hex without separators, e.g. 0x0A0B gives "0a0b", the form the token
// references take once their colons are removed.
QString hexOf(const ASN1_INTEGER* serial)
{
    std::unique_ptr<BIGNUM, ossl::Deleter<BIGNUM, BN_free>> bn(ASN1_INTEGER_to_BN(serial, nullptr));
    std::unique_ptr<char, ossl::Deleter<char, freeText>> hex(BN_bn2hex(bn.get()));
    return QString::fromLatin1(hex.get()).toLower();
}

// Serial number of the certificate that made the first signature of a DER SignedData.
QString signerSerial(const QByteArray& signature)
{
    ossl::BioPtr in = ossl::memReader(signature);
    ossl::CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
    // A signature that is not DER CMS, or whose first signer is named by key identifier and so has
    // no serial, gives an empty string, which never matches a stored serial.
    if (!cms)
        return {};
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (sk_CMS_SignerInfo_num(infos) < 1 ||
        CMS_SignerInfo_get0_signer_id(sk_CMS_SignerInfo_value(infos, 0), &keyId, &issuer, &serial) != 1 || !serial)
        return {};
    return hexOf(serial);
}

} // namespace

TEST(DemoDbTest, SignaturesVerifyAndReferencesHaveTheirForms)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("demo.fdb"));
    const QString store = dir.filePath(QStringLiteral("certstore"));
    const QString tokens = dir.filePath(QStringLiteral("tokens"));
    // Keeps the database engine's lock files in the temporary folder.
    qputenv("FIREBIRD_LOCK", QFile::encodeName(dir.filePath(QStringLiteral("lock"))));

    QProcess builder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings go to the temporary folder, and the emulator's library directory is put first on
    // LD_LIBRARY_PATH so the builder loads the token emulator.
    env.insert(QStringLiteral("NIRT_SETTINGS_DIR"), dir.filePath(QStringLiteral("settings")));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(NIRT_BINARY_DIR "/tools/token-emulator/lib:") +
                                                       env.value(QStringLiteral("LD_LIBRARY_PATH")));
    builder.setProcessEnvironment(env);
    builder.start(QStringLiteral(NIRT_BINARY_DIR "/tools/demo-db/nirt-demo-db"),
                  {QStringLiteral("--database"), database, QStringLiteral("--schema"),
                   QStringLiteral(NIRT_SOURCE_DIR "/db/schema.sql"), QStringLiteral("--config"),
                   dir.filePath(QStringLiteral("NIRT.ini")), QStringLiteral("--certstore"), store,
                   QStringLiteral("--tokens"), tokens});
    // Building the demo database can take a while, so the builder is given two minutes.
    ASSERT_TRUE(builder.waitForFinished(120000)) << builder.errorString().toStdString();
    ASSERT_EQ(builder.exitCode(), 0) << builder.readAllStandardError().toStdString();
    const QString printout = QString::fromUtf8(builder.readAllStandardOutput());
    EXPECT_TRUE(printout.contains(QStringLiteral("IVANOVA")) && printout.contains(QStringLiteral("пароль ключа key101")))
        << printout.toStdString();

    // ADMIN with password admin123 is expected to be a login the builder created.
    store::Database db;
    db.setDatabaseName(database);
    db.setUserName(QStringLiteral("ADMIN"));
    db.setPassword(QStringLiteral("admin123"));
    db.open();
    store::Transaction tr(db);
    tr.start();

    // The reference of each user, and the serial number of the certificate it names.
    qputenv("NIRT_TOKEN_DIR", QFile::encodeName(tokens));
    const QStringList tokenList = PKCS11SertList().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const CertStore certStore = CertStore::open(store);
    std::map<QString, QString> serialOf;
    std::map<QString, SertForm> formOf;
    std::map<QString, bool> protectedKey;
    store::Query users(tr);
    users.setSql(QStringLiteral("select NAME, LOCALID, cast(SERT as blob) SERT from S_USER"));
    users.open();
    // Serials are keyed by LOCALID, the value SIGNS.SIGNER_ID holds, so each signature can be
    // matched to its signer's certificate.
    for (users.first(); !users.eof(); users.next()) {
        const QString name = users[QStringLiteral("NAME")].asString();
        const QByteArray sert = users[QStringLiteral("SERT")].asBytes();
        const QString localId = users[QStringLiteral("LOCALID")].asString();
        formOf[name] = SertFormOf(sert);
        if (formOf[name] == SertForm::Token) {
            EXPECT_TRUE(tokenList.contains(QString::fromLatin1(sert))) << name.toStdString();
            EXPECT_FALSE(PKCS11GetCertificateInfo(QString::fromLatin1(sert)).isEmpty());
            // A token reference is the serial with colons between bytes; removing them gives the
            // hexOf form.
            serialOf[localId] = QString::fromLatin1(sert).remove(QLatin1Char(':'));
        } else if (formOf[name] == SertForm::Store) {
            // A store reference is the certificate's DER, which must be in the store with a key
            // and stored byte for byte.
            ossl::X509Ptr cert = ossl::certificateFromDer(sert);
            ASSERT_TRUE(cert) << name.toStdString();
            const auto found = certStore.findByIssuerAndSerial(cert.get());
            ASSERT_TRUE(found) << name.toStdString();
            EXPECT_TRUE(certStore.hasKey(found->name));
            protectedKey[name] = certStore.keyIsEncrypted(found->name);
            EXPECT_EQ(ossl::toDer(found->cert.get()), sert);
            serialOf[localId] = hexOf(X509_get0_serialNumber(cert.get()));
        }
    }
    EXPECT_EQ(formOf[QStringLiteral("ADMIN")], SertForm::None);
    EXPECT_EQ(formOf[QStringLiteral("IVANOVA")], SertForm::Store);
    EXPECT_EQ(formOf[QStringLiteral("GLAVVRACH")], SertForm::Store);
    EXPECT_EQ(formOf[QStringLiteral("PETROV")], SertForm::Token);
    // One store key is protected by the password the README gives; it still signed.
    EXPECT_TRUE(protectedKey[QStringLiteral("IVANOVA")]);
    EXPECT_FALSE(protectedKey[QStringLiteral("GLAVVRACH")]);

    // Only signed rows count; each signature must verify against its document text, and its first
    // signer's serial must be the one its signer's reference names.
    store::Query signs(tr);
    signs.setSql(QStringLiteral("select s.SIGNER_ID, s.TEXT SIGNATURE, e.TEXT DOCUMENT from SIGNS s "
                                "join EMD e on e.ID = s.EMDID where s.TS_SIGN is not null"));
    signs.open();
    std::map<QString, int> signedBy;
    for (signs.first(); !signs.eof(); signs.next()) {
        const QString signer = signs[QStringLiteral("SIGNER_ID")].asString();
        const QByteArray signature = signs[QStringLiteral("SIGNATURE")].asBytes();
        const OpensslRun run = opensslVerify(signature, signs[QStringLiteral("DOCUMENT")].asBytes());
        EXPECT_EQ(run.exitCode, 0) << signer.toStdString() << ": " << run.output.toStdString();
        // ASSERT stops the test, since a signer without a certificate reference leaves no serial
        // to compare.
        ASSERT_TRUE(serialOf.count(signer)) << signer.toStdString();
        EXPECT_EQ(signerSerial(signature), serialOf[signer]) << signer.toStdString();
        ++signedBy[signer];
    }
    // Signatures made in the store and on the token.
    EXPECT_GT(signedBy[QStringLiteral("EMP-101")], 0);
    EXPECT_GT(signedBy[QStringLiteral("EMP-102")], 0);

    // Every request the demo shows as released was made by the program: the registry accepts it.
    store::Query released(tr);
    released.setSql(QStringLiteral("select ID, XML, TEXT, TS_SEND, EMDRID from EMD where TS_MO_SIGN is not null order by ID"));
    released.open();
    QStringList waiting;
    for (released.first(); !released.eof(); released.next()) {
        const QString id = released[QStringLiteral("ID")].asString();
        EXPECT_EQ(sim::checkRequest(released[QStringLiteral("XML")].asBytes(), released[QStringLiteral("TEXT")].asBytes(), id),
                  QString())
            << id.toStdString();
        // Released requests without a registry number are waiting, except the IDs ending in 09 and
        // 10; exactly two must remain.
        if (released[QStringLiteral("EMDRID")].isNull() && !id.endsWith(QLatin1String("09")) &&
            !id.endsWith(QLatin1String("10")))
            waiting << id;
    }
    EXPECT_EQ(waiting.size(), 2) << waiting.join(QLatin1Char(' ')).toStdString(); // released, and sent without an answer
    // Commits the reading transaction before the simulated registry works on the same database.
    tr.commit();

    // With immediate set, one pass answers every waiting request, so both must register and none
    // be rejected.
    sim::TransmitOptions options;
    options.immediate = true;
    sim::Transmitter registry(db, options);
    const sim::PassResult pass = registry.pass();
    EXPECT_EQ(pass.registered, 2);
    EXPECT_EQ(pass.rejected, 0);
    store::Transaction after(db);
    after.start();
    store::Query answered(after);
    answered.setSql(QStringLiteral("select EMDRID, ERROR from EMD where ID=?"));
    // Each waiting request now has a registry number and no error.
    for (const QString& id : waiting) {
        answered.open({id});
        EXPECT_FALSE(answered[QStringLiteral("EMDRID")].isNull()) << id.toStdString();
        EXPECT_TRUE(answered[QStringLiteral("ERROR")].isNull()) << answered[QStringLiteral("ERROR")].asString().toStdString();
        answered.close();
    }
    after.commit();
    db.close();
}
