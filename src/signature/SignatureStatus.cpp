/*
 * Checks a stored detached CMS signature against the document text and fills a SignatureStatus,
 * which the member functions then turn into text. check parses the DER with OpenSSL and takes the
 * first signer and the embedded certificate that matches it. It then verifies the signature over
 * the text through CertStore. Only when an expected signer is given and the signature verifies
 * does it go on: an organisation signature must name an OGRN, the certificate must match a
 * registered reference, and, when roots are given, its chain must be trusted. Each failing stage
 * sets a verdict or reason and returns at once, so fields for later stages keep their defaults.
 */
#include "signature/SignatureStatus.h"

#include "platform/CertStore.h"
#include "platform/CryptError.h"
#include "platform/GostEngine.h"
#include "platform/OpenSsl.h"
#include "signature/Crypt.h"
#include "signature/Pkcs11.h"
#include "signature/TrustedRoots.h"
#include "signature/UserSert.h"

#include <QTimeZone>
#include <openssl/err.h>

using namespace nirt;

namespace {

// Clearing ASN1_STRFLGS_ESC_MSB from the one-line flags leaves bytes above 0x7F unescaped, so
// UTF-8 names such as Cyrillic ones read correctly after fromUtf8.
QString subjectText(const X509* cert)
{
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(out.get(), X509_get_subject_name(cert), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    return QString::fromUtf8(ossl::memContents(out.get()));
}

// The parsed signature with its first signer and, when the message carries it, that signer's certificate.
struct Parsed {
    ossl::CmsPtr cms;
    CMS_SignerInfo* si = nullptr;
    ossl::X509StackPtr certs;
    X509* signer = nullptr;
};

// A null cms means the bytes are not DER CMS or not signed-data, and the caller treats that as
// damage. With no signer infos, cms is set but si and signer stay null. Only the first signer is
// considered.
Parsed parse(const QByteArray& signature)
{
    Parsed p;
    const auto* bytes = reinterpret_cast<const unsigned char*>(signature.constData());
    p.cms.reset(d2i_CMS_ContentInfo(nullptr, &bytes, static_cast<long>(signature.size())));
    if (!p.cms || OBJ_obj2nid(CMS_get0_type(p.cms.get())) != NID_pkcs7_signed) {
        p.cms.reset();
        ERR_clear_error();
        return p;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(p.cms.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) == 0)
        return p;
    p.si = sk_CMS_SignerInfo_value(signers, 0);
    // CMS_get1_certs returns a new stack with its own references. signer points into it, so it
    // stays valid only while certs lives.
    p.certs.reset(CMS_get1_certs(p.cms.get()));
    for (int i = 0; p.certs && i < sk_X509_num(p.certs.get()); ++i) {
        X509* c = sk_X509_value(p.certs.get(), i);
        if (CMS_SignerInfo_cert_cmp(p.si, c) == 0) {
            p.signer = c;
            break;
        }
    }
    ERR_clear_error();
    return p;
}

// A null certificate, or one whose serial or validity bounds cannot be read, gives nullopt, so
// callers never see a partly filled certificate.
std::optional<SignerCertificate> describe(X509* cert)
{
    if (!cert)
        return std::nullopt;
    const QByteArray der = ossl::toDer(cert);
    SignerCertificate sc;
    sc.subject = subjectText(cert);
    try {
        sc.serial = GetCertificateSerialNumber(der);
        GetSertParams(der, sc.notBefore, sc.notAfter);
    } catch (const std::exception&) {
        ERR_clear_error();
        return std::nullopt;
    }
    return sc;
}

// Codes without their own wording, including any unknown code, fall to the generic text.
QString reasonOf(quint32 code)
{
    switch (code) {
    case syserr::Asn1BadTag:
    case syserr::InvalidMsgType: return QStringLiteral("подпись повреждена или не является подписью PKCS#7");
    case syserr::SignerNotFound: return QStringLiteral("в подписи нет сертификата подписавшего");
    case syserr::BadSignature: return QStringLiteral("подписанные атрибуты не соответствуют подписи");
    case syserr::UnknownAlgo: return QStringLiteral("неизвестный алгоритм подписи");
    default: return QStringLiteral("ошибка проверки подписи");
    }
}

// Bounds and moments compared as the signer compares them: as written, no time-zone shift.
QDateTime wallClock(const QDateTime& d) { return QDateTime(d.date(), d.time(), QTimeZone::utc()); }

// The program signs only with the hash its key demands; a signature hashed otherwise was not
// made by it or by the token, and the registry does not take it.
bool digestSupported(CMS_SignerInfo* si, X509* cert)
{
    // Returns false when the signer info carries no digest algorithm or CertStore names no signing
    // digest for the key. Otherwise the NID of the signer's digest OID must equal the type of
    // CertStore's digest.
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
    const EVP_MD* expected = CertStore::signingDigest(cert);
    if (!digest || !expected)
        return false;
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, digest);
    return OBJ_obj2nid(oid) == EVP_MD_get_type(expected);
}

// A token reference names its certificate by the serial line of the certificate's printed
// text, as the token shows it; a store reference is the certificate itself.
bool isRegistered(X509* cert, const QByteArray& sert)
{
    // X509_cmp compares whole certificates, so a store reference matches only the identical
    // certificate. A token reference is compared with the serial line of the printed certificate.
    switch (SertFormOf(sert)) {
    case SertForm::None: return false;
    case SertForm::Store: {
        const ossl::X509Ptr registered = ossl::certificateFromDer(sert);
        ERR_clear_error();
        return registered && X509_cmp(registered.get(), cert) == 0;
    }
    case SertForm::Token: {
        ossl::BioPtr out(BIO_new(BIO_s_mem()));
        X509_print(out.get(), cert);
        ERR_clear_error();
        const QString printed = QString::fromUtf8(ossl::memContents(out.get()));
        return pkcs11::sameCertificateNumber(pkcs11::serialLineOf(printed), QString::fromLatin1(sert));
    }
    }
    // Reached only for a form value outside the listed cases.
    return false;
}

// Scans every OGRN entry of the subject and stops at the first that is non-blank after trimming.
// Entries that fail UTF-8 conversion (n <= 0) count as blank.
bool namesOrganisation(X509* cert)
{
    const X509_NAME* subject = X509_get_subject_name(cert);
    for (int i = X509_NAME_get_index_by_NID(subject, NID_OGRN, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_OGRN, i)) {
        unsigned char* utf8 = nullptr;
        const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
        const QString value = n > 0 ? QString::fromUtf8(reinterpret_cast<const char*>(utf8), n).trimmed() : QString();
        OPENSSL_free(utf8);
        if (!value.isEmpty())
            return true;
    }
    ERR_clear_error();
    return false;
}

SignatureStatus check(const QByteArray& text, const QByteArray& signature, const QDateTime& signedAt,
                      const ExpectedSigner* expected, const TrustedRoots* roots)
{
    SignatureStatus s;
    // Set before any early return, so text() chooses the organisation wording whatever stage stops
    // the check.
    s.organisation = expected && expected->organisation;
    if (signature.isEmpty()) {
        s.reason = QStringLiteral("подпись не сохранена");
        return s;
    }
    // Loaded before parsing, so both the parse and the verification below run with the engine in
    // place.
    loadGostEngine();
    const Parsed p = parse(signature);
    if (!p.cms) {
        s.reason = reasonOf(syserr::Asn1BadTag);
        return s;
    }
    s.cert = describe(p.signer);
    // Computed before the signer checks, so details() can report it whatever the verdict. Both
    // sides are read as written, ignoring zones. For example, notAfter 10:00 UTC and signedAt
    // 12:00 at UTC+3 compare as 12:00 against 10:00, which gives false.
    if (s.cert && signedAt.isValid())
        s.validAtSigning = wallClock(s.cert->notBefore) <= wallClock(signedAt)
                           && wallClock(signedAt) <= wallClock(s.cert->notAfter);
    if (!p.si || !p.signer) {
        // A signer info without a certificate is a failure only when a signer is expected.
        // Otherwise the result is NotChecked. The reason is set either way, but text() shows it
        // only for NotChecked.
        s.verdict = p.si && expected ? SignatureVerdict::NoSignerCertificate : SignatureVerdict::NotChecked;
        s.reason = reasonOf(syserr::SignerNotFound);
        return s;
    }
    // The digest is judged before verification, so a signature hashed otherwise is refused even if
    // it would verify.
    if (expected && !digestSupported(p.si, p.signer)) {
        s.verdict = SignatureVerdict::UnsupportedDigest;
        return s;
    }
    try {
        // verifyDetached reports failure by throwing. HashValue means the text differs from what
        // was signed. Any other CryptError leaves NotChecked with a reason, except UnknownAlgo,
        // which becomes UnsupportedDigest when a signer is expected.
        CertStore::verifyDetached(signature, text);
        s.verdict = SignatureVerdict::Valid;
    } catch (const CryptError& e) {
        if (e.code() == syserr::HashValue) {
            s.verdict = SignatureVerdict::TextChanged;
        } else if (e.code() == syserr::UnknownAlgo) {
            s.verdict = expected ? SignatureVerdict::UnsupportedDigest : SignatureVerdict::NotChecked;
            s.reason = reasonOf(e.code());
        } else {
            s.reason = reasonOf(e.code());
        }
    } catch (const std::exception& e) {
        s.reason = QString::fromUtf8(e.what());
    }
    ERR_clear_error();
    if (!s.valid() || !expected)
        return s;

    // Stays true even if a later check changes the verdict. text() pairs it with chainChecked to
    // add the note about unchecked chains.
    s.signerChecked = true;
    if (expected->organisation && !namesOrganisation(p.signer)) {
        s.verdict = SignatureVerdict::NoOrganisation;
        return s;
    }
    bool registered = false;
    // An empty serts list leaves registered false, so no certificate passes. Once one reference
    // matches, the short-circuit skips the rest.
    for (const QByteArray& sert : expected->serts)
        registered = registered || isRegistered(p.signer, sert);
    if (!registered) {
        s.verdict = SignatureVerdict::NotSignersCertificate;
        return s;
    }
    // With null roots, chainChecked stays false, and a valid verdict then reports that the chain
    // was not checked.
    if (roots) {
        s.chainChecked = true;
        if (!roots->trusts(p.signer, p.certs.get()))
            s.verdict = SignatureVerdict::ChainNotTrusted;
    }
    return s;
}

} // namespace

// The chain note appears only when the signer was checked and the chain was not. A plain
// CheckSignature never sets signerChecked, so it reads just "верна".
QString SignatureStatus::text() const
{
    switch (verdict) {
    case SignatureVerdict::Valid:
        return signerChecked && !chainChecked
                   ? QStringLiteral("верна; цепочка сертификата не проверяется (не задана папка доверенных "
                                    "корневых сертификатов)")
                   : QStringLiteral("верна");
    case SignatureVerdict::TextChanged: return QStringLiteral("не соответствует тексту документа");
    case SignatureVerdict::NoSignerCertificate: return QStringLiteral("в подписи нет сертификата подписавшего");
    case SignatureVerdict::NotSignersCertificate:
        return organisation ? QStringLiteral("сделана не сертификатом сотрудника с правом подписи от имени организации")
                            : QStringLiteral("сделана не сертификатом, указанным для сотрудника");
    case SignatureVerdict::NoOrganisation: return QStringLiteral("сертификат подписи не содержит ОГРН организации");
    case SignatureVerdict::UnsupportedDigest: return QStringLiteral("алгоритм хэширования подписи не поддерживается");
    case SignatureVerdict::ChainNotTrusted:
        return QStringLiteral("сертификат подписи не выдан доверенным удостоверяющим центром");
    case SignatureVerdict::NotChecked: break;
    }
    return QStringLiteral("не проверяется: ") + reason;
}

// Every verdict other than Valid and NotChecked reads "неверна".
QString SignatureStatus::shortText() const
{
    switch (verdict) {
    case SignatureVerdict::Valid: return QStringLiteral("верна");
    case SignatureVerdict::NotChecked: return QStringLiteral("не проверена");
    default: return QStringLiteral("неверна");
    }
}

// The texts for TextChanged and NotSignersCertificate are predicates, so they are prefixed with
// "подпись". NotChecked gives the bare reason, and Valid gives an empty string.
QString SignatureStatus::fault() const
{
    switch (verdict) {
    case SignatureVerdict::Valid: return {};
    case SignatureVerdict::TextChanged:
    case SignatureVerdict::NotSignersCertificate: return QStringLiteral("подпись ") + text();
    case SignatureVerdict::NotChecked: return reason;
    default: return text();
    }
}

// The line about validity at signing appears only when it is known, that is, with a described
// certificate and a valid signedAt.
QString SignatureStatus::details() const
{
    QStringList lines{QStringLiteral("Подпись: ") + text()};
    if (cert) {
        lines << QStringLiteral("Сертификат: ") + cert->subject << QStringLiteral("Серийный номер: ") + cert->serial
              << QStringLiteral("Срок действия: с ") + SertDateToStr(cert->notBefore) + QStringLiteral(" по ")
                     + SertDateToStr(cert->notAfter);
    } else {
        lines << QStringLiteral("Сертификат подписавшего в подписи не найден.");
    }
    if (validAtSigning)
        lines << (*validAtSigning ? QStringLiteral("В момент подписания сертификат действовал.")
                                  : QStringLiteral("В момент подписания сертификат не действовал!"));
    return lines.join(QLatin1Char('\n'));
}

// With no expected signer, check stops right after verification.
SignatureStatus CheckSignature(const QByteArray& text, const QByteArray& signature, const QDateTime& signedAt)
{
    return check(text, signature, signedAt, nullptr, nullptr);
}

SignatureStatus CheckSignature(const QByteArray& text, const QByteArray& signature, const QDateTime& signedAt,
                               const ExpectedSigner& signer, const TrustedRoots* roots)
{
    return check(text, signature, signedAt, &signer, roots);
}
