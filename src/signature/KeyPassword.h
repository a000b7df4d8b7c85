#pragma once
#include "platform/CertStore.h"

#include <QHash>
#include <QString>
#include <optional>

// Passwords of encrypted keys of the certificate store, by key container, as typed in this
// run (the session's pKeyPasswords).
using KeyPasswords = QHash<QString, QString>;

// The password of the certificate's encrypted key: the one remembered for its container, else
// asked in a masked prompt and remembered before the key has seen it. nullopt when cancelled.
std::optional<QString> KeyContainerPassword(const nirt::StoreCertificate& cert, KeyPasswords& passwords);

// Forgets the refused password of the certificate's key and gives the message to raise.
QString ForgetWrongKeyPassword(const nirt::StoreCertificate& cert, KeyPasswords& passwords);

// Overwrites the password's characters before it is emptied: a copy held for one opening of a
// key does not stay in freed memory. One still remembered in the session is only let go.
void WipeKeyPassword(QString& password);
