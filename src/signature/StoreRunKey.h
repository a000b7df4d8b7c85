#pragma once
#include "signature/Crypt.h"

#include <QByteArray>
#include <QDateTime>
#include <memory>

// A store certificate with its key container opened once for a run of signatures: the steps of
// SignPKCS7 up to the opened container, kept in memory only while the run lasts. Destroying it
// frees the key and wipes the password it was opened with.
class StoreRunKey {
public:
    // Opens the store, finds the certificate, checks its validity and opens its key (asking the
    // password of an encrypted one); raises as SignPKCS7 does. Null when the prompt was cancelled.
    static std::unique_ptr<StoreRunKey> open(const QByteArray& sert, KeyPasswords& passwords = pKeyPasswords);
    ~StoreRunKey();
    StoreRunKey(const StoreRunKey&) = delete;
    StoreRunKey& operator=(const StoreRunKey&) = delete;

    // Detached signature of the text with the opened key; the certificate's validity is checked
    // again at every signature. Raises as SignPKCS7 does.
    QByteArray sign(const QByteArray& text) const;

private:
    StoreRunKey() = default;
    SignContext ctx_;
    QDateTime notBefore_, notAfter_;
};
