#pragma once
#include <QString>
#include <memory>
#include <openssl/x509.h>

// The authorities a site trusts: the certificates of one folder (DER or PEM, one per file).
// Only read after loading, so one set serves several threads at once.
class TrustedRoots {
public:
    ~TrustedRoots();
    TrustedRoots(const TrustedRoots&) = delete;
    TrustedRoots& operator=(const TrustedRoots&) = delete;

    // The certificates of the folder; files that hold no certificate are passed over. A folder
    // that is missing or holds none trusts nothing, so that every chain is refused, not passed.
    static std::shared_ptr<const TrustedRoots> fromFolder(const QString& folder);
    // The folder named by NIRT.ini [MAIN] TrustedRootsDir; null when the key is not set.
    static std::shared_ptr<const TrustedRoots> configured();

    const QString& folder() const { return folder_; }
    int count() const { return count_; }
    // True when the certificate leads to one of the folder's certificates, through the
    // intermediate ones given. Validity periods are not looked at here: the status tells them.
    bool trusts(X509* cert, STACK_OF(X509) * intermediates) const;

private:
    TrustedRoots() = default;
    QString folder_;
    X509_STORE* store_ = nullptr;
    int count_ = 0;
};
