#include "app/Config.h"
#include "platform/Error.h"

// The stored form is shared with existing installations: Base64 of the 7-bit ASCII bytes,
// each Base64 character written as two upper-case hexadecimal digits.

namespace nirt {

namespace {
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}
} // namespace

QString encodePassword(const QString& plain)
{
    try {
        QByteArray ascii;
        ascii.reserve(plain.size());
        for (const QChar c : plain)
            ascii.append(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
        return QString::fromLatin1(ascii.toBase64().toHex().toUpper());
    } catch (...) {
        throw Error(QStringLiteral("Не удается зашифровать пароль!"));
    }
}

QString decodePassword(const QString& stored)
{
    const Error failure(QStringLiteral("Не удается расшифровать пароль!"));
    QByteArray base64;
    base64.reserve(stored.size() / 2);
    for (qsizetype i = 0; i + 1 < stored.size(); i += 2) {
        const int hi = hexDigit(stored[i]);
        const int lo = hexDigit(stored[i + 1]);
        if (hi < 0 || lo < 0)
            throw failure;
        base64.append(static_cast<char>(hi * 16 + lo));
    }
    // Only what the encoder writes is a password: padded Base64, nothing else. A decoder that
    // skipped the rest would turn a damaged value into a different (or empty) password.
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || base64.isEmpty() || decoded.decoded.toBase64() != base64)
        throw failure;
    QString plain;
    plain.reserve(decoded.decoded.size());
    for (const char b : decoded.decoded)
        plain.append(static_cast<unsigned char>(b) < 0x80 ? QChar(QLatin1Char(b)) : QChar(u'?'));
    return plain;
}

} // namespace nirt
