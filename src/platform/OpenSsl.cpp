/*
 * Bridges OpenSSL to Qt types: drains the error queue into text, decodes a DER certificate and
 * encodes one back.
 */
#include "platform/OpenSsl.h"

#include "platform/GostEngine.h"

#include <openssl/err.h>

namespace nirt::ossl {

QString takeErrors()
{
    QString out;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.isEmpty())
            out += QStringLiteral("; ");
        out += QString::fromLatin1(buf);
    }
    return out;
}

X509Ptr certificateFromDer(const QByteArray& der)
{
    loadGostEngine(); // GOST public keys are decoded with the certificate
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // A failed decode leaves nothing in the queue for a later takeErrors to report.
    if (!cert)
        ERR_clear_error();
    return cert;
}

QByteArray toDer(const X509* cert)
{
    // The first call, with a null buffer, returns the length; the second writes into the array
    // sized to it.
    const int n = i2d_X509(cert, nullptr);
    if (n <= 0)
        return {};
    QByteArray out(n, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    i2d_X509(cert, &p);
    return out;
}

} // namespace nirt::ossl
