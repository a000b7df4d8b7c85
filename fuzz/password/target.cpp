// The stored password of the configuration file: any text through the decoding, and the
// same text as a password through the encoding and back.
#include "app/Config.h"
#include "platform/Error.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool invariant)
{
    if (!invariant)
        std::abort();
}

bool sevenBit(const QString& s)
{
    for (const QChar c : s)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    try {
        const QString plain = nirt::decodePassword(text);
        require(sevenBit(plain));
        const QString again = nirt::encodePassword(plain);
        require(nirt::decodePassword(again) == plain);
        // What the encoder wrote comes back as it was, but for the case of the digits and a
        // last digit without its pair.
        if (!plain.contains(QLatin1Char('?')))
            require(again == text.left(text.size() & ~qsizetype(1)).toUpper());
    } catch (const nirt::Error& e) {
        require(e.message() == QStringLiteral("Не удается расшифровать пароль!"));
    }

    QString stored = text;
    for (QChar& c : stored)
        if (c.unicode() >= 0x80)
            c = QLatin1Char('?');
    const QString encoded = nirt::encodePassword(text);
    require(encoded.isEmpty() == text.isEmpty());
    if (!text.isEmpty())
        require(nirt::decodePassword(encoded) == stored);
    return 0;
}
