#include "TestCerts.h"
#include "platform/CertStore.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nirt;
using namespace nirt::test;

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class CertStoreToolTest : public ::testing::Test {
protected:
    ToolRun tool(QStringList args)
    {
        const QString program = QStringLiteral(NIRT_BINARY_DIR "/tools/nirt-certstore/nirt-certstore");
        EXPECT_TRUE(QFile::exists(program)) << "not built: " << program.toStdString();
        QProcess p;
        p.start(program, QStringList{QStringLiteral("--store"), root.path()} + args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        return path;
    }

    QTemporaryDir root;
    QTemporaryDir files;
};

TEST_F(CertStoreToolTest, ImportListRemove)
{
    TestCert pem = makeCert({KeyAlg::Gost256, {{"CN", "Иванов"}}, QByteArray::fromHex("0a0b")});
    TestCert der = makeCert({KeyAlg::Gost512, {{"CN", "Петров"}}, QByteArray::fromHex("0c0d")});
    const QString pemName = CertStore::thumbprint(pem.cert.get());
    const QString derName = CertStore::thumbprint(der.cert.get());

    ToolRun r = tool({QStringLiteral("import"), file(QStringLiteral("a.pem"), certPem(pem.cert.get())),
                  file(QStringLiteral("a.key"), keyPem(pem.key.get()))});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(pemName));
    r = tool({QStringLiteral("import"), file(QStringLiteral("b.cer"), der.der), file(QStringLiteral("b.p8"), der.keyPkcs8)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    r = tool({QStringLiteral("list")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(pemName + QStringLiteral("\n  Субъект:        CN = Иванов"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Серийный номер: 0A0B"))) << r.out.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("Закрытый ключ:  есть")), 2);

    // What the command stored is what the signer reads.
    const CertStore store = CertStore::open(root.path());
    for (const TestCert* t : {&pem, &der}) {
        auto found = store.findByIssuerAndSerial(t->cert.get());
        ASSERT_TRUE(found);
        EXPECT_NO_THROW(CertStore::verifyDetached(store.signDetached(*found, "text"), "text"));
    }

    r = tool({QStringLiteral("remove"), pemName.toLower()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(store.names(), QStringList{derName});
    r = tool({QStringLiteral("remove"), pemName});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("не найден"))) << r.err.toStdString();
}

TEST_F(CertStoreToolTest, RefusesWhatIsNotACertificateOrNotItsKey)
{
    TestCert a = makeCert();
    TestCert b = makeCert();
    const QString cert = file(QStringLiteral("a.cer"), a.der);
    const struct {
        QStringList args;
        const char* err;
    } cases[] = {
        {{QStringLiteral("import"), file(QStringLiteral("k.pem"), keyPem(a.key.get()))}, "не является сертификатом"},
        {{QStringLiteral("import"), file(QStringLiteral("t.cer"), a.der.left(40))}, "не является сертификатом"},
        {{QStringLiteral("import"), cert, file(QStringLiteral("c.key"), a.der)}, "не является закрытым ключом"},
        {{QStringLiteral("import"), cert, file(QStringLiteral("b.key"), b.keyPkcs8)},
         "Закрытый ключ не соответствует сертификату!"},
        {{QStringLiteral("import"), files.filePath(QStringLiteral("missing.cer"))}, "Не удалось прочитать файл"},
    };
    for (const auto& c : cases) {
        const ToolRun r = tool(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.err;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
    }
    EXPECT_TRUE(CertStore::open(root.path()).names().isEmpty());

    const ToolRun help = tool({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Использование: nirt-certstore")));
    EXPECT_EQ(tool({QStringLiteral("unknown")}).exitCode, 2);
}

} // namespace
