// The status of a stored signature as the signers panel shows it: verified over the text,
// with the certificate that made it and whether that certificate was valid at signing time.
#include "TestCerts.h"
#include "signature/SignatureStatus.h"
#include "signature/TrustedRoots.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/x509v3.h>

using namespace nirt;
using namespace nirt::test;

namespace {

// Every signature in this file is made over this text. It has CRLF line breaks and bytes above
// 0x7F, and the CMS_BINARY flag in the signers below keeps OpenSSL from rewriting line endings, so
// the signed bytes are exactly these and appending one space breaks verification.
const QByteArray kText = "<ClinicalDocument>\r\n\xC2\xFB\xEF\xE8\xF1\xEA\xE0\r\n</ClinicalDocument>";

// Returns the DER encoding of the CMS structure, written into a memory BIO and read back as bytes;
// checkSsl is handed the result of the write.
QByteArray der(CMS_ContentInfo* cms)
{
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    checkSsl(i2d_CMS_bio(out.get(), cms) == 1, "i2d_CMS_bio");
    return ossl::memContents(out.get());
}

// Produces a detached signature: the text is not embedded, so CheckSignature must be given the
// text separately. By default OpenSSL includes the signer's own certificate, and CMS_NOSMIMECAP
// leaves out the S/MIME capabilities attribute.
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
    // CMS_NOCERTS keeps the signer's own certificate out of the structure.
    ossl::CmsPtr cms(CMS_sign(signer.cert.get(), signer.key.get(), nullptr, in.get(),
                              CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP | CMS_NOCERTS));
    checkSsl(cms != nullptr, "CMS_sign");
    // Only the other person's certificate is added, so the structure does carry a certificate, but
    // not the one the signer info points to.
    checkSsl(CMS_add1_cert(cms.get(), other.cert.get()) == 1, "CMS_add1_cert");
    return der(cms.get());
}

// The default notAfter lies far beyond the signing time used in the tests. Passing an earlier one,
// as the expired case does with 2021, gives a certificate that was no longer valid at that time.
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
    // The signing time is fixed at 2026. The doctor's and the other person's certificates run to
    // 2099 and so were valid then, while the expired one ended in 2021 and was not.
    const QDateTime signedAt(QDate(2026, 12, 10), QTime(9, 30));

    // Each case stores the expected status text and certificate subject as UTF-8 literals.
    // validAtSigning is tri-state because, when no certificate is found, the status must hold no
    // validity answer at all.
    const struct {
        const char* what;
        QByteArray signature;
        QByteArray text;
        const char* status;
        // The "garbage bytes" row passes an explicit length of 10: nine characters plus the
        // literal's terminating NUL, so embedded bytes are kept as they are.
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
        // The three-argument overload is given no expected signer and no trusted roots. This is
        // why a signature made with another person's certificate still counts as verified here.
        const SignatureStatus s = CheckSignature(c.text, c.signature, signedAt);
        EXPECT_EQ(s.text(), QString::fromUtf8(c.status));
        const QString details = s.details();
        // details() must always open with the same text that text() returns, whatever the verdict.
        EXPECT_TRUE(details.startsWith(QStringLiteral("Подпись: ") + s.text())) << details.toStdString();
        // An empty subject literal has '\0' as its first character, which marks the cases where no
        // certificate may be reported.
        if (*c.subject) {
            ASSERT_TRUE(s.cert);
            EXPECT_TRUE(s.cert->subject.contains(QString::fromUtf8(c.subject))) << s.cert->subject.toStdString();
            // makeCert gives every test certificate the same default serial and a validity start
            // of 01.01.2020. The serial and the start of the validity line are therefore the same
            // for every case that finds a certificate.
            EXPECT_EQ(s.cert->serial, QStringLiteral("1234 ABCD"));
            EXPECT_TRUE(details.contains(QStringLiteral("Серийный номер: 1234 ABCD")));
            EXPECT_TRUE(details.contains(QStringLiteral("Срок действия: с 01.01.2020 по ")));
        } else {
            EXPECT_FALSE(s.cert);
        }
        // A negative value requires the optional answer to be absent; otherwise it must be
        // present, equal the expected flag, and be spelled out in the details.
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

namespace {

// The certificate of spec issued by an authority instead of by itself.
TestCert issuedBy(const TestCert& authority, CertSpec spec)
{
    // Takes a certificate made from spec and reissues it under the authority: it sets the issuer
    // name to the authority's subject, then re-signs it with the authority's key.
    TestCert t = makeCert(spec);
    checkSsl(X509_set_issuer_name(t.cert.get(), X509_get_subject_name(authority.cert.get())), "issuer");
    checkSsl(X509_sign(t.cert.get(), authority.key.get(), digestFor(KeyAlg::Gost256)) > 0, "sign");
    // der still holds the encoding made before re-signing, so it is rebuilt; callers register and
    // trust certificates by these bytes.
    t.der = ossl::toDer(t.cert.get());
    return t;
}

// A self-signed certificate that may issue others.
TestCert authority(const QString& name)
{
    CertSpec spec;
    spec.subject = {{QStringLiteral("CN"), name}};
    TestCert t = makeCert(spec);
    // Adds a critical basicConstraints CA:TRUE extension. Adding it changes the certificate, so
    // the signature is made again below.
    X509_EXTENSION* ca = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
    checkSsl(ca && X509_add_ext(t.cert.get(), ca, -1), "basicConstraints");
    // X509_add_ext stores its own copy, so the extension built here is freed.
    X509_EXTENSION_free(ca);
    checkSsl(X509_sign(t.cert.get(), t.key.get(), digestFor(KeyAlg::Gost256)) > 0, "sign");
    t.der = ossl::toDer(t.cert.get());
    return t;
}

// CMS_PARTIAL creates an empty signed-data, so the signer can be added with a digest of the
// caller's choice; CMS_final then hashes the text. CMS_NOATTR omits signed attributes.
QByteArray signedWithDigest(const TestCert& c, const QByteArray& text, const EVP_MD* md)
{
    ossl::BioPtr in = ossl::memReader(text);
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP | CMS_NOATTR;
    ossl::CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL));
    checkSsl(cms && CMS_add1_signer(cms.get(), c.cert.get(), c.key.get(), md, flags), "CMS_add1_signer");
    checkSsl(CMS_final(cms.get(), in.get(), nullptr, flags) == 1, "CMS_final");
    return der(cms.get());
}

// Builds a signature that carries no certificate at all, unlike signedCarryingOther, which adds
// someone else's.
QByteArray signedWithoutCertificate(const TestCert& c, const QByteArray& text)
{
    ossl::BioPtr in = ossl::memReader(text);
    ossl::CmsPtr cms(CMS_sign(c.cert.get(), c.key.get(), nullptr, in.get(),
                              CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP | CMS_NOCERTS));
    checkSsl(cms != nullptr, "CMS_sign");
    return der(cms.get());
}

} // namespace

// Each reason a signature is not the signer's gets its own verdict and text; the text-changed
// wording is kept for exactly that case.
TEST(SignatureStatus, ASignatureIsJudgedAgainstTheCertificateRegisteredForItsSigner)
{
    const TestCert root = authority(QStringLiteral("Тестовый УЦ"));
    // This authority is never written to the roots folder, so anything it issues has an untrusted
    // chain.
    const TestCert foreignRoot = authority(QStringLiteral("Чужой УЦ"));

    CertSpec doctorSpec;
    doctorSpec.subject = {{QStringLiteral("CN"), QStringLiteral("Иванова Анна")}};
    const TestCert doctor = issuedBy(root, doctorSpec);
    const TestCert stranger = makeCert(doctorSpec); // same name and serial, made by herself
    // Has the same subject and serial as the doctor's certificate but was issued by the untrusted
    // authority.
    const TestCert byForeign = issuedBy(foreignRoot, doctorSpec);
    CertSpec orgSpec;
    orgSpec.subject = {{QStringLiteral("CN"), QStringLiteral("Главный врач")}, {QStringLiteral("OGRN"), QStringLiteral("1027700132195")}};
    // These sixteen bytes are what chiefOnToken spells in lowercase colon-separated hex. That lets
    // the organisation case match a token reference against the certificate the signature carries.
    orgSpec.serial = QByteArray::fromHex("0102030405060708090A0B0C0D0E0F10");
    const TestCert chief = issuedBy(root, orgSpec);
    CertSpec rsaSpec;
    rsaSpec.alg = KeyAlg::Rsa;
    // Used only with SHA-512, to get the unsupported-digest verdict.
    const TestCert rsa = makeCert(rsaSpec);

    // The inner block closes the file before fromFolder reads the folder. The count check then
    // confirms that exactly the one root was loaded.
    QTemporaryDir rootsDir;
    {
        QFile f(rootsDir.filePath(QStringLiteral("root.cer")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(root.der);
    }
    const std::shared_ptr<const TrustedRoots> roots = TrustedRoots::fromFolder(rootsDir.path());
    ASSERT_EQ(roots->count(), 1);

    // The second field asks for an organisation signature: the organisation cases set it, the
    // personal ones do not.
    const ExpectedSigner asDoctor{{doctor.der}, false};
    const ExpectedSigner asChief{{chief.der}, true};
    // A token reference is the certificate's number as the token prints it.
    const ExpectedSigner chiefOnToken{{QByteArray("01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:10")}, true};
    const struct {
        const char* what;
        QByteArray signature;
        QByteArray text;
        ExpectedSigner signer;
        const TrustedRoots* roots;
        SignatureVerdict verdict;
        const char* text_;
    } cases[] = {
        {"the signer's own, chain not checked", signedBy(doctor, kText), kText, asDoctor, nullptr, SignatureVerdict::Valid,
         "верна; цепочка сертификата не проверяется (не задана папка доверенных корневых сертификатов)"},
        {"the signer's own, chain to a trusted root", signedBy(doctor, kText), kText, asDoctor, roots.get(),
         SignatureVerdict::Valid, "верна"},
        {"text changed", signedBy(doctor, kText), kText + " ", asDoctor, roots.get(), SignatureVerdict::TextChanged,
         "не соответствует тексту документа"},
        {"a stranger's self-made certificate", signedBy(stranger, kText), kText, asDoctor, nullptr,
         SignatureVerdict::NotSignersCertificate, "сделана не сертификатом, указанным для сотрудника"},
        {"no certificate registered", signedBy(doctor, kText), kText, ExpectedSigner{}, nullptr,
         SignatureVerdict::NotSignersCertificate, "сделана не сертификатом, указанным для сотрудника"},
        {"no certificate inside", signedWithoutCertificate(doctor, kText), kText, asDoctor, nullptr,
         SignatureVerdict::NoSignerCertificate, "в подписи нет сертификата подписавшего"},
        {"another digest", signedWithDigest(rsa, kText, EVP_sha512()), kText, ExpectedSigner{{rsa.der}, false}, nullptr,
         SignatureVerdict::UnsupportedDigest, "алгоритм хэширования подписи не поддерживается"},
        {"the signer's own, chain to an untrusted root", signedBy(byForeign, kText), kText,
         ExpectedSigner{{byForeign.der}, false}, roots.get(), SignatureVerdict::ChainNotTrusted,
         "сертификат подписи не выдан доверенным удостоверяющим центром"},
        {"organisation, its signer's certificate", signedBy(chief, kText), kText, asChief, roots.get(),
         SignatureVerdict::Valid, "верна"},
        {"organisation, on a token", signedBy(chief, kText), kText, chiefOnToken, roots.get(), SignatureVerdict::Valid,
         "верна"},
        {"organisation, a certificate naming no organisation", signedBy(doctor, kText), kText,
         ExpectedSigner{{doctor.der}, true}, nullptr, SignatureVerdict::NoOrganisation,
         "сертификат подписи не содержит ОГРН организации"},
        {"organisation, not a signer's of the organisation", signedBy(chief, kText), kText, ExpectedSigner{{doctor.der}, true},
         nullptr, SignatureVerdict::NotSignersCertificate,
         "сделана не сертификатом сотрудника с правом подписи от имени организации"},
        {"garbage", QByteArray("\x30\x03garbage", 10), kText, asDoctor, nullptr, SignatureVerdict::NotChecked,
         "не проверяется: подпись повреждена или не является подписью PKCS#7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The signing time is left empty. Null roots mean the chain is not checked, and for a
        // valid signature the text then gets a note saying so.
        const SignatureStatus s = CheckSignature(c.text, c.signature, {}, c.signer, c.roots);
        EXPECT_EQ(s.verdict, c.verdict);
        EXPECT_EQ(s.text(), QString::fromUtf8(c.text_));
        // shortText folds the verdicts into three words: valid, not checked, or invalid for every
        // other verdict.
        EXPECT_EQ(s.shortText(), c.verdict == SignatureVerdict::Valid        ? QStringLiteral("верна")
                                 : c.verdict == SignatureVerdict::NotChecked ? QStringLiteral("не проверена")
                                                                             : QStringLiteral("неверна"));
    }
}

TEST(SignatureStatus, ARootsFolderThatIsMissingTrustsNothing)
{
    const TestCert doctor = certOf(QStringLiteral("Иванова Анна"));
    // A folder that does not exist still yields a TrustedRoots object, one with no roots. The
    // self-made certificate below therefore gets a chain verdict rather than an error.
    const auto none = TrustedRoots::fromFolder(QStringLiteral("/nonexistent/roots"));
    const SignatureStatus s =
        CheckSignature(kText, signedBy(doctor, kText), {}, ExpectedSigner{{doctor.der}, false}, none.get());
    EXPECT_EQ(s.verdict, SignatureVerdict::ChainNotTrusted);
}
