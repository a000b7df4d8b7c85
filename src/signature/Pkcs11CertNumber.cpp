// Certificate numbers as the token's certificate text shows them.
#include "signature/Pkcs11.h"

namespace nirt::pkcs11 {

namespace {

const QString kSerialMarker = QStringLiteral("Serial Number:");

QString withoutSeparators(QString number)
{
    number.remove(QLatin1Char(':'));
    number.remove(QLatin1Char(' '));
    return number;
}

} // namespace

bool sameCertificateNumber(const QString& a, const QString& b)
{
    const QString left = withoutSeparators(a);
    // An empty number names no certificate.
    return !left.isEmpty() && left == withoutSeparators(b);
}

QString serialLineOf(const QString& infoText)
{
    const qsizetype at = infoText.indexOf(kSerialMarker);
    if (at < 0)
        return {};
    // The number follows on the next line, after the line break and indentation.
    QString rest = infoText.mid(at + kSerialMarker.size() + 3).trimmed();
    const qsizetype eol = rest.indexOf(QLatin1Char('\n'));
    if (eol >= 0)
        rest.truncate(eol);
    return rest.trimmed();
}

} // namespace nirt::pkcs11
