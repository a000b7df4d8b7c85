/*
 * Signs texts on a PKCS#11 token that holds a given certificate. The loaded library, session and
 * login are kept in Held across calls when the scope is a run. sign retries attempt. attempt logs
 * in through logIn, which finds the token with locate and enters the PIN with login, then signs.
 * With Scope::Single, finish logs out and drops everything after one signature. In a run, a token
 * pulled out drops Held and asks for the token back, while any other failure drops Held and
 * propagates. The caller keeps the PIN in pinMemory, and pinToken names the token it was typed
 * for.
 */
#include "signature/TokenRunSession.h"

#include "app/Config.h"
#include "platform/Error.h"
#include "platform/Secrets.h"
#include "platform/Ui.h"
#include "signature/PinTries.h"
#include "signature/Pkcs11.h"
#include "signature/Pkcs11Token.h"

using namespace nirt::pkcs11;
using nirt::Error;

namespace {

const QString kNoToken = QStringLiteral("Не найден ключ для цифровой подписи!");
// A certificate text without this marker is never taken as a match.
const QString kSerialMarker = QStringLiteral("Serial Number:");

// No token, or none with the certificate: after a pull-out in a run, the token is asked back.
class TokenMissing : public Error {
public:
    using Error::Error;
};

// The token's factory user PIN that pre-fills the prompt; a setting, not a built-in secret.
QString defaultUserPin()
{
    // Only pre-fills the PIN prompt; the user can type another PIN.
    return ReadRegIni(QStringLiteral("MAIN"), QStringLiteral("PIN_DEFAULT_USER"), QStringLiteral("12345678"));
}

// The PIN's bytes, wiped when the call ends.
class PinBytes {
public:
    // The UTF-8 copy passed to C_Login is wiped in the destructor, including when login throws.
    explicit PinBytes(const QString& pin) : bytes_(pin.toUtf8()) {}
    ~PinBytes() { nirt::wipe(bytes_); }
    PinBytes(const PinBytes&) = delete;
    PinBytes& operator=(const PinBytes&) = delete;
    CK_UTF8CHAR_PTR data() { return reinterpret_cast<CK_UTF8CHAR_PTR>(bytes_.data()); }
    CK_ULONG size() const { return static_cast<CK_ULONG>(bytes_.size()); }

private:
    QByteArray bytes_;
};

// Anything but OK ends sign with an empty signature.
bool askForToken()
{
    return nirt::ui().okCancel(QStringLiteral("Сообщение"), QStringLiteral("Вставьте токен и нажмите OK"),
                               nirt::MsgIcon::Warning, nirt::Answer::Ok) == nirt::Answer::Ok;
}

} // namespace

// The loaded library and the session with the token that holds the certificate. Destroyed
// quietly: logout, session closed, finalised, unloaded.
struct TokenRunSession::Held {
    // Members are destroyed in reverse order after the destructor body, so the session closes
    // before finalisation and the library is unloaded last.
    Held()
        : lib({"C_Initialize", "C_GetSlotList", "C_GetTokenInfo", "C_OpenSession", "C_Login", "C_Logout",
               "C_CloseSession", "C_Finalize", "C_GenerateKeyPair", "C_FindObjectsInit", "C_FindObjects",
               "C_FindObjectsFinal", "C_DigestInit", "C_Digest", "C_SignInit", "C_Sign", "C_GetMechanismList",
               "C_EX_PKCS7Sign", "C_EX_GetCertificateInfoText", "C_EX_FreeBuffer"}),
          initialized(lib)
    {
    }
    ~Held()
    {
        // Logs out only a session that logged in; the result is ignored.
        if (session && loggedIn)
            lib.fn<CK_C_Logout>("C_Logout")(session->handle());
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    Library lib;
    Initialized initialized;
    std::unique_ptr<Session> session;
    CK_SLOT_ID slot = 0;
    // Zero until locate finds the certificate; locate uses zero to mean not found on this slot.
    CK_OBJECT_HANDLE cert = 0;
    QString number; // the certificate it was found for
    QString identity; // serial and label
    bool loggedIn = false;
};

TokenRunSession::TokenRunSession(Scope scope) : scope_(scope) {}
TokenRunSession::~TokenRunSession() = default;

// For example, serial "0A1B" and label "Main" give "0A1B\nMain", which is compared with pinToken.
QString TokenRunSession::tokenIdentity(const QString& serial, const QString& label)
{
    return serial + QLatin1Char('\n') + label;
}

QByteArray TokenRunSession::sign(const QByteArray& text, const QString& certificateNumber, QString& pinMemory,
                                 QString& pinToken)
{
    // Every failure resets held_, so the next pass loads the library afresh and locates the token
    // again.
    for (;;) {
        try {
            return attempt(text, certificateNumber, pinMemory, pinToken);
        } catch (const CallFailure& e) {
            held_.reset();
            if (scope_ == Scope::Single || !e.tokenGone())
                throw;
        } catch (const TokenMissing&) {
            held_.reset();
            // Absence is retried only once a token has been found in this session. A token missing
            // on the first try propagates.
            if (scope_ == Scope::Single || !hadToken_)
                throw;
        } catch (...) {
            held_.reset();
            throw;
        }
        // An empty result here, or from a cancelled PIN prompt, means no signature was made.
        if (!askForToken())
            return {};
    }
}

bool TokenRunSession::logIn(const QString& certificateNumber, QString& pinMemory, QString& pinToken)
{
    try {
        // Asking for another certificate number drops the held session and its login.
        if (held_ && !sameCertificateNumber(held_->number, certificateNumber))
            held_.reset();
        if (!held_)
            locate(certificateNumber);
        // An already logged-in session skips the PIN. false means the prompt was cancelled, and
        // held_ is then dropped.
        if (held_->loggedIn || login(pinMemory, pinToken))
            return true;
    } catch (...) {
        held_.reset();
        throw;
    }
    held_.reset();
    return false;
}

QByteArray TokenRunSession::attempt(const QByteArray& text, const QString& certificateNumber, QString& pinMemory,
                                    QString& pinToken)
{
    if (!logIn(certificateNumber, pinMemory, pinToken))
        return {};
    QByteArray signature = signOnToken(held_->lib, held_->session->handle(), held_->cert, text);
    if (scope_ == Scope::Single)
        finish();
    return signature;
}

void TokenRunSession::locate(const QString& certificateNumber)
{
    // Built locally and moved into held_ only on success, so a failure leaves held_ empty.
    auto held = std::make_unique<Held>();
    std::vector<CK_SLOT_ID> withToken;
    try {
        // CallFailure passes through unchanged so sign can test tokenGone. Any other Error here,
        // meaning no token, becomes TokenMissing and can be retried.
        withToken = slotsWithToken(held->lib, kNoToken);
    } catch (const CallFailure&) {
        throw;
    } catch (const Error& e) {
        throw TokenMissing(e.message());
    }
    // Slots are skipped until one offers the GOST hash. The error below is raised only when no
    // slot does.
    bool isGostR3411_2012_256Supported = false;
    for (const CK_SLOT_ID slot : withToken) {
        if (offersGostHash(held->lib, slot))
            isGostR3411_2012_256Supported = true;
        if (!isGostR3411_2012_256Supported)
            continue;
        // The certificates are public objects: no login is needed to find the right token.
        auto session = std::make_unique<Session>(held->lib, slot);
        for (const CK_OBJECT_HANDLE cert : findCertificates(held->lib, session->handle())) {
            const QString text = certificateInfoText(held->lib, session->handle(), cert);
            if (text.contains(kSerialMarker) && sameCertificateNumber(serialLineOf(text), certificateNumber)) {
                held->slot = slot;
                held->cert = cert;
                break;
            }
        }
        if (held->cert) {
            held->session = std::move(session);
            break;
        }
        // The session on a slot without the certificate is closed; the matching one is kept in
        // held.
        session->close();
    }
    if (!isGostR3411_2012_256Supported)
        throw Error(QStringLiteral("Не найдено ключей с поддержкой цифровой подписи по алгоритму ГОСТ Р 34.10-2012\r\n"
                                   "(возможно, используется устаревшая версия %1)!")
                        .arg(QString::fromLatin1(kLibraryName).toUpper()));
    if (!held->session)
        throw TokenMissing(QStringLiteral("На этом ключе нет сертификата с номером %1!").arg(certificateNumber));
    held->number = certificateNumber;
    const TokenInfo info = tokenInfo(held->lib, held->slot);
    held->identity = tokenIdentity(info.serial, info.label);
    held_ = std::move(held);
    // Stays true for the session's lifetime and lets a later missing token be asked back.
    hadToken_ = true;
}

bool TokenRunSession::login(QString& pinMemory, QString& pinToken)
{
    Held& h = *held_;
    const TokenInfo info = tokenInfo(h.lib, h.slot);
    const PinTries tries = PinTries::from(info.flags, info.triesLeft);
    // A locked PIN wipes the stored PIN and fails before any prompt.
    if (tries.state == PinState::Locked) {
        nirt::wipe(pinMemory);
        throw Error(lockedPinText());
    }
    // A PIN typed for one token is never offered to another.
    if (!pinToken.isEmpty() && pinToken != h.identity)
        nirt::wipe(pinMemory);
    // No stored PIN, or one wiped above: ask. A cancel returns false without touching the token.
    if (pinMemory.isEmpty()) {
        const auto typed = nirt::ui().input(QStringLiteral("Введите PIN код для доступа к ключу"),
                                            pinPromptLabel(tries), defaultUserPin(), true);
        if (!typed)
            return false;
        pinMemory = *typed;
        pinToken = h.identity;
    }
    PinBytes pin(pinMemory);
    const CK_RV rv = h.lib.fn<CK_C_Login>("C_Login")(h.session->handle(), CKU_USER, pin.data(), pin.size());
    if (rv != CKR_OK) {
        if (failedCall(QString(), rv).tokenGone())
            throw failedCall(QStringLiteral("C_Login"), rv); // not refused: kept for the token put back
        // Asked again at the next signing.
        nirt::wipe(pinMemory);
        if (rv == CKR_PIN_LOCKED)
            throw Error(lockedPinText());
        // Reads the token again so the error also tells how many tries remain, when the token
        // reports it.
        if (rv == CKR_PIN_INCORRECT) {
            const TokenInfo after = tokenInfo(h.lib, h.slot);
            const QString line = triesLeftLine(PinTries::from(after.flags, after.triesLeft));
            if (!line.isEmpty())
                throw CallFailure(callFailure(QStringLiteral("C_Login"), rv) + QStringLiteral("\r\n") + line, rv);
        }
        throw failedCall(QStringLiteral("C_Login"), rv);
    }
    // Set before the private-key check, so a throw there still logs out when logIn drops held_.
    h.loggedIn = true;
    pinToken = h.identity;
    if (findPrivateKeys(h.lib, h.session->handle()).empty())
        throw Error(QStringLiteral("Не найдено ключей для подписи, содержащих закрытый ключ!"));
    return true;
}

void TokenRunSession::finish()
{
    Held& h = *held_;
    const CK_RV out = h.lib.fn<CK_C_Logout>("C_Logout")(h.session->handle());
    // Cleared before the result is checked, so ~Held does not log out a second time. A failed
    // logout throws before close, and the handlers in sign drop held_.
    h.loggedIn = false;
    if (out != CKR_OK)
        throw failedCall(QStringLiteral("C_Logout"), out);
    h.session->close();
    held_.reset();
}
