/*
 * Keeps the demo's signing material where the program's signers look for it, and signs with it.
 * The constructor makes the store and token folders absolute, creates them and exports them
 * through environment variables. issue gets a certificate from the DemoAuthority and either files
 * the key in the store, plain or password-encrypted, or writes it as an emulated token slot. It
 * records the holder and certificate reference in issued_. sign looks that record up and routes to
 * SignPKCS7 or PKCS11SignPKCS7, so issue must precede sign for each user.
 */
#include "DemoSigners.h"

#include "platform/CertStore.h"
#include "platform/Error.h"
#include "signature/Crypt.h"
#include "signature/Pkcs11.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <openssl/x509.h>

namespace demo {

namespace {

using nirt::Error;

void writeFile(const QString& path, const QByteArray& bytes, bool secret)
{
    QFile f(path);
    // A short write fails the same way as a failed open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw Error(QStringLiteral("Не удается записать файл %1!").arg(path));
    // Key and token configuration files are limited to the owner's read and write.
    if (secret)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QByteArray pkcs8Der(EVP_PKEY* key)
{
    nirt::ossl::Pkcs8Ptr p8(EVP_PKEY2PKCS8(key));
    // DER encoding in two passes: the call with nullptr only measures the length, and the second
    // call writes and advances p.
    const int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), nullptr) : 0;
    if (n <= 0)
        throw Error(QStringLiteral("Не удалось сохранить закрытый ключ: ") + nirt::ossl::takeErrors());
    QByteArray out(n, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &p);
    return out;
}

} // namespace

DemoSigners::DemoSigners(const QString& storeRoot, const QString& tokenFolder)
    : storeRoot_(QFileInfo(storeRoot).absoluteFilePath()), tokenFolder_(QFileInfo(tokenFolder).absoluteFilePath())
{
    if (!QDir().mkpath(storeRoot_) || !QDir().mkpath(tokenFolder_))
        throw Error(QStringLiteral("Не удается создать папки %1 и %2!").arg(storeRoot_, tokenFolder_));
    // Set for this process only, so signers called later here find the same folders the program
    // will.
    qputenv("NIRT_CERTSTORE_DIR", QFile::encodeName(storeRoot_));
    qputenv("NIRT_TOKEN_DIR", QFile::encodeName(tokenFolder_));
}

void DemoSigners::putOnToken(const QString& slot, const QString& label, const DemoCertificate& c) const
{
    const QString dir = tokenFolder_ + QLatin1Char('/') + slot;
    if (!QDir().mkpath(dir))
        throw Error(QStringLiteral("Не удается создать папку %1!").arg(dir));
    writeFile(dir + QStringLiteral("/user.der"), c.der, false);
    writeFile(dir + QStringLiteral("/user.key"), pkcs8Der(c.key.get()), true);
    const QString conf = QStringLiteral("label=%1\nserial=%2\npin=%3\nmax_retries=10\nretries=10\npresent=yes\n")
                             .arg(label, c.serialText.left(11).remove(QLatin1Char(':')), QLatin1String(kTokenPin));
    writeFile(dir + QStringLiteral("/token.conf"), conf.toUtf8(), true);
}

QByteArray DemoSigners::issue(const QString& localId, const Person& person, KeyHolder holder)
{
    const DemoCertificate c = authority_.issue(person);
    QByteArray sert;
    if (holder == KeyHolder::Store) {
        nirt::CertStore::open(storeRoot_).addWithPlainKey(c.cert.get(), c.key.get());
        sert = c.der;
    } else if (holder == KeyHolder::ProtectedStore) {
        const QString password = QString::fromLatin1(kStoreKeyPassword);
        const QString name = nirt::CertStore::open(storeRoot_).addWithEncryptedKey(
            c.cert.get(), nirt::CertStore::encryptKey(c.key.get(), password), password);
        // The name the store returns keys the password, and sign hands keyPasswords_ to SignPKCS7.
        keyPasswords_.insert(name, password);
        sert = c.der;
    } else {
        putOnToken(QStringLiteral("slot-") + localId, QStringLiteral("Демо-токен ") + person.surname, c);
        // For a token holder the reference is the serial text, not the DER bytes.
        sert = c.serialText.toLatin1();
    }
    // A repeated localId replaces the earlier record.
    issued_[localId] = {holder, sert};
    return sert;
}

QByteArray DemoSigners::sign(const QString& localId, const QByteArray& text)
{
    const auto it = issued_.find(localId);
    if (it == issued_.end())
        throw Error(QStringLiteral("У пользователя %1 нет демонстрационного сертификата!").arg(localId));
    const Issued& user = it->second;
    // Both store holders sign through SignPKCS7 with the DER reference; only a token goes through
    // PKCS#11 with the PIN.
    if (user.holder != KeyHolder::Token)
        return SignPKCS7(text, user.sert, keyPasswords_);
    QString pin = QString::fromLatin1(kTokenPin);
    const QByteArray signature = PKCS11SignPKCS7(text, QString::fromLatin1(user.sert), pin);
    // An empty signature is taken as the token's failure to sign.
    if (signature.isEmpty())
        throw Error(QStringLiteral("Токен не подписал документ пользователя %1!").arg(localId));
    return signature;
}

} // namespace demo
