/*
 * Builds a set of trusted authorities from one folder's certificate files and checks chains
 * against it. fromFolder fills an OpenSSL X509_STORE once and then leaves it alone. trusts makes a
 * fresh verify context over that store for each call, so the loaded set is only ever read.
 */
#include "signature/TrustedRoots.h"

#include "app/Config.h"
#include "platform/CertStore.h"
#include "platform/GostEngine.h"
#include "platform/OpenSsl.h"

#include <QDir>
#include <QFile>
#include <openssl/err.h>

namespace {

// A certificate file is small; anything larger in the folder is not one.
constexpr qint64 kMaxCertFile = 1 << 20;

using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, nirt::ossl::Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

} // namespace

TrustedRoots::~TrustedRoots() { X509_STORE_free(store_); }

std::shared_ptr<const TrustedRoots> TrustedRoots::fromFolder(const QString& folder)
{
    // Loaded before any file is read, so certificates that rely on the GOST engine can be parsed
    // and verified.
    nirt::loadGostEngine();
    std::shared_ptr<TrustedRoots> roots(new TrustedRoots);
    roots->folder_ = folder;
    roots->store_ = X509_STORE_new();
    const QDir dir(folder);
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name)) {
        if (f.size() > kMaxCertFile)
            continue;
        QFile file(f.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const nirt::ossl::X509Ptr cert = nirt::CertStore::readCertificate(file.readAll());
        // count_ counts only the certificates the store accepted; a missing or empty folder leaves
        // it at 0 with an empty store.
        if (cert && X509_STORE_add_cert(roots->store_, cert.get()) == 1)
            ++roots->count_;
    }
    // Files that were not certificates leave errors on OpenSSL's queue; they are dropped here so
    // later calls do not see them.
    ERR_clear_error();
    return roots;
}

std::shared_ptr<const TrustedRoots> TrustedRoots::configured()
{
    const QString folder = ReadRegIni(QStringLiteral("MAIN"), QStringLiteral("TrustedRootsDir"), QString()).trimmed();
    return folder.isEmpty() ? nullptr : fromFolder(folder);
}

bool TrustedRoots::trusts(X509* cert, STACK_OF(X509) * intermediates) const
{
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store_, cert, intermediates) != 1) {
        ERR_clear_error();
        return false;
    }
    // NO_CHECK_TIME skips validity periods. PARTIAL_CHAIN lets a folder certificate that is not
    // self-signed end the chain as an anchor.
    X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_PARTIAL_CHAIN);
    const bool ok = X509_verify_cert(ctx.get()) == 1;
    ERR_clear_error();
    return ok;
}
