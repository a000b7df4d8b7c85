#pragma once
// What the token's own account of its user PIN means for the employee typing it.
#include <QString>
#include <p11-kit/pkcs11.h>

namespace nirt::pkcs11 {

enum class PinState { Full, CountLow, FinalTry, Locked };

struct PinTries {
    PinState state = PinState::Full;
    int left = -1; // -1 when the token does not tell the number

    // From the token flags (CKF_USER_PIN_*) and the number of tries, when known.
    static PinTries from(CK_FLAGS flags, int left);
};

// The prompt's label: "PIN код:" with the tries left above it once some have been used.
QString pinPromptLabel(const PinTries& tries);
// The line added under a refused PIN's message.
QString triesLeftLine(const PinTries& tries);
// A locked PIN is not tried: who can unlock it.
QString lockedPinText();

} // namespace nirt::pkcs11
