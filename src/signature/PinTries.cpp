/*
 * Turns the token's PIN flags and tries count into a PinState and the texts shown around the PIN
 * prompt and after a refused PIN. PinTries::from decides the state, and pinPromptLabel and
 * triesLeftLine pick their texts by that state, using the count only where it is known.
 */
#include "signature/PinTries.h"

namespace nirt::pkcs11 {

namespace {

const QString kPrompt = QStringLiteral("PIN код:");
const QString kFinalTry =
    QStringLiteral("Осталась последняя попытка ввода PIN-кода: при ошибке токен будет заблокирован");

QString countLine(const PinTries& tries)
{
    // Only a known count is printed. left is -1 when the token does not tell it, and from()
    // already turns 0 into Locked, so both cases end in the generic warning.
    if (tries.left > 0)
        return QStringLiteral("Осталось попыток ввода PIN-кода: %1").arg(tries.left);
    return QStringLiteral("Осталось мало попыток ввода PIN-кода: после них токен будет заблокирован");
}

} // namespace

PinTries PinTries::from(CK_FLAGS flags, int left)
{
    PinTries t;
    t.left = left;
    // The flags rule; a count the flags do not contradict refines them.
    if ((flags & CKF_USER_PIN_LOCKED) || left == 0)
        t.state = PinState::Locked;
    else if ((flags & CKF_USER_PIN_FINAL_TRY) || left == 1)
        t.state = PinState::FinalTry;
    else if (flags & CKF_USER_PIN_COUNT_LOW)
        t.state = PinState::CountLow;
    return t;
}

QString pinPromptLabel(const PinTries& tries)
{
    switch (tries.state) {
    case PinState::FinalTry: return kFinalTry + QStringLiteral("\n\n") + kPrompt;
    case PinState::CountLow: return countLine(tries) + QStringLiteral("\n\n") + kPrompt;
    default: return kPrompt;
    }
}

QString triesLeftLine(const PinTries& tries)
{
    switch (tries.state) {
    case PinState::Locked: return lockedPinText();
    case PinState::FinalTry: return kFinalTry;
    case PinState::CountLow: return countLine(tries);
    case PinState::Full: break;
    }
    // A Full state with a known count still reports it; e.g. left 5 gives the count line with 5.
    // With the count unknown, nothing is added.
    return tries.left > 0 ? countLine(tries) : QString();
}

QString lockedPinText()
{
    return QStringLiteral("Токен заблокирован: PIN-код был введён неверно слишком много раз.\r\n"
                          "Разблокировать токен может администратор токенов вашей организации "
                          "с помощью PIN-кода администратора.");
}

} // namespace nirt::pkcs11
