#include "TestCerts.h"
#include "TokenFixture.h"
#include "signature/Pkcs11.h"
#include "signature/SignerCertWatch.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace nirt::test;

namespace {

// An ASN.1 time `days` from now (UTC), as a certificate carries it.
QString asn1(const QDateTime& nowUtc, double days)
{
    return nowUtc.addSecs(static_cast<qint64>(days * 86400)).toString(QStringLiteral("yyyyMMddHHmmss'Z'"));
}

} // namespace

// Expired, expiring in 1, 29 or 31 days and not yet valid, for store and token certificates alike:
// the bounds read from the certificate bytes and from the token's public certificate text agree.
TEST(CertValidity, StatesOfStoreAndTokenCertificates)
{
    const QDateTime nowUtc = QDateTime::currentDateTimeUtc();
    // The signing's own checks compare the local clock with the bounds as written; so do these.
    const QDateTime now(nowUtc.date(), nowUtc.time());
    const struct {
        const char* name;
        double from, to; // days from now
        CertPeriodState state;
        const char* note; // start of the note; empty for none
    } cases[] = {
        {"expired", -400, -1, CertPeriodState::Expired, "Срок действия сертификата истек "},
        {"expires in 1 day", -30, 1, CertPeriodState::ExpiringSoon, "Срок действия сертификата истекает "},
        {"expires in 29 days", -30, 29, CertPeriodState::ExpiringSoon, "Срок действия сертификата истекает "},
        {"expires in 31 days", -30, 31, CertPeriodState::Valid, ""},
        {"not yet valid", 1, 365, CertPeriodState::NotYetValid, "Сертификат начнет действовать только "},
    };
    TokenFolder token;
    QDir().mkpath(token.path() + QStringLiteral("/a"));
    QFile conf(token.path() + QStringLiteral("/a/token.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("pin=12345678\n");
    conf.close();
    std::vector<TestCert> made;
    QStringList numbers;
    int i = 0;
    for (const auto& c : cases) {
        CertSpec spec;
        spec.serial = QByteArray::fromHex("5A0000") + char(++i);
        spec.notBefore = asn1(nowUtc, c.from);
        spec.notAfter = asn1(nowUtc, c.to);
        made.push_back(makeCert(spec));
        QFile der(token.path() + QStringLiteral("/a/c%1.der").arg(i));
        ASSERT_TRUE(der.open(QIODevice::WriteOnly));
        der.write(made.back().der);
        numbers.append(QString::fromLatin1(spec.serial.toHex(':')));
    }
    const QStringList texts = PKCS11CertificateInfos();
    ASSERT_EQ(static_cast<size_t>(texts.size()), std::size(cases));

    SignerCertWatch watch(now, 30, texts);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.name);
        const auto period = CertPeriodOfDer(made[k].der);
        ASSERT_TRUE(period);
        EXPECT_EQ(period->stateAt(now, 30), c.state);
        const QString store = QStringLiteral("S%1").arg(k);
        const QString onToken = QStringLiteral("T%1").arg(k);
        watch.add(store, made[k].der);
        watch.add(onToken, numbers[k].toLatin1());
        for (const QString& signer : {store, onToken}) {
            const auto look = watch.lookOf(signer);
            if (c.state == CertPeriodState::Valid) {
                EXPECT_FALSE(look) << signer.toStdString();
                continue;
            }
            ASSERT_TRUE(look) << signer.toStdString();
            EXPECT_EQ(look->state, c.state);
            EXPECT_TRUE(look->note.startsWith(QString::fromUtf8(c.note))) << look->note.toStdString();
            // The note names the date that matters.
            const QDateTime day = c.state == CertPeriodState::NotYetValid ? period->notBefore : period->notAfter;
            EXPECT_TRUE(look->note.contains(day.toString(QStringLiteral("dd.MM.yyyy")))) << look->note.toStdString();
        }
    }
    // A token certificate not on an inserted token, and no certificate at all, have no state.
    watch.add(QStringLiteral("X"), QByteArray("7f:7f:7f"));
    watch.add(QStringLiteral("Y"), QByteArray());
    EXPECT_FALSE(watch.lookOf(QStringLiteral("X")));
    EXPECT_FALSE(watch.lookOf(QStringLiteral("Y")));
}

TEST(CertValidity, TheWarningPeriodIsASetting)
{
    const CertPeriod p{QDateTime(QDate(2026, 1, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 1), QTime(0, 0))};
    const QDateTime now(QDate(2026, 2, 1), QTime(0, 0)); // 28 days left
    EXPECT_EQ(p.stateAt(now, 30), CertPeriodState::ExpiringSoon);
    EXPECT_EQ(p.stateAt(now, 27), CertPeriodState::Valid);
    EXPECT_EQ(p.stateAt(now, 0), CertPeriodState::Valid);
    EXPECT_FALSE(
        CertPeriodOfInfo(QStringLiteral("Not Before: Feb 30 00:00:00 2026 GMT\nNot After : Mar  1 00:00:00 2026 GMT")));
    // A year beyond what a moment can hold gives no period, not an invalid bound.
    EXPECT_FALSE(CertPeriodOfInfo(
        QStringLiteral("Not Before: Dec 25 06:00:20 299998026 GMT\nNot After : Mar  1 00:00:00 2026 GMT")));
    const auto read = CertPeriodOfInfo(
        QStringLiteral("        Validity\n            Not Before: Jan  1 00:00:00 2026 GMT\n"
                       "            Not After : Mar  1 00:00:00 2026 GMT\n"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->notBefore, p.notBefore);
    EXPECT_EQ(read->notAfter, p.notAfter);
}
