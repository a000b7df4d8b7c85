/*
 * Carries out a detached PKCS#7 signing in steps. OpenStoreAndCertificateContext opens the store,
 * finds the certificate, checks its bounds and opens its key container into a SignContext.
 * SignPKCS7OnProv signs with that context, and SignDestroyProv releases the container and the
 * password. SignPKCS7 runs these in that order and releases the store last. Store failures arrive
 * as CryptError and are turned into Error messages, mostly through RaiseLastOSErrorIT.
 */
#include "signature/Crypt.h"

#include "app/Config.h"
#include "platform/RussianLocale.h"
#include "platform/Ui.h"

#include <QTimeZone>
#include <openssl/asn1.h>

using nirt::CertStore;
using nirt::CryptError;
using nirt::Error;
namespace syserr = nirt::syserr;

namespace {

// The bounds are compared as written, so only the calendar fields of both sides count.
QDateTime wallClock(const QDateTime& d) { return QDateTime(d.date(), d.time(), QTimeZone::utc()); }

QDateTime fromAsn1Time(const ASN1_TIME* t)
{
    struct tm tm {};
    if (!t || !ASN1_TIME_to_tm(t, &tm))
        throw Error(QStringLiteral("Не удалось загрузить сертификат!"));
    // struct tm counts years from 1900 and months from 0. The value gets no zone conversion, so it
    // holds the bounds as written.
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec));
}

} // namespace

QString CertStoreRoot() { return CertStore::rootFolder(ReadReg(QString(), QStringLiteral("CertStoreDir"), QString())); }

QString SertDateToStr(const QDateTime& d) { return nirt::RussianDateTimeText(d); }

void RaiseLastOSErrorIT(const QString& ExtraMessage, bool bRaise, const CryptError& error)
{
    QString text = error.systemText();
    // Trailing blanks, line breaks and dots are removed so the period appended below is not
    // doubled.
    while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\r')
                               || text.back() == QLatin1Char('\n') || text.back() == QLatin1Char('.')))
        text.chop(1);
    // The code is padded to eight upper-case hex digits, so 0x2a shows as "(0x0000002A)".
    const QString message = ExtraMessage + QStringLiteral("! (0x")
                            + QStringLiteral("%1").arg(error.code(), 8, 16, QLatin1Char('0')).toUpper()
                            + QStringLiteral(")\r\n") + text + QStringLiteral(".");
    if (bRaise)
        throw Error(message);
    nirt::ui().message(QStringLiteral("Ошибка"), message, nirt::MsgIcon::Error);
}

void GetSertParams(const QByteArray& sert, QDateTime& dBefore, QDateTime& dAfter)
{
    nirt::ossl::X509Ptr cert = SignCreateCertificateContext(sert);
    if (!cert)
        throw Error(QStringLiteral("Не удалось загрузить сертификат!"));
    dBefore = fromAsn1Time(X509_get0_notBefore(cert.get()));
    dAfter = fromAsn1Time(X509_get0_notAfter(cert.get()));
}

void CheckSertBounds(const QDateTime& dBefore, const QDateTime& dAfter, const QDateTime& NowDate)
{
    // An invalid NowDate, such as a default-constructed one, means the local clock at the time of
    // the call.
    const QDateTime moment = NowDate.isValid() ? NowDate : QDateTime::currentDateTime();
    const QString bounds = QStringLiteral("Срок действия сертификата ЭП (с ") + SertDateToStr(dBefore)
                           + QStringLiteral(" по ") + SertDateToStr(dAfter);
    if (wallClock(dBefore) > wallClock(moment))
        throw Error(bounds + QStringLiteral(") еще не наступил!"));
    if (wallClock(moment) > wallClock(dAfter))
        throw Error(bounds + QStringLiteral(") уже истек!"));
}

SignContext OpenStoreAndCertificateContext(const QByteArray& sert, const QDateTime& NowDate, KeyPasswords& passwords)
{
    SignContext ctx;
    try {
        ctx.store = CertStore::open(CertStoreRoot());
    } catch (const CryptError&) {
        throw Error(QStringLiteral("Ошибка при открытии личного хранилища ключей \"MY\"!"));
    }

    std::optional<nirt::StoreCertificate> found;
    {
        // The given certificate only supplies the issuer and serial for the search, and it is
        // released when this block ends.
        nirt::ossl::X509Ptr given = SignCreateCertificateContext(sert);
        if (!given)
            throw Error(QStringLiteral("Не удалось загрузить сертификат!"));
        try {
            found = ctx.store->findByIssuerAndSerial(given.get());
        } catch (const CryptError&) {
            // an unreadable store finds nothing
        }
    }
    if (!found)
        throw Error(QStringLiteral("Сертификат не найден в личном хранилище ключей!"));
    ctx.cert = std::move(*found);

    QDateTime dBefore, dAfter;
    GetSertParams(sert, dBefore, dAfter);
    CheckSertBounds(dBefore, dAfter, NowDate);

    const QString noKey = QStringLiteral(":\r\nНе найден закрытый ключ для сертификата!");
    const QString first = QStringLiteral("Ошибка первого вызова CertGetCertificateContextProperty");
    try {
        // This call's result is unused; it only tells a missing private key apart from other
        // failures under the first message.
        ctx.store->keyProvInfoSize(ctx.cert.name);
    } catch (const CryptError& e) {
        if (e.code() == syserr::NotFound)
            throw Error(first + noKey);
        RaiseLastOSErrorIT(first, true, e);
    }
    const QString second = QStringLiteral("Ошибка второго вызова CertGetCertificateContextProperty");
    nirt::KeyProvInfo info;
    try {
        info = ctx.store->keyProvInfo(ctx.cert.name);
    } catch (const CryptError& e) {
        if (e.code() == syserr::NotFound)
            throw Error(second + noKey);
        RaiseLastOSErrorIT(second, true, e);
    }

    // The provider asks the password of a protected container when it is opened.
    bool encrypted = false;
    try {
        // An unreadable flag leaves encrypted false, so the container is opened without a password
        // and that opening reports the problem.
        encrypted = ctx.store->keyIsEncrypted(ctx.cert.name);
    } catch (const CryptError&) {
        // unreadable: opening the container reports it
    }
    if (encrypted) {
        const std::optional<QString> password = KeyContainerPassword(ctx.cert, passwords);
        // A cancelled prompt returns a context with only the store and certificate set, so callers
        // must check cancelled before signing.
        if (!password) {
            ctx.cancelled = true;
            return ctx;
        }
        ctx.password = *password;
    }
    try {
        ctx.prov = ctx.store->openKeyContainer(info, ctx.password);
    } catch (const CryptError& e) {
        if (e.code() == syserr::WrongPassword) {
            // Let go first, so that forgetting it is the last holder and overwrites it.
            nirt::wipe(ctx.password);
            throw Error(ForgetWrongKeyPassword(ctx.cert, passwords));
        }
        RaiseLastOSErrorIT(QStringLiteral("Ошибка открытия контейнера \"") + info.containerName + QStringLiteral("\""),
                           true, e);
    }
    return ctx;
}

QByteArray SignPKCS7OnProv(const QByteArray& sText, const SignContext& ctx)
{
    try {
        return ctx.store->signDetached(ctx.cert, sText, ctx.password);
    } catch (const CryptError& e) {
        // With bRaise false the error is only shown and an empty result is returned, which
        // SignPKCS7 turns into its own raised message.
        RaiseLastOSErrorIT(QStringLiteral("Ошибка при определении размера подписи"), false, e);
        return {};
    }
}

void SignDestroyProv(SignContext& ctx)
{
    // Release order is the container, then the password it was opened with, then the certificate;
    // the store is left for the caller.
    ctx.prov.reset();
    WipeKeyPassword(ctx.password);
    ctx.cert.cert.reset();
}

QByteArray SignPKCS7(const QByteArray& sText, const QByteArray& sSertText) { return SignPKCS7(sText, sSertText, pKeyPasswords); }

QByteArray SignPKCS7(const QByteArray& sText, const QByteArray& sSertText, KeyPasswords& passwords)
{
    SignContext ctx = OpenStoreAndCertificateContext(sSertText, {}, passwords);
    // A cancelled password prompt gives empty bytes without raising.
    if (ctx.cancelled)
        return {};
    const QByteArray sign = SignPKCS7OnProv(sText, ctx);
    SignDestroyProv(ctx);
    ctx.store.reset();
    if (sign.isEmpty())
        throw Error(QStringLiteral("Ошибка при создании подписи PKCS7!"));
    return sign;
}

bool VerifyPKCS7(const QByteArray& sText, const QByteArray& sSign)
{
    try {
        CertStore::verifyDetached(sSign, sText);
        return true;
    } catch (const CryptError& e) {
        // Only a hash mismatch counts as a wrong signature; every other failure raises.
        if (e.code() == syserr::HashValue)
            return false;
        RaiseLastOSErrorIT(QStringLiteral("Ошибка при проверке подписи PKCS7"), true, e);
    }
    return false;
}

