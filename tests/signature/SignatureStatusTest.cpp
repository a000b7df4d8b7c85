// The status of a stored signature as the signers panel shows it: verified over the text,
// with the certificate that made it and whether that certificate was valid at signing time.
#include "TestCerts.h"
#include "signature/SignatureStatus.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>

using namespace nirt;
using namespace nirt::test;

namespace {

const QByteArray kText = "<ClinicalDocument>\r\n\xC2\xFB\xEF\xE8\xF1\xEA\xE0\r\n</ClinicalDocument>";

QByteArray der(CMS_ContentInfo* cms)
{
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    checkSsl(i2d_CMS_bio(out.get(), cms) == 1, "i2d_CMS_bio");
    return ossl::memContents(out.get());
}

QByteArray signedBy(const TestCert& c, const QByteArray& text)
{
    ossl::BioPtr in = ossl::memReader(text);
    ossl::CmsPtr cms(CMS_sign(c.cert.get(), c.key.get(), nullptr, in.get(), CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
    checkSsl(cms != nullptr, "CMS_sign");
    return der(cms.get());
}

// Made with one key, carrying only another person's certificate.
QByteArray signedCarryingOther(const TestCert& signer, const TestCert& other, const QByteArray& text)
{
    ossl::BioPtr in = ossl::memReader(text);
    ossl::CmsPtr cms(CMS_sign(signer.cert.get(), signer.key.get(), nullptr, in.get(),
                              CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP | CMS_NOCERTS));
    checkSsl(cms != nullptr, "CMS_sign");
    checkSsl(CMS_add1_cert(cms.get(), other.cert.get()) == 1, "CMS_add1_cert");
    return der(cms.get());
}

TestCert certOf(const QString& name, const QString& notAfter = QStringLiteral("20991231235959Z"))
{
    CertSpec spec;
    spec.subject = {{QStringLiteral("CN"), name}};
    spec.notAfter = notAfter;
    return makeCert(spec);
}

} // namespace

TEST(SignatureStatus, EachStoredSignatureGetsItsStatusAndCertificate)
{
    const TestCert doctor = certOf(QStringLiteral("Иванова Анна"));
    const TestCert other = certOf(QStringLiteral("Сидоров Олег"));
    const TestCert expired = certOf(QStringLiteral("Петров Петр"), QStringLiteral("20210101000000Z"));
    const QDateTime signedAt(QDate(2026, 12, 10), QTime(9, 30));

    const struct {
        const char* what;
        QByteArray signature;
        QByteArray text;
        const char* status;
        const char* subject;  // empty: no certificate found
        int validAtSigning;   // 1 yes, 0 no, -1 unknown
    } cases[] = {
        {"valid", signedBy(doctor, kText), kText, "верна", "Иванова Анна", 1},
        {"text changed after signing", signedBy(doctor, kText), kText + " ", "не соответствует тексту документа",
         "Иванова Анна", 1},
        {"another person's certificate", signedBy(other, kText), kText, "верна", "Сидоров Олег", 1},
        {"signer's certificate missing, another carried", signedCarryingOther(doctor, other, kText), kText,
         "не проверяется: в подписи нет сертификата подписавшего", "", -1},
        {"expired certificate", signedBy(expired, kText), kText, "верна", "Петров Петр", 0},
        {"garbage bytes", QByteArray("\x30\x03garbage", 10), kText,
         "не проверяется: подпись повреждена или не является подписью PKCS#7", "", -1},
        {"nothing stored", QByteArray(), kText, "не проверяется: подпись не сохранена", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SignatureStatus s = CheckSignature(c.text, c.signature, signedAt);
        EXPECT_EQ(s.text(), QString::fromUtf8(c.status));
        const QString details = s.details();
        EXPECT_TRUE(details.startsWith(QStringLiteral("Подпись: ") + s.text())) << details.toStdString();
        if (*c.subject) {
            ASSERT_TRUE(s.cert);
            EXPECT_TRUE(s.cert->subject.contains(QString::fromUtf8(c.subject))) << s.cert->subject.toStdString();
            EXPECT_EQ(s.cert->serial, QStringLiteral("1234 ABCD"));
            EXPECT_TRUE(details.contains(QStringLiteral("Серийный номер: 1234 ABCD")));
            EXPECT_TRUE(details.contains(QStringLiteral("Срок действия: с 01.01.2020 по ")));
        } else {
            EXPECT_FALSE(s.cert);
        }
        if (c.validAtSigning < 0) {
            EXPECT_FALSE(s.validAtSigning);
        } else {
            ASSERT_TRUE(s.validAtSigning);
            EXPECT_EQ(*s.validAtSigning, c.validAtSigning == 1);
            EXPECT_TRUE(details.contains(c.validAtSigning == 1 ? QStringLiteral("сертификат действовал")
                                                               : QStringLiteral("сертификат не действовал")));
        }
    }
}
