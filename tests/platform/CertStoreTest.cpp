#include "platform/CertStore.h"

#include "TestCerts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nirt;
using namespace nirt::test;

namespace {

class CertStoreTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    CertStore store = CertStore::open(root.path());

    template <class F> static quint32 codeOf(F&& f)
    {
        try {
            f();
        } catch (const CryptError& e) {
            return e.code();
        }
        return 0;
    }
};

struct AlgCase {
    KeyAlg alg;
    const char* digestOid; // as `openssl cms -print` ends the digest's line
};

class CertStoreAlgTest : public CertStoreTest, public ::testing::WithParamInterface<AlgCase> {};

TEST_P(CertStoreAlgTest, SignsDetachedWithoutAttributesAndBothVerifiersAccept)
{
    TestCert t = makeCert({GetParam().alg});
    const QString name = store.addWithPlainKey(t.cert.get(), t.key.get());
    EXPECT_EQ(store.names(), QStringList{name});
    EXPECT_TRUE(store.hasKey(name));

    auto found = store.findByIssuerAndSerial(t.cert.get());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, name);
    const KeyProvInfo info = store.keyProvInfo(name);
    EXPECT_EQ(info.containerName, name);
    EXPECT_EQ(info.providerType, static_cast<quint32>(EVP_PKEY_get_base_id(t.key.get())));

    const QByteArray text = QByteArray("Текст документа\r\n\0 с нулём", 31);
    const QByteArray sig = store.signDetached(*found, text);
    EXPECT_NO_THROW(CertStore::verifyDetached(sig, text));
    const OpensslRun run = opensslVerify(sig, text);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();

    const QString print = opensslPrintCms(sig);
    EXPECT_TRUE(print.contains(QLatin1String("signedAttrs:\n          <ABSENT>"))) << print.toStdString();
    EXPECT_TRUE(print.contains(QLatin1String("unsignedAttrs:\n          <ABSENT>"))) << print.toStdString();
    EXPECT_TRUE(print.contains(QLatin1String("eContent: <ABSENT>"))) << print.toStdString();
    EXPECT_TRUE(print.contains(QLatin1String("eContentType: pkcs7-data"))) << print.toStdString();
    const qsizetype digests = print.indexOf(QLatin1String("digestAlgorithms:\n"));
    ASSERT_GE(digests, 0) << print.toStdString();
    const QString firstDigest = print.mid(digests).section(QLatin1Char('\n'), 1, 1);
    EXPECT_TRUE(firstDigest.endsWith(QLatin1String(GetParam().digestOid))) << firstDigest.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Algorithms, CertStoreAlgTest,
                         ::testing::Values(AlgCase{KeyAlg::Gost256, "(1.2.643.7.1.1.2.2)"},
                                           AlgCase{KeyAlg::Gost512, "(1.2.643.7.1.1.2.3)"},
                                           AlgCase{KeyAlg::Rsa, "(2.16.840.1.101.3.4.2.1)"},
                                           AlgCase{KeyAlg::Ec, "(2.16.840.1.101.3.4.2.1)"}));

TEST_F(CertStoreTest, FindsOnlyTheSameIssuerAndSerial)
{
    TestCert a = makeCert({KeyAlg::Gost256, {{"CN", "Первый"}}, QByteArray::fromHex("01")});
    TestCert sameSerialOtherIssuer = makeCert({KeyAlg::Gost256, {{"CN", "Второй"}}, QByteArray::fromHex("01")});
    TestCert sameIssuerOtherSerial = makeCert({KeyAlg::Gost256, {{"CN", "Первый"}}, QByteArray::fromHex("02")});
    store.add(a.cert.get());
    EXPECT_TRUE(store.findByIssuerAndSerial(a.cert.get()));
    EXPECT_FALSE(store.findByIssuerAndSerial(sameSerialOtherIssuer.cert.get()));
    EXPECT_FALSE(store.findByIssuerAndSerial(sameIssuerOtherSerial.cert.get()));
}

TEST_F(CertStoreTest, CertificateWithoutKeyHasNoKeyProvider)
{
    TestCert t = makeCert();
    const QString name = store.add(t.cert.get());
    EXPECT_FALSE(store.hasKey(name));
    EXPECT_EQ(codeOf([&] { store.keyProvInfoSize(name); }), syserr::NotFound);
    EXPECT_EQ(codeOf([&] { store.keyProvInfo(name); }), syserr::NotFound);
    EXPECT_EQ(codeOf([&] { store.signDetached(*store.findByIssuerAndSerial(t.cert.get()), "x"); }),
              syserr::NotFound);
}

TEST_F(CertStoreTest, KeyContainerOfAnotherProviderOrDamagedIsRefused)
{
    TestCert t = makeCert();
    const QString name = store.addWithPlainKey(t.cert.get(), t.key.get());
    KeyProvInfo info = store.keyProvInfo(name);
    EXPECT_NE(store.openKeyContainer(info), nullptr);

    KeyProvInfo otherType = info;
    otherType.providerType = EVP_PKEY_RSA;
    EXPECT_EQ(codeOf([&] { store.openKeyContainer(otherType); }), syserr::BadKeyset);
    KeyProvInfo outside = info;
    outside.containerName = QStringLiteral("../../etc/passwd");
    EXPECT_EQ(codeOf([&] { store.openKeyContainer(outside); }), syserr::BadKeyset);

    QFile key(QDir(store.folder()).filePath(name + QStringLiteral(".key")));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    key.write("not a key");
    key.close();
    EXPECT_EQ(codeOf([&] { store.openKeyContainer(info); }), syserr::BadKeyset);
}

TEST_F(CertStoreTest, ChangedTextIsAHashMismatchAndDamagedSignatureAnotherError)
{
    TestCert t = makeCert();
    store.addWithPlainKey(t.cert.get(), t.key.get());
    const QByteArray text = "Подписываемый текст";
    const QByteArray sig = store.signDetached(*store.findByIssuerAndSerial(t.cert.get()), text);

    QByteArray changed = text;
    changed[3] = static_cast<char>(changed[3] ^ 1);
    EXPECT_NO_THROW(CertStore::verifyDetached(sig, text));
    EXPECT_EQ(codeOf([&] { CertStore::verifyDetached(sig, changed); }), syserr::HashValue);
    EXPECT_EQ(codeOf([&] { CertStore::verifyDetached(sig, text + ' '); }), syserr::HashValue);
    EXPECT_EQ(codeOf([&] { CertStore::verifyDetached(QByteArray("garbage"), text); }), syserr::Asn1BadTag);
    EXPECT_EQ(codeOf([&] { CertStore::verifyDetached(sig.left(sig.size() / 2), text); }), syserr::Asn1BadTag);
    EXPECT_EQ(codeOf([&] { CertStore::verifyDetached(t.der, text); }), syserr::Asn1BadTag);
}

TEST_F(CertStoreTest, AddReplacesRemoveDeletesKeyToo)
{
    TestCert t = makeCert();
    const QString name = store.addWithPlainKey(t.cert.get(), t.key.get());
    EXPECT_EQ(name, CertStore::thumbprint(t.cert.get()));
    EXPECT_EQ(QFile::permissions(QDir(store.folder()).filePath(name + QStringLiteral(".key"))),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(store.add(t.cert.get()), name); // the certificate again, alone: its key stays
    EXPECT_TRUE(store.hasKey(name));
    EXPECT_NO_THROW(store.openKeyContainer(store.keyProvInfo(name)));

    EXPECT_TRUE(store.remove(name));
    EXPECT_FALSE(store.remove(name));
    EXPECT_TRUE(QDir(store.folder()).isEmpty());

    TestCert other = makeCert();
    EXPECT_THROW(store.addWithPlainKey(t.cert.get(), other.key.get()), Error);
    EXPECT_TRUE(store.names().isEmpty());
}

TEST_F(CertStoreTest, ReadsCertificatesAndKeysInDerAndPem)
{
    TestCert t = makeCert({KeyAlg::Gost512});
    const QByteArray pem = certPem(t.cert.get());
    for (const QByteArray& bytes : {t.der, pem}) {
        ossl::X509Ptr c = CertStore::readCertificate(bytes);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(X509_cmp(c.get(), t.cert.get()), 0);
    }
    const QByteArray base64Only = t.der.toBase64();
    for (const QByteArray& bad : {base64Only, t.der.left(t.der.size() - 10), QByteArray(300, '\x5a'), QByteArray()})
        EXPECT_EQ(CertStore::readCertificate(bad), nullptr);

    for (const QByteArray& bytes : {t.keyPkcs8, keyPem(t.key.get())}) {
        ossl::PkeyPtr k = CertStore::readPrivateKey(bytes);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(EVP_PKEY_eq(k.get(), t.key.get()), 1);
    }
    EXPECT_EQ(CertStore::readPrivateKey(t.der), nullptr);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

struct ChainCase {
    const char* caAlg;
    const char* userAlg;
    const char* caDigest;
    const char* digestOid; // the hash the user's key signs with
};

class CertStoreChainTest : public CertStoreTest, public ::testing::WithParamInterface<ChainCase> {};

// A GOST key signs with the hash of its own size whatever its CA signed with; other keys
// keep the hash their certificate names.
TEST_P(CertStoreChainTest, SignsWithTheHashOfTheKeyAndTheChainVerifies)
{
    QTemporaryDir dir;
    const ChainCase& c = GetParam();
    const OpensslChain chain = makeOpensslChain(dir, QString::fromLatin1(c.caAlg), QString::fromLatin1(c.userAlg),
                                                QString::fromLatin1(c.caDigest));
    store.addWithPlainKey(chain.user.cert.get(), chain.user.key.get());
    const QByteArray text = "Документ для реестра";
    const QByteArray sig = store.signDetached(*store.findByIssuerAndSerial(chain.user.cert.get()), text);

    EXPECT_NO_THROW(CertStore::verifyDetached(sig, text));
    const OpensslRun run = opensslVerify(sig, text, chain.caFile);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QString print = opensslPrintCms(sig);
    const QString firstDigest = print.mid(print.indexOf(QLatin1String("digestAlgorithms:\n"))).section(QLatin1Char('\n'), 1, 1);
    EXPECT_TRUE(firstDigest.endsWith(QLatin1String(c.digestOid))) << firstDigest.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Chains, CertStoreChainTest,
    ::testing::Values(ChainCase{"gost2012_512", "gost2012_256", "-md_gost12_512", "(1.2.643.7.1.1.2.2)"},
                      ChainCase{"gost2012_256", "gost2012_512", "-md_gost12_256", "(1.2.643.7.1.1.2.3)"},
                      ChainCase{"RSA", "RSA", "-sha384", "(2.16.840.1.101.3.4.2.2)"}));

TEST_F(CertStoreTest, EncryptedKeyIsKeptEncryptedAndOpensOnlyWithItsPassword)
{
    QTemporaryDir dir;
    TestCert t = makeCert({KeyAlg::Gost512});
    const QString password = QStringLiteral("Пароль 1");
    const QByteArray pem = opensslEncryptedKey(dir, t.key.get(), password);
    const QByteArray der = opensslEncryptedKey(dir, t.key.get(), password, true);
    EXPECT_EQ(CertStore::readPrivateKey(pem), nullptr);
    EXPECT_EQ(CertStore::readPrivateKey(der), nullptr);
    EXPECT_EQ(CertStore::readEncryptedKey(der), der);
    EXPECT_FALSE(CertStore::readEncryptedKey(pem).isEmpty());
    for (const QByteArray& notEncrypted : {t.keyPkcs8, keyPem(t.key.get()), t.der, QByteArray()})
        EXPECT_TRUE(CertStore::readEncryptedKey(notEncrypted).isEmpty());

    // Refused before anything is written: a wrong password, another certificate's key.
    TestCert other = makeCert();
    EXPECT_EQ(codeOf([&] { store.addWithEncryptedKey(t.cert.get(), pem, QStringLiteral("пароль 1")); }),
              syserr::WrongPassword);
    EXPECT_THROW(store.addWithEncryptedKey(other.cert.get(), pem, password), Error);
    EXPECT_EQ(codeOf([&] { store.addWithEncryptedKey(t.cert.get(), t.keyPkcs8, password); }), syserr::BadKeyset);
    EXPECT_TRUE(store.names().isEmpty());

    EXPECT_EQ(store.addWithEncryptedKey(t.cert.get(), der, password), CertStore::thumbprint(t.cert.get()));
    const QString name = store.addWithEncryptedKey(t.cert.get(), pem, password);
    EXPECT_TRUE(store.keyIsEncrypted(name));
    const QString keyFile = QDir(store.folder()).filePath(name + QStringLiteral(".key"));
    EXPECT_EQ(readAll(keyFile), CertStore::readEncryptedKey(pem));
    EXPECT_EQ(QFile::permissions(keyFile),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    const KeyProvInfo info = store.keyProvInfo(name);
    EXPECT_EQ(info.providerType, static_cast<quint32>(NID_id_GostR3410_2012_512));
    for (const QString& wrong : {QString(), QStringLiteral("Пароль 2"), password + QLatin1Char(' ')})
        EXPECT_EQ(codeOf([&] { store.openKeyContainer(info, wrong); }), syserr::WrongPassword);
    ossl::PkeyPtr opened = store.openKeyContainer(info, password);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(opened.get(), t.key.get()), 1);

    const StoreCertificate signer = *store.findByIssuerAndSerial(t.cert.get());
    EXPECT_EQ(codeOf([&] { store.signDetached(signer, "text"); }), syserr::WrongPassword);
    const QByteArray sig = store.signDetached(signer, "text", password);
    EXPECT_EQ(opensslVerify(sig, "text").exitCode, 0);

    // A plain key put in its place is a plain key again.
    store.addWithPlainKey(t.cert.get(), t.key.get());
    EXPECT_FALSE(store.keyIsEncrypted(name));
    EXPECT_NE(store.openKeyContainer(info), nullptr);
}

TEST_F(CertStoreTest, EncryptedKeyMadeHereIsWhatTheOpensslCommandReads)
{
    TestCert t = makeCert();
    const QString password = QStringLiteral("секрет");
    const QByteArray encrypted = CertStore::encryptKey(t.key.get(), password);
    EXPECT_TRUE(encrypted.indexOf(t.keyPkcs8.right(32)) < 0);
    const QString name = store.addWithEncryptedKey(t.cert.get(), encrypted, password);

    const QString keyFile = QDir(store.folder()).filePath(name + QStringLiteral(".key"));
    const OpensslRun print = runOpensslCommand({QStringLiteral("asn1parse"), QStringLiteral("-inform"),
                                                QStringLiteral("DER"), QStringLiteral("-in"), keyFile});
    for (const char* part : {":PBES2", ":PBKDF2", ":hmacWithSHA256", ":aes-256-cbc"})
        EXPECT_TRUE(print.output.contains(QLatin1String(part))) << print.output.toStdString();
    const OpensslRun opened = runOpensslCommand(
        {QStringLiteral("pkcs8"), QStringLiteral("-engine"), QStringLiteral("gost"), QStringLiteral("-inform"),
         QStringLiteral("DER"), QStringLiteral("-in"), keyFile, QStringLiteral("-passin"),
         QStringLiteral("pass:") + password});
    EXPECT_EQ(opened.exitCode, 0) << opened.output.toStdString();
    EXPECT_TRUE(opened.output.contains(QLatin1String("-----BEGIN PRIVATE KEY-----")));
}

TEST(CertStoreOpen, RootFromEnvironmentFirstAndUnusableFolderRefused)
{
    QTemporaryDir dir;
    qputenv("NIRT_CERTSTORE_DIR", dir.path().toUtf8());
    EXPECT_EQ(CertStore::rootFolder(QStringLiteral("/configured")), dir.path());
    qunsetenv("NIRT_CERTSTORE_DIR");
    EXPECT_EQ(CertStore::rootFolder(QStringLiteral("/configured")), QStringLiteral("/configured"));
    EXPECT_TRUE(CertStore::rootFolder().endsWith(QLatin1String("/NIRT/certstore")));

    QFile file(dir.filePath(QStringLiteral("MY")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    try {
        CertStore::open(dir.path());
        FAIL() << "a file in place of the store's folder was accepted";
    } catch (const CryptError& e) {
        EXPECT_EQ(e.code(), syserr::AccessDenied);
    }
}

} // namespace
