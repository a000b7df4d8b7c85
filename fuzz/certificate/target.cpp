// Certificate bytes: a user's certificate reference shown as its serial number, and a
// certificate file imported into the certificate store and found there again.
#include "platform/CertStore.h"
#include "platform/Error.h"
#include "signature/Crypt.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool invariant)
{
    if (!invariant)
        std::abort();
}

// The serial number's hex digits; nothing for a negative number.
QString magnitudeHex(const X509* cert)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    if (ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER)
        return {};
    const QByteArray bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial)), ASN1_STRING_length(serial));
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QString withoutLeadingZeros(QString hex)
{
    hex.remove(QLatin1Char(' '));
    while (hex.startsWith(QLatin1String("00")))
        hex.remove(0, 2);
    return hex;
}

void checkSerial(const QByteArray& bytes)
{
    static const QRegularExpression shown(QStringLiteral("^[0-9A-F]{2}([0-9A-F]{2})?( [0-9A-F]{4})*$"));
    const nirt::ossl::X509Ptr der = nirt::ossl::certificateFromDer(bytes);
    QString serial;
    try {
        serial = GetCertificateSerialNumber(bytes);
    } catch (const nirt::Error&) {
        require(!der);
        return;
    }
    require(der != nullptr);
    require(shown.match(serial).hasMatch());
    const QString magnitude = magnitudeHex(der.get());
    if (!magnitude.isEmpty())
        require(withoutLeadingZeros(serial) == withoutLeadingZeros(magnitude));
}

void checkImport(const QByteArray& bytes)
{
    static const QTemporaryDir dir;
    static const nirt::CertStore store = nirt::CertStore::open(dir.path());

    const nirt::ossl::X509Ptr cert = nirt::CertStore::readCertificate(bytes);
    if (!cert)
        return;
    QString name;
    try {
        name = store.add(cert.get());
    } catch (const nirt::CryptError&) {
        return; // refused with the store's message
    }
    require(name == nirt::CertStore::thumbprint(cert.get()) && store.names() == QStringList{name});
    const nirt::ossl::X509Ptr back = store.certificate(name);
    require(X509_cmp(back.get(), cert.get()) == 0);
    const std::optional<nirt::StoreCertificate> found = store.findByIssuerAndSerial(cert.get());
    require(found && found->name == name);
    // The stored bytes are what the user's reference holds: they show the same serial.
    const QByteArray stored = nirt::ossl::toDer(back.get());
    require(GetCertificateSerialNumber(stored) == GetCertificateSerialNumber(nirt::ossl::toDer(cert.get())));
    require(store.remove(name) && store.names().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkSerial(bytes);
    checkImport(bytes);
    return 0;
}
