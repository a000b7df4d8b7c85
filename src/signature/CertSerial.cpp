// Certificates given as DER bytes and the serial-number text shown for them.
#include "platform/Error.h"
#include "signature/Crypt.h"

#include <algorithm>
#include <openssl/asn1.h>

using nirt::Error;

namespace {

// Content octets of the serial number's DER INTEGER, least significant first, as CryptoAPI
// holds them (a leading zero octet of a positive number included).
QByteArray serialBytesLeastFirst(const X509* cert)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    const int n = i2d_ASN1_INTEGER(serial, nullptr);
    if (n <= 0)
        return {};
    QByteArray der(n, Qt::Uninitialized);
    auto* w = reinterpret_cast<unsigned char*>(der.data());
    i2d_ASN1_INTEGER(serial, &w);
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    long len = 0;
    int tag = 0, cls = 0;
    if (ASN1_get_object(&p, &len, &tag, &cls, n) & 0x80)
        return {};
    QByteArray content(reinterpret_cast<const char*>(p), static_cast<qsizetype>(len));
    std::reverse(content.begin(), content.end());
    return content;
}

} // namespace

nirt::ossl::X509Ptr SignCreateCertificateContext(const QByteArray& sert)
{
    if (sert.isEmpty())
        throw Error(QStringLiteral("В функцию не передан файл сертификата!"));
    return nirt::ossl::certificateFromDer(sert);
}

QString ByteArrayToStr(const QByteArray& bytes)
{
    QString s;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        QString pair = QStringLiteral("%1").arg(static_cast<unsigned char>(bytes[i]), 2, 16, QLatin1Char('0')).toUpper();
        if (i % 2 == 0 && i != 0)
            pair += QLatin1Char(' ');
        s = pair + s;
    }
    return s;
}

QString GetCertificateSerialNumber(const QByteArray& sert)
{
    nirt::ossl::X509Ptr cert = SignCreateCertificateContext(sert);
    if (!cert)
        throw Error(QStringLiteral("Не удалось загрузить сертификат!"));
    return ByteArrayToStr(serialBytesLeastFirst(cert.get()));
}
