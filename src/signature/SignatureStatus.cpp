#include "signature/SignatureStatus.h"

#include "platform/CertStore.h"
#include "platform/CryptError.h"
#include "platform/OpenSsl.h"
#include "signature/Crypt.h"

#include <QTimeZone>
#include <openssl/err.h>

using namespace nirt;

namespace {

QString subjectText(const X509* cert)
{
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(out.get(), X509_get_subject_name(cert), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    return QString::fromUtf8(ossl::memContents(out.get()));
}

// The signer's certificate carried in the signature, when there is one that names the signer.
std::optional<SignerCertificate> signerCertificate(const QByteArray& signature)
{
    const auto* p = reinterpret_cast<const unsigned char*>(signature.constData());
    ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        ERR_clear_error();
        return std::nullopt;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) == 0)
        return std::nullopt;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
    ossl::X509StackPtr certs(CMS_get1_certs(cms.get()));
    for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
        X509* c = sk_X509_value(certs.get(), i);
        if (CMS_SignerInfo_cert_cmp(si, c) != 0)
            continue;
        const QByteArray der = ossl::toDer(c);
        SignerCertificate sc;
        sc.subject = subjectText(c);
        try {
            sc.serial = GetCertificateSerialNumber(der);
            GetSertParams(der, sc.notBefore, sc.notAfter);
        } catch (const std::exception&) {
            ERR_clear_error();
            return std::nullopt;
        }
        return sc;
    }
    ERR_clear_error();
    return std::nullopt;
}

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

} // namespace

QString SignatureStatus::text() const
{
    switch (verdict) {
    case SignatureVerdict::Valid: return QStringLiteral("верна");
    case SignatureVerdict::TextChanged: return QStringLiteral("не соответствует тексту документа");
    case SignatureVerdict::NotChecked: break;
    }
    return QStringLiteral("не проверяется: ") + reason;
}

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

SignatureStatus CheckSignature(const QByteArray& text, const QByteArray& signature, const QDateTime& signedAt)
{
    SignatureStatus s;
    if (signature.isEmpty()) {
        s.reason = QStringLiteral("подпись не сохранена");
        return s;
    }
    s.cert = signerCertificate(signature);
    if (s.cert && signedAt.isValid())
        s.validAtSigning = wallClock(s.cert->notBefore) <= wallClock(signedAt)
                           && wallClock(signedAt) <= wallClock(s.cert->notAfter);
    try {
        CertStore::verifyDetached(signature, text);
        s.verdict = SignatureVerdict::Valid;
    } catch (const CryptError& e) {
        if (e.code() == syserr::HashValue) {
            s.verdict = SignatureVerdict::TextChanged;
        } else {
            s.reason = reasonOf(e.code());
        }
    } catch (const std::exception& e) {
        s.reason = QString::fromUtf8(e.what());
    }
    ERR_clear_error();
    return s;
}
