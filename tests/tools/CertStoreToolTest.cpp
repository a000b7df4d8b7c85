/*
 * Runs the built nirt-certstore program as a separate process against a temporary store folder and
 * checks its exit codes and messages, then opens the same folder with CertStore to see that what
 * the command stored is what signing reads. tool() starts the program with --store and the root
 * folder and feeds it standard input, which carries the key password; file() writes input files
 * into a second temporary folder. Exit code 0 means done, 1 a refused input and 2 a usage error. A
 * run that times out or does not exit normally yields a default ToolRun, whose exit code of -1
 * fails every check.
 */
#include "TestCerts.h"
#include "platform/CertStore.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utility>

using namespace nirt;
using namespace nirt::test;

namespace {

// The defaults, exit code -1 and empty texts, stand for a run that did not finish normally.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class CertStoreToolTest : public ::testing::Test {
protected:
    // The program on the store; `input` is its standard input (the key's password).
    ToolRun tool(QStringList args, const QByteArray& input = {})
    {
        const QString program = QStringLiteral(NIRT_BINARY_DIR "/tools/nirt-certstore/nirt-certstore");
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning a value;
        // a missing program then fails to start and the call returns the default ToolRun.
        EXPECT_TRUE(QFile::exists(program)) << "not built: " << program.toStdString();
        QProcess p;
        p.start(program, QStringList{QStringLiteral("--store"), root.path()} + args);
        // Closing the write channel after the input lets the program see end of input, so a
        // password read with no input given ends at once instead of waiting for the 30 second
        // timeout.
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    // Writes bytes into the inputs folder and returns the path; a failed write is reported but the
    // path is still returned, so the case goes on and fails on the tool's answer.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        return path;
    }

    // Passed as --store to every run and reopened with CertStore::open to inspect what the tool
    // stored.
    QTemporaryDir root;
    QTemporaryDir files;
};

TEST_F(CertStoreToolTest, ImportListRemove)
{
    // Two keys of different GOST sizes with fixed serials, so the listing can be checked for a
    // known serial: 0a0b is printed as 0A0B.
    TestCert pem = makeCert({KeyAlg::Gost256, {{"CN", "Иванов"}}, QByteArray::fromHex("0a0b")});
    TestCert der = makeCert({KeyAlg::Gost512, {{"CN", "Петров"}}, QByteArray::fromHex("0c0d")});
    // The thumbprint is the name the store gives an entry; import prints it and remove takes it.
    const QString pemName = CertStore::thumbprint(pem.cert.get());
    const QString derName = CertStore::thumbprint(der.cert.get());

    // PEM certificate with PEM key, with the option first; the second import gives DER with PKCS#8
    // and the option last, so its position does not matter.
    ToolRun r = tool({QStringLiteral("import"), QStringLiteral("--allow-plain-key"),
                      file(QStringLiteral("a.pem"), certPem(pem.cert.get())),
                      file(QStringLiteral("a.key"), keyPem(pem.key.get()))});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(pemName));
    r = tool({QStringLiteral("import"), file(QStringLiteral("b.cer"), der.der), file(QStringLiteral("b.p8"), der.keyPkcs8),
              QStringLiteral("--allow-plain-key")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    r = tool({QStringLiteral("list")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(pemName + QStringLiteral("\n  Субъект:        CN = Иванов"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Серийный номер: 0A0B"))) << r.out.toStdString();
    // Both imported keys were plain, so both entries report a key without a password.
    EXPECT_EQ(r.out.count(QStringLiteral("Закрытый ключ:  есть, без пароля")), 2);

    // What the command stored is what the signer reads.
    const CertStore store = CertStore::open(root.path());
    // Each stored certificate is found by issuer and serial and its key makes a detached signature
    // that verifies.
    for (const TestCert* t : {&pem, &der}) {
        auto found = store.findByIssuerAndSerial(t->cert.get());
        ASSERT_TRUE(found);
        EXPECT_NO_THROW(CertStore::verifyDetached(store.signDetached(*found, "text"), "text"));
    }

    // The thumbprint is accepted in lower case; a second remove of the same entry finds nothing
    // and exits with 1.
    r = tool({QStringLiteral("remove"), pemName.toLower()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(store.names(), QStringList{derName});
    r = tool({QStringLiteral("remove"), pemName});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("не найден"))) << r.err.toStdString();
}

// Each case must exit with 1 and name its reason: a key in place of a certificate, a DER cut to 40
// bytes, an empty file, 300 filler bytes, base64 without PEM armour, armour around an invalid
// body, arbitrary text, a certificate given as the key, another certificate's key, and a file that
// does not exist.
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
        {{QStringLiteral("import"), file(QStringLiteral("e.cer"), QByteArray())}, "не является сертификатом"},
        {{QStringLiteral("import"), file(QStringLiteral("r.cer"), QByteArray(300, '\xA5'))}, "не является сертификатом"},
        {{QStringLiteral("import"), file(QStringLiteral("b64.cer"), a.der.toBase64())}, "не является сертификатом"},
        {{QStringLiteral("import"),
          file(QStringLiteral("g.pem"), "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n")},
         "не является сертификатом"},
        {{QStringLiteral("import"), file(QStringLiteral("x.cer"), "'; rm -rf /tmp; --")}, "не является сертификатом"},
        {{QStringLiteral("import"), cert, file(QStringLiteral("c.key"), a.der)}, "не является закрытым ключом"},
        {{QStringLiteral("import"), QStringLiteral("--allow-plain-key"), cert, file(QStringLiteral("b.key"), b.keyPkcs8)},
         "Закрытый ключ не соответствует сертификату!"},
        {{QStringLiteral("import"), files.filePath(QStringLiteral("missing.cer"))}, "Не удалось прочитать файл"},
    };
    for (const auto& c : cases) {
        const ToolRun r = tool(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.err;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
    }
    // No refused import leaves anything in the store.
    EXPECT_TRUE(CertStore::open(root.path()).names().isEmpty());

    const ToolRun help = tool({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Использование: nirt-certstore")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("--allow-plain-key")));
    // An unknown command and an option that does not belong to list are both usage errors with
    // exit code 2.
    EXPECT_EQ(tool({QStringLiteral("unknown")}).exitCode, 2);
    EXPECT_EQ(tool({QStringLiteral("list"), QStringLiteral("--allow-plain-key")}).exitCode, 2);
}

// The line that makes a key importable is given the same in --help and in the manual page, and
// it works with the GOST engine as written (plus the password on the command line).
TEST_F(CertStoreToolTest, HelpGivesTheManualPagesWorkingOpensslLine)
{
    QFile page(QStringLiteral(NIRT_SOURCE_DIR "/packaging/nirt-certstore.1"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    QString man = QString::fromUtf8(page.readAll());
    // Undoes the manual page's roff escapes: a backslash-e at the end of a line joins the
    // continued line, and an escaped minus becomes a plain one.
    man.replace(QStringLiteral("\\e\n"), QString()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // Only the openssl pkcs8 line after the example section heading counts, so a mention earlier
    // in the page is not taken.
    const qsizetype at = man.indexOf(QStringLiteral("openssl pkcs8"), man.indexOf(QStringLiteral(".SH ПРИМЕР")));
    ASSERT_GE(at, 0);
    // simplified() collapses the joined line's whitespace so it compares with --help word for word
    // and splits on single spaces.
    const QString line = man.mid(at, man.indexOf(QLatin1Char('\n'), at) - at).simplified();
    ASSERT_TRUE(line.contains(QStringLiteral("-engine gost"))) << line.toStdString();

    const ToolRun help = tool({QStringLiteral("--help")});
    EXPECT_TRUE(help.out.contains(line)) << help.out.toStdString();

    TestCert c = makeCert({KeyAlg::Gost256, {{"CN", "Сидоров"}}, QByteArray::fromHex("0e0f")});
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    for (const auto& [name, bytes] : {std::pair{"user.key", keyPem(c.key.get())}, std::pair{"user.cer", c.der}}) {
        QFile f(work.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QProcess openssl;
    openssl.setWorkingDirectory(work.path());
    // The first word, openssl, is the program; the rest runs in the work folder so the relative
    // names user.key and user.p8.pem resolve there, and -passout supplies the password that the
    // line would otherwise prompt for.
    openssl.start(QStringLiteral("openssl"), line.split(QLatin1Char(' ')).mid(1) +
                                                 QStringList{QStringLiteral("-passout"), QStringLiteral("pass:key pw")});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    // The key written by the openssl line imports once its password arrives on standard input.
    const ToolRun imported = tool({QStringLiteral("import"), work.filePath(QStringLiteral("user.cer")),
                                   work.filePath(QStringLiteral("user.p8.pem"))},
                                  "key pw\n");
    EXPECT_EQ(imported.exitCode, 0) << imported.err.toStdString();
}

TEST_F(CertStoreToolTest, KeyWithPasswordIsKeptEncryptedPlainKeyOnlyWhenAllowed)
{
    QTemporaryDir work;
    TestCert t = makeCert({KeyAlg::Gost256, {{"CN", "Иванова"}}});
    const QString name = CertStore::thumbprint(t.cert.get());
    const QString cert = file(QStringLiteral("t.cer"), t.der);
    const QString encrypted = file(QStringLiteral("t.p8.pem"), opensslEncryptedKey(work, t.key.get(), QStringLiteral("ключ 1")));
    const QString plain = file(QStringLiteral("t.key"), keyPem(t.key.get()));

    // Refused, and nothing is stored: a plain key without the explicit choice, a wrong or no password.
    ToolRun r = tool({QStringLiteral("import"), cert, plain});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("не защищен паролем")) && r.err.contains(QStringLiteral("--allow-plain-key")))
        << r.err.toStdString();
    r = tool({QStringLiteral("import"), cert, encrypted}, "ключ 2\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Неверный пароль закрытого ключа"))) << r.err.toStdString();
    r = tool({QStringLiteral("import"), cert, encrypted});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Пароль закрытого ключа не введен."))) << r.err.toStdString();
    EXPECT_TRUE(CertStore::open(root.path()).names().isEmpty());

    // The right password imports the key, and the password never appears on standard error.
    r = tool({QStringLiteral("import"), cert, encrypted}, "ключ 1\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("ключ 1")));
    const CertStore store = CertStore::open(root.path());
    EXPECT_TRUE(store.keyIsEncrypted(name));
    EXPECT_TRUE(tool({QStringLiteral("list")}).out.contains(QStringLiteral("Закрытый ключ:  есть, защищен паролем")));
    // A protected key signs only with its password given, and openssl verifies the result.
    const QByteArray sig = store.signDetached(*store.findByIssuerAndSerial(t.cert.get()), "text", QStringLiteral("ключ 1"));
    EXPECT_EQ(opensslVerify(sig, "text").exitCode, 0);

    // Importing the same certificate again with a plain key replaces the stored key under the same
    // name, now unencrypted.
    r = tool({QStringLiteral("import"), QStringLiteral("--allow-plain-key"), cert, plain});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(store.keyIsEncrypted(name));
}

} // namespace
