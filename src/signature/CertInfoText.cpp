/*
 * Reads the validity bounds and the registration number out of a token certificate's readable
 * text, finding each section by a fixed marker such as "Not After : " or "Subject: ". The helpers
 * cut the text after a marker and trim it. NotAfterTimestampText and OrgNumberFromInfo raise an
 * Error with a message for the employee when a needed section is missing or empty.
 * CertPeriodOfInfo answers nullopt instead and leaves the comparison to CertPeriod.
 */
#include "signature/CertInfoText.h"

#include "platform/Error.h"
#include "signature/CertValidity.h"

#include <QStringList>
#include <optional>

using nirt::Error;

namespace {

// Blanks, line breaks and other control characters at both ends go, as the system's trim does.
QString trimText(const QString& s)
{
    qsizetype b = 0, e = s.size();
    // Every character at or below the space code point counts as blank, so tabs, CR and LF are cut
    // along with spaces.
    while (b < e && s[b] <= QLatin1Char(' '))
        ++b;
    while (e > b && s[e - 1] <= QLatin1Char(' '))
        --e;
    return s.mid(b, e - b);
}

// Everything after the first occurrence of the marker; nothing when it does not occur.
std::optional<QString> after(const QString& s, const QString& marker)
{
    const qsizetype at = s.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    return s.mid(at + marker.size());
}


// "Dec  3 10:00:00 2027 GMT" after the marker, up to the line's end.
std::optional<QDateTime> boundAfter(const QString& info, const QString& marker)
{
    const qsizetype at = info.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    QString line = info.mid(at + marker.size());
    // Only the rest of the marker's own line is read, so words on a later line cannot be taken as
    // part of the bound.
    line.truncate(line.indexOf(QLatin1Char('\n')) < 0 ? line.size() : line.indexOf(QLatin1Char('\n')));
    const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.size() < 4)
        return std::nullopt;
    static const QStringList months = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                       QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                       QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                       QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    // indexOf gives -1 for an unknown name, so the month becomes 0 and is rejected below. For
    // example, "Dec  3 10:00:00 2027 GMT" splits into Dec, 3, 10:00:00 and 2027, because the
    // double blank is skipped, giving 3 December 2027 at 10:00:00.
    const int month = static_cast<int>(months.indexOf(w[0])) + 1;
    bool dayOk = false;
    bool yearOk = false;
    const QDate date(w[3].toInt(&yearOk), month, w[1].toInt(&dayOk));
    const QTime time = QTime::fromString(w[2], QStringLiteral("HH:mm:ss"));
    if (!dayOk || !yearOk || month == 0 || !date.isValid() || !time.isValid())
        return std::nullopt;
    // A date can lie beyond the range a moment can hold (a year of nine digits): no bound then.
    QDateTime bound(date, time);
    if (!bound.isValid())
        return std::nullopt;
    return bound;
}

} // namespace

QString NotAfterTimestampText(const QString& sSERT, const QString& info)
{
    if (info.isEmpty())
        throw Error(QStringLiteral("Сертификат \"") + sSERT + QStringLiteral("\" не найден!"));
    const QString marker = QStringLiteral("Not After : ");
    if (!info.contains(marker))
        throw Error(QStringLiteral("В сертификате не найдена секция \"Not After\"!"));
    // The dereference holds because the marker's presence was checked just above.
    QString rest = trimText(*after(info, marker));
    const qsizetype gmt = rest.indexOf(QLatin1String("GMT"));
    if (gmt >= 0)
        rest = trimText(rest.left(gmt));
    if (rest.isEmpty())
        throw Error(QStringLiteral("В вашем сертификате пустая секция \"Not After\"!"));

    const QStringList words = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto word = [&](int i) { return i < words.size() ? words[i] : QString(); };
    // The words are reordered but not converted: "Dec  3 10:00:00 2027 GMT" becomes "2027-Dec-3
    // 10:00:00". A missing word yields an empty part, not an error.
    return word(3) + QLatin1Char('-') + word(0) + QLatin1Char('-') + word(1) + QLatin1Char(' ') + word(2);
}

QString OrgNumberFromInfo(const QString& info)
{
    const QString marker = QStringLiteral("Subject: ");
    if (!info.contains(marker))
        throw Error(QStringLiteral("В сертификате не найдена секция \"Subject\"!\r\n") + info);
    // Only the first line of the subject is searched, so entries on later lines are never taken.
    QString subject = trimText(*after(info, marker));
    const qsizetype lf = subject.indexOf(QLatin1Char('\n'));
    if (lf >= 0)
        subject = trimText(subject.left(lf));

    const QString noNumber = QStringLiteral("Невозможно подписать документ подписью организации, так как в вашем "
                                            "сертификате не найден ОГРН организации!");
    std::optional<QString> found = after(subject, QStringLiteral("OGRN="));
    // The number is looked up under its short name first and under the dotted identifier only when
    // that is absent.
    if (!found)
        found = after(subject, QStringLiteral("1.2.643.100.1="));
    if (!found)
        throw Error(noNumber);
    QString number = trimText(*found);
    const qsizetype comma = number.indexOf(QLatin1Char(','));
    // The value ends at the next comma: "CN=X, OGRN=1234, C=RU" gives "1234".
    if (comma >= 0)
        number = trimText(number.left(comma));
    if (number.isEmpty())
        throw Error(noNumber);
    return number;
}

std::optional<CertPeriod> CertPeriodOfInfo(const QString& info)
{
    const auto notBefore = boundAfter(info, QStringLiteral("Not Before: "));
    const auto notAfter = boundAfter(info, QStringLiteral("Not After : "));
    // Both bounds must be readable; one alone gives no period.
    if (!notBefore || !notAfter)
        return std::nullopt;
    return CertPeriod{*notBefore, *notAfter};
}
