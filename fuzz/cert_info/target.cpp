// A token certificate's readable text, as the token library gives it: the serial line
// listed and compared, the expiry handed to the database server, the validity bounds, the
// organisation's number.
#include "platform/Error.h"
#include "signature/CertInfoText.h"
#include "signature/CertValidity.h"
#include "signature/Pkcs11.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool invariant)
{
    if (!invariant)
        std::abort();
}

bool trimmedOfControls(const QString& s)
{
    return !s.isEmpty() && s.front() > QLatin1Char(' ') && s.back() > QLatin1Char(' ');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString info = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // One line of the certificate list, and a number that names it whatever its separators.
    const QString line = nirt::pkcs11::serialLineOf(info);
    require(!line.contains(QLatin1Char('\n')) && line == line.trimmed());
    if (!info.contains(QStringLiteral("Serial Number:")))
        require(line.isEmpty());
    QString bare = line;
    bare.remove(QLatin1Char(':'));
    bare.remove(QLatin1Char(' '));
    require(nirt::pkcs11::sameCertificateNumber(line, bare) == !bare.isEmpty());
    require(nirt::pkcs11::sameCertificateNumber(bare, line) == !bare.isEmpty());
    require(!nirt::pkcs11::sameCertificateNumber(QString(), line));

    try {
        const QString notAfter = NotAfterTimestampText(QStringLiteral("1a:2b"), info);
        require(info.contains(QStringLiteral("Not After : ")) && !notAfter.contains(QStringLiteral("GMT")));
    } catch (const nirt::Error& e) {
        require(!e.message().isEmpty());
    }

    try {
        const QString number = OrgNumberFromInfo(info);
        require(trimmedOfControls(number) && !number.contains(QLatin1Char(',')) && !number.contains(QLatin1Char('\n')));
        require(info.contains(number));
    } catch (const nirt::Error& e) {
        require(!e.message().isEmpty());
    }

    // The validity bounds told before signing: both read whole, or none.
    if (const auto period = CertPeriodOfInfo(info))
        require(period->notBefore.isValid() && period->notAfter.isValid() &&
                info.contains(QStringLiteral("Not Before: ")) && info.contains(QStringLiteral("Not After : ")));
    return 0;
}
