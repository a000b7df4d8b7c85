// Certificate and key files a user hands to the certificate store (nirt-certstore import)
// and the key containers the signer reads back.
#include "platform/CertStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QTemporaryDir dir;
    static const nirt::CertStore store = nirt::CertStore::open(dir.path());
    static const QString name(40, QLatin1Char('A'));

    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    nirt::CertStore::readCertificate(bytes);
    nirt::CertStore::readPrivateKey(bytes);
    nirt::CertStore::readEncryptedKey(bytes);

    QFile key(store.folder() + QLatin1Char('/') + name + QStringLiteral(".key"));
    if (key.open(QIODevice::WriteOnly | QIODevice::Truncate) && key.write(bytes) == bytes.size()) {
        key.close();
        try {
            if (!store.keyIsEncrypted(name)) // decrypting would only measure the iteration count
                store.openKeyContainer(store.keyProvInfo(name));
        } catch (const nirt::CryptError&) {
        }
    }
    return 0;
}
