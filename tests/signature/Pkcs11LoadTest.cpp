// A library that is missing, or present without the extension functions. The search path
// is read at process start, so each case runs in a child copy of this test program.
#include "TokenFixture.h"
#include "platform/Error.h"
#include "signature/Pkcs11.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace nirt::test;

TEST(Pkcs11Load, MissingOrForeignLibrary)
{
    QTemporaryDir empty;
    QTemporaryDir foreign;
    // A real PKCS#11 module of another maker under the token library's name.
    ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/lib/softhsm/libsofthsm2.so")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/lib/softhsm/libsofthsm2.so"),
                            foreign.filePath(QStringLiteral("librtpkcs11ecp.so"))));
    const struct {
        QString folder;
        const char* operation;
        QString message;
    } cases[] = {
        {empty.path(), "list", QStringLiteral("Не удалось загрузить librtpkcs11ecp.so!")},
        {empty.path(), "sign", QStringLiteral("Не удалось загрузить librtpkcs11ecp.so!")},
        {foreign.path(), "list",
         QStringLiteral("Не удалось загрузить функцию C_EX_GetCertificateInfoText из librtpkcs11ecp.so!")},
        {foreign.path(), "info",
         QStringLiteral("Не удалось загрузить функцию C_EX_GetCertificateInfoText из librtpkcs11ecp.so!")},
        {foreign.path(), "sign", QStringLiteral("Не удалось загрузить функцию C_EX_PKCS7Sign из librtpkcs11ecp.so!")},
    };
    for (const auto& c : cases) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), c.folder);
        env.insert(QStringLiteral("NIRT_PKCS11_CHILD_OPERATION"), QLatin1String(c.operation));
        env.insert(QStringLiteral("NIRT_PKCS11_CHILD_EXPECT"), c.message);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=Pkcs11LoadChild.DISABLED_Operation"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), 0) << c.operation << " in " << c.folder.toStdString() << ":\n"
                                       << child.readAll().toStdString();
    }
}

// Run only as the child of the test above.
TEST(Pkcs11LoadChild, DISABLED_Operation)
{
    const QByteArray operation = qgetenv("NIRT_PKCS11_CHILD_OPERATION");
    QString pin = QStringLiteral("12345678");
    QString message = QStringLiteral("(no error)");
    try {
        if (operation == "list")
            PKCS11SertList();
        else if (operation == "info")
            PKCS11GetCertificateInfo(QStringLiteral("1a:2b"));
        else
            PKCS11SignPKCS7("text", QStringLiteral("1a:2b"), pin);
    } catch (const nirt::Error& e) {
        message = e.message();
    }
    EXPECT_EQ(message, QString::fromUtf8(qgetenv("NIRT_PKCS11_CHILD_EXPECT")));
    EXPECT_FALSE(tokenLibraryLoaded());
    EXPECT_EQ(pin, QStringLiteral("12345678")); // not refused by a token
}
