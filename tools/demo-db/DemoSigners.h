#pragma once
#include "DemoKeys.h"
#include "signature/KeyPassword.h"

#include <QByteArray>
#include <QString>
#include <map>

namespace demo {

// PIN of the demo token; the emulated token keeps it in the clear, as demo material.
inline constexpr const char* kTokenPin = "12345678";
// Password of the demo store's protected key, demo material too (the README gives it).
inline constexpr const char* kStoreKeyPassword = "key101";

// Where a demo user's private key is kept: in the store, plain or protected by
// kStoreKeyPassword, or on the token.
enum class KeyHolder { Store, ProtectedStore, Token };

// Issues the demo users' certificates into the demo certificate store and the emulated
// token, and signs documents as those users, through the program's own signers.
// The store and the token folder are published to this process (NIRT_CERTSTORE_DIR,
// NIRT_TOKEN_DIR) so that the signers find them where the program will.
class DemoSigners {
public:
    DemoSigners(const QString& storeRoot, const QString& tokenFolder);

    // The user's certificate reference (S_USER.SERT): the DER bytes for a store
    // certificate, the token certificate's number for a token one.
    QByteArray issue(const QString& localId, const Person& person, KeyHolder holder);
    // Detached signature of the text made with the user's key; raises for a user without one.
    QByteArray sign(const QString& localId, const QByteArray& text);

private:
    struct Issued {
        KeyHolder holder;
        QByteArray sert;
    };
    void putOnToken(const QString& slot, const QString& label, const DemoCertificate& c) const;

    QString storeRoot_;
    QString tokenFolder_;
    DemoAuthority authority_;
    std::map<QString, Issued> issued_;
    KeyPasswords keyPasswords_; // the protected keys' password, known to the demo
};

} // namespace demo
