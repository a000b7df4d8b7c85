// Library, slot, token, session and login functions, and the three extensions.
#include "CertText.h"
#include "FaultInjection.h"
#include "State.h"
#include "signature/Pkcs11Extensions.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

using namespace tokenemu;

namespace tokenemu {

// Frees every buffer still handed out and releases the engine when the static State is destroyed.
// After C_Finalize the set is empty and gost is null, so nothing is released twice.
State::~State()
{
    for (void* b : buffers)
        std::free(b);
    if (gost) {
        ENGINE_finish(gost);
        ENGINE_free(gost);
    }
}

// A function-local static gives one State per loaded library. It is built on the first call, and
// C++ makes that construction safe against racing threads.
State& state()
{
    static State s;
    return s;
}

} // namespace tokenemu

namespace {

constexpr const char* kFolderVariable = "NIRT_TOKEN_DIR";

// PKCS#11 text fields are blank-padded and not NUL-terminated, and longer text is cut at the field
// width. For example, "NIRT" in a 32-byte manufacturerID gives 4 letters and 28 spaces.
void padded(unsigned char* field, size_t size, const std::string& text)
{
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// The GOST engine supplies the key and hash methods for the token's GOST keys.
ENGINE* loadGostEngine()
{
    // When no "gost" engine can be found or started, the result is null and initialisation still
    // goes on without it. A failed ENGINE_init drops the reference that ENGINE_by_id took.
    ENGINE* e = ENGINE_by_id("gost");
    if (!e)
        return nullptr;
    if (!ENGINE_init(e)) {
        ENGINE_free(e);
        return nullptr;
    }
    // Makes the engine the default implementation of every algorithm it offers, so later OpenSSL
    // calls pick it up without naming it.
    ENGINE_register_complete(e);
    return e;
}

void unloadGostEngine(ENGINE*& e)
{
    if (!e)
        return;
    ENGINE_finish(e);
    ENGINE_free(e);
    // Clearing the caller's pointer keeps a later finalize or the State destructor from releasing
    // the engine a second time.
    e = nullptr;
}

// A slot ID is an index into s.slots, so any ID at or past the vector's size is invalid.
Slot* findSlot(State& s, CK_SLOT_ID id) { return id < s.slots.size() ? &s.slots[id] : nullptr; }

// What every call on a token checks first: the module is initialised, the slot exists, a token is in it.
CK_RV presentToken(State& s, CK_SLOT_ID id, const Slot*& slot)
{
    if (!s.initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    Slot* found = findSlot(s, id);
    if (!found)
        return CKR_SLOT_ID_INVALID;
    // Looking at the folder may mark the token as pulled out, or reload it if it has come back.
    // The slot is stored even when the result is CKR_TOKEN_NOT_PRESENT.
    refreshPresence(s, *found);
    slot = found;
    return slot->inserted() ? CKR_OK : CKR_TOKEN_NOT_PRESENT;
}

// A real token takes its time over a login or a signature; the emulator is told how long.
void takeTime(int ms)
{
    // Zero or a negative value means no delay.
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool closeSession(State& s, CK_SESSION_HANDLE h)
{
    const auto it = s.sessions.find(h);
    if (it == s.sessions.end())
        return false;
    // The slot is copied out before the erase, because it->second no longer exists afterwards.
    const CK_SLOT_ID slot = it->second.slot;
    s.sessions.erase(it);
    // Closing the token's last session ends its login.
    if (std::none_of(s.sessions.begin(), s.sessions.end(), [&](const auto& e) { return e.second.slot == slot; })) {
        // Both the user and the SO login end, since a login belongs to the slot and not to one
        // session.
        s.slots[slot].loggedIn = false;
        s.slots[slot].soLoggedIn = false;
    }
    return true;
}

// Copies the result into a malloc block and records it in s.buffers, so that C_EX_FreeBuffer can
// check the pointer and C_Finalize can release any block left over. The buffer has exactly size
// bytes, with no terminating NUL.
CK_RV handOut(State& s, const void* data, size_t size, CK_BYTE_PTR* out, CK_ULONG_PTR outSize)
{
    // Asking for at least one byte gives an empty result a real, non-null pointer, so null can
    // only mean that memory ran out.
    void* buffer = std::malloc(size ? size : 1);
    if (!buffer)
        return CKR_HOST_MEMORY;
    if (size)
        std::memcpy(buffer, data, size);
    s.buffers.insert(buffer);
    *out = static_cast<CK_BYTE_PTR>(buffer);
    *outSize = size;
    return CKR_OK;
}

// Keeps exceptions from crossing the C interface: bad_alloc becomes CKR_HOST_MEMORY and anything
// else becomes CKR_GENERAL_ERROR. The body must return its own CK_RV on every path.
#define GUARDED(body)                                                                                          \
    try {                                                                                                      \
        body                                                                                                   \
    } catch (const std::bad_alloc&) {                                                                          \
        return CKR_HOST_MEMORY;                                                                                \
    } catch (...) {                                                                                            \
        return CKR_GENERAL_ERROR;                                                                              \
    }

} // namespace

TOKEN_EXPORT CK_RV C_Initialize(CK_VOID_PTR pInitArgs)
{
    FAULT_POINT("C_Initialize")
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.initialized)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    if (pInitArgs) {
        const auto* args = static_cast<CK_C_INITIALIZE_ARGS*>(pInitArgs);
        // The standard requires pReserved to be null.
        if (args->pReserved)
            return CKR_ARGUMENTS_BAD;
        // Our own mutex serves every caller; the caller's locking functions are not needed.
        if (args->CreateMutex && !(args->flags & CKF_OS_LOCKING_OK))
            return CKR_CANT_LOCK;
    }
    // Object handles start again from 1 on each initialisation, and readTokenFolder advances
    // nextHandle as it assigns them. Without the folder variable, or with it empty, the module has
    // no slots. If reading throws, initialized stays false.
    GUARDED({
        s.gost = loadGostEngine();
        s.nextHandle = 1;
        const char* folder = std::getenv(kFolderVariable);
        s.slots = folder && *folder ? readTokenFolder(folder, s.nextHandle) : std::vector<Slot>{};
        s.initialized = true;
        return CKR_OK;
    })
}

// Sessions and slots, with their certificates and keys, are destroyed before the engine is
// released. Every handed-out buffer becomes invalid here. nextSession is not reset, so session
// handles keep growing across re-initialisation.
TOKEN_EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved)
{
    FAULT_POINT("C_Finalize")
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (pReserved)
        return CKR_ARGUMENTS_BAD;
    if (!s.initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    s.sessions.clear();
    s.slots.clear();
    for (void* b : s.buffers)
        std::free(b);
    s.buffers.clear();
    unloadGostEngine(s.gost);
    s.initialized = false;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo)
{
    FAULT_POINT("C_GetInfo")
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pInfo)
        return CKR_ARGUMENTS_BAD;
    *pInfo = {};
    pInfo->cryptokiVersion = {2, 20};
    padded(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "NIRT");
    padded(pInfo->libraryDescription, sizeof pInfo->libraryDescription, "NIRT software token");
    pInfo->libraryVersion = {1, 0};
    return CKR_OK;
}

// Follows the PKCS#11 two-call pattern: a null list returns only the count, and a list that is too
// short gets the needed count with CKR_BUFFER_TOO_SMALL. For example, with three slots, two tokens
// in, tokenPresent true and *pulCount 1, the caller gets 2 and CKR_BUFFER_TOO_SMALL.
TOKEN_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    FAULT_POINT("C_GetSlotList")
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pulCount)
        return CKR_ARGUMENTS_BAD;
    std::vector<CK_SLOT_ID> ids;
    for (auto& slot : s.slots) {
        // Each listing checks every slot's folder, so a token that was reinserted is reloaded
        // here.
        refreshPresence(s, slot);
        if (!tokenPresent || slot.inserted())
            ids.push_back(slot.id);
    }
    if (pSlotList) {
        if (*pulCount < ids.size()) {
            *pulCount = ids.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        std::copy(ids.begin(), ids.end(), pSlotList);
    }
    *pulCount = ids.size();
    return CKR_OK;
}

// Unlike the token calls, this one answers for an empty slot too, and reports presence only
// through CKF_TOKEN_PRESENT.
TOKEN_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    FAULT_POINT("C_GetSlotInfo")
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    Slot* slot = findSlot(s, slotID);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    if (!pInfo)
        return CKR_ARGUMENTS_BAD;
    refreshPresence(s, *slot);
    *pInfo = {};
    padded(pInfo->slotDescription, sizeof pInfo->slotDescription, "NIRT software reader " + std::to_string(slotID));
    padded(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "NIRT");
    pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (slot->inserted() ? CKF_TOKEN_PRESENT : 0);
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = {1, 0};
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    FAULT_POINT("C_GetTokenInfo")
    State& s = state();
    std::lock_guard lock(s.mutex);
    const Slot* slot = nullptr;
    if (const CK_RV rv = presentToken(s, slotID, slot); rv != CKR_OK)
        return rv;
    if (!pInfo)
        return CKR_ARGUMENTS_BAD;
    *pInfo = {};
    padded(pInfo->label, sizeof pInfo->label, slot->label);
    padded(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "NIRT");
    padded(pInfo->model, sizeof pInfo->model, "software token");
    padded(pInfo->serialNumber, sizeof pInfo->serialNumber, slot->serial);
    pInfo->flags = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_WRITE_PROTECTED;
    // The checks run from worst to mildest, so only one PIN flag is set. With maxRetries 10,
    // retries 3 gives COUNT_LOW, retries 1 gives FINAL_TRY, and a locked PIN gives only
    // PIN_LOCKED.
    if (slot->locked())
        pInfo->flags |= CKF_USER_PIN_LOCKED;
    else if (slot->retries == 1)
        pInfo->flags |= CKF_USER_PIN_FINAL_TRY;
    else if (slot->retries < slot->maxRetries)
        pInfo->flags |= CKF_USER_PIN_COUNT_LOW;
    CK_ULONG open = 0;
    CK_ULONG rw = 0;
    // Open and read-write session counts are found by scanning every session for this slot ID.
    for (const auto& [h, session] : s.sessions)
        if (session.slot == slotID) {
            ++open;
            rw += (session.flags & CKF_RW_SESSION) ? 1 : 0;
        }
    pInfo->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    pInfo->ulSessionCount = open;
    pInfo->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    pInfo->ulRwSessionCount = rw;
    // These bounds are the same ones C_InitPIN enforces.
    pInfo->ulMaxPinLen = 32;
    pInfo->ulMinPinLen = 4;
    pInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = {1, 0};
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount)
{
    FAULT_POINT("C_GetMechanismList")
    State& s = state();
    std::lock_guard lock(s.mutex);
    const Slot* slot = nullptr;
    if (const CK_RV rv = presentToken(s, slotID, slot); rv != CKR_OK)
        return rv;
    if (!pulCount)
        return CKR_ARGUMENTS_BAD;
    // Uses the same two-call pattern as C_GetSlotList over the slot's own mechanism list.
    if (pMechanismList) {
        if (*pulCount < slot->mechanisms.size()) {
            *pulCount = slot->mechanisms.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        std::copy(slot->mechanisms.begin(), slot->mechanisms.end(), pMechanismList);
    }
    *pulCount = slot->mechanisms.size();
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo)
{
    FAULT_POINT("C_GetMechanismInfo")
    State& s = state();
    std::lock_guard lock(s.mutex);
    const Slot* slot = nullptr;
    if (const CK_RV rv = presentToken(s, slotID, slot); rv != CKR_OK)
        return rv;
    if (!pInfo)
        return CKR_ARGUMENTS_BAD;
    // Only mechanisms in this token's list are answered. A listed type not named in the switch
    // gets only CKF_HW.
    if (std::find(slot->mechanisms.begin(), slot->mechanisms.end(), type) == slot->mechanisms.end())
        return CKR_MECHANISM_INVALID;
    *pInfo = {};
    switch (type) {
    case CKM_GOSTR3410_KEY_PAIR_GEN:
        pInfo->flags = CKF_HW | CKF_GENERATE_KEY_PAIR;
        break;
    case CKM_GOSTR3410:
    case CKM_GOSTR3410_WITH_GOSTR3411:
        pInfo->flags = CKF_HW | CKF_SIGN | CKF_VERIFY;
        break;
    case CKM_GOSTR3411:
    case CKM_GOSTR3411_12_256:
        pInfo->flags = CKF_HW | CKF_DIGEST;
        break;
    default:
        pInfo->flags = CKF_HW;
    }
    // Every type other than the two digests, the default ones included, reports a 512-bit key
    // size.
    if (type != CKM_GOSTR3411 && type != CKM_GOSTR3411_12_256) {
        pInfo->ulMinKeySize = 512;
        pInfo->ulMaxKeySize = 512;
    }
    return CKR_OK;
}

// The application pointer and the notify callback are ignored.
TOKEN_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR phSession)
{
    FAULT_POINT("C_OpenSession")
    State& s = state();
    std::lock_guard lock(s.mutex);
    const Slot* slot = nullptr;
    if (const CK_RV rv = presentToken(s, slotID, slot); rv != CKR_OK)
        return rv;
    if (!(flags & CKF_SERIAL_SESSION))
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (!phSession)
        return CKR_ARGUMENTS_BAD;
    // The session records the token's generation, so after the token is pulled out the session
    // answers CKR_DEVICE_REMOVED for good, even once the token is back.
    GUARDED({
        Session session;
        session.slot = slotID;
        session.flags = flags;
        session.generation = slot->generation;
        const CK_SESSION_HANDLE h = s.nextSession++;
        s.sessions.emplace(h, std::move(session));
        *phSession = h;
        return CKR_OK;
    })
}

TOKEN_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
{
    FAULT_POINT("C_CloseSession")
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    return closeSession(s, hSession) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

// Works whether or not a token is present, and does not look at the folder first.
TOKEN_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
{
    FAULT_POINT("C_CloseAllSessions")
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    Slot* slot = findSlot(s, slotID);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    std::erase_if(s.sessions, [&](const auto& e) { return e.second.slot == slotID; });
    slot->loggedIn = false;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    FAULT_POINT("C_GetSessionInfo")
    State& s = state();
    std::lock_guard lock(s.mutex);
    Session* session = nullptr;
    if (const CK_RV rv = openSession(s, hSession, session); rv != CKR_OK)
        return rv;
    if (!pInfo)
        return CKR_ARGUMENTS_BAD;
    const bool rw = session->flags & CKF_RW_SESSION;
    const bool user = slotOf(s, *session).loggedIn;
    *pInfo = {};
    pInfo->slotID = session->slot;
    // The state comes from the user login and the session's RW flag. For example, a read-write
    // session with the user logged in gives CKS_RW_USER_FUNCTIONS.
    pInfo->state = user ? (rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS)
                        : (rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION);
    pInfo->flags = session->flags;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    FAULT_POINT("C_Login")
    State& s = state();
    std::lock_guard lock(s.mutex);
    Session* session = nullptr;
    if (const CK_RV rv = openSession(s, hSession, session); rv != CKR_OK)
        return rv;
    if (userType != CKU_USER && userType != CKU_SO)
        return CKR_USER_TYPE_INVALID;
    if (!pPin && ulPinLen)
        return CKR_ARGUMENTS_BAD;
    Slot& slot = slotOf(s, *session);
    // Any login on the slot blocks another. The same user type gives ALREADY_LOGGED_IN, and the
    // other type gives ANOTHER_ALREADY_LOGGED_IN.
    if (slot.loggedIn || slot.soLoggedIn)
        return (userType == CKU_USER ? slot.loggedIn : slot.soLoggedIn) ? CKR_USER_ALREADY_LOGGED_IN
                                                                          : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    const std::string& expected = userType == CKU_SO ? slot.soPin : slot.pin;
    // Only the user PIN has a lockout, and no SO attempt changes the try counter.
    if (userType == CKU_USER && slot.locked())
        return CKR_PIN_LOCKED;
    // The delay runs before the comparison, so right and wrong PINs take the same time.
    // CRYPTO_memcmp compares in constant time once the lengths are equal.
    GUARDED({
        takeTime(slot.loginMs);
        const std::string pin(reinterpret_cast<const char*>(pPin), ulPinLen);
        const bool right = pin.size() == expected.size() &&
                           CRYPTO_memcmp(pin.data(), expected.data(), pin.size()) == 0;
        if (userType == CKU_SO) {
            if (!right)
                return CKR_PIN_INCORRECT;
            slot.soLoggedIn = true;
            return CKR_OK;
        }
        if (!right) {
            // Each wrong user PIN costs one try, and the count is written to the token folder at
            // once.
            --slot.retries;
            saveRetries(slot);
            return CKR_PIN_INCORRECT;
        }
        if (slot.retries != slot.maxRetries) {
            // A correct PIN restores every try. The count is written only when it has changed.
            slot.retries = slot.maxRetries;
            saveRetries(slot);
        }
        slot.loggedIn = true;
        return CKR_OK;
    })
}

TOKEN_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession)
{
    FAULT_POINT("C_Logout")
    State& s = state();
    std::lock_guard lock(s.mutex);
    Session* session = nullptr;
    if (const CK_RV rv = openSession(s, hSession, session); rv != CKR_OK)
        return rv;
    Slot& slot = slotOf(s, *session);
    // Logout ends whichever login is active, user or SO.
    if (!slot.loggedIn && !slot.soLoggedIn)
        return CKR_USER_NOT_LOGGED_IN;
    slot.loggedIn = false;
    slot.soLoggedIn = false;
    return CKR_OK;
}

// The administrator's unlock: a new user PIN with every try given back.
TOKEN_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    FAULT_POINT("C_InitPIN")
    State& s = state();
    std::lock_guard lock(s.mutex);
    Session* session = nullptr;
    if (const CK_RV rv = openSession(s, hSession, session); rv != CKR_OK)
        return rv;
    if (!pPin && ulPinLen)
        return CKR_ARGUMENTS_BAD;
    Slot& slot = slotOf(s, *session);
    if (!slot.soLoggedIn)
        return CKR_USER_NOT_LOGGED_IN;
    // The length check comes after the SO check, so an SO who is not logged in gets
    // CKR_USER_NOT_LOGGED_IN whatever the PIN's length.
    if (ulPinLen < 4 || ulPinLen > 32)
        return CKR_PIN_LEN_RANGE;
    // The new PIN is stored and every try is given back, which also unlocks a locked PIN.
    GUARDED({
        slot.pin.assign(reinterpret_cast<const char*>(pPin), ulPinLen);
        slot.retries = slot.maxRetries;
        saveSetting(slot, "pin", slot.pin);
        saveRetries(slot);
        return CKR_OK;
    })
}

// Needs no session or login, only a present token.
TOKEN_EXPORT CK_RV C_EX_GetPinTriesLeft(CK_SLOT_ID slotID, CK_ULONG_PTR pulTries)
{
    FAULT_POINT("C_EX_GetPinTriesLeft")
    State& s = state();
    std::lock_guard lock(s.mutex);
    const Slot* slot = nullptr;
    if (const CK_RV rv = presentToken(s, slotID, slot); rv != CKR_OK)
        return rv;
    if (!pulTries)
        return CKR_ARGUMENTS_BAD;
    *pulTries = static_cast<CK_ULONG>(std::max(slot->retries, 0));
    return CKR_OK;
}

// The text goes into a fresh buffer that the caller releases with C_EX_FreeBuffer. *pulInfoSize is
// its length, and there is no terminating NUL. The slot's serialInText setting decides whether the
// serial number line is printed.
TOKEN_EXPORT CK_RV C_EX_GetCertificateInfoText(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hCert, CK_CHAR_PTR* pInfo,
                                               CK_ULONG_PTR pulInfoSize)
{
    FAULT_POINT("C_EX_GetCertificateInfoText")
    State& s = state();
    std::lock_guard lock(s.mutex);
    Session* session = nullptr;
    if (const CK_RV rv = openSession(s, hSession, session); rv != CKR_OK)
        return rv;
    if (!pInfo || !pulInfoSize)
        return CKR_ARGUMENTS_BAD;
    const Object* o = visibleObject(s, *session, hCert);
    if (!o || !o->cert)
        return CKR_OBJECT_HANDLE_INVALID;
    GUARDED({
        const std::string text = certificateInfoText(o->cert.get(), slotOf(s, *session).serialInText);
        if (text.empty())
            return CKR_FUNCTION_FAILED;
        return handOut(s, text.data(), text.size(), pInfo, pulInfoSize);
    })
}

// Signing needs the user login on the certificate's slot. The CMS result is handed out the same
// way as the certificate text.
TOKEN_EXPORT CK_RV C_EX_PKCS7Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataSize,
                                  CK_OBJECT_HANDLE hCert, CK_BYTE_PTR* ppEnvelope, CK_ULONG_PTR pEnvelopeSize,
                                  CK_OBJECT_HANDLE hPrivKey, CK_OBJECT_HANDLE_PTR phCertificates,
                                  CK_ULONG ulCertificatesLen, CK_ULONG flags)
{
    FAULT_POINT("C_EX_PKCS7Sign")
    State& s = state();
    std::lock_guard lock(s.mutex);
    Session* session = nullptr;
    if (const CK_RV rv = openSession(s, hSession, session); rv != CKR_OK)
        return rv;
    // Data longer than INT_MAX bytes is refused as bad arguments.
    if ((!pData && ulDataSize) || !ppEnvelope || !pEnvelopeSize || (ulCertificatesLen && !phCertificates) ||
        ulDataSize > static_cast<CK_ULONG>(INT_MAX))
        return CKR_ARGUMENTS_BAD;
    Slot& slot = slotOf(s, *session);
    if (!slot.loggedIn)
        return CKR_USER_NOT_LOGGED_IN;
    const Object* cert = visibleObject(s, *session, hCert);
    if (!cert || !cert->cert)
        return CKR_OBJECT_HANDLE_INVALID;
    // The key is the one given, or else the token's key that belongs to the certificate.
    const Object* key = nullptr;
    for (const auto& o : slot.objects) {
        if (!o.key)
            continue;
        // A nonzero hPrivKey selects the key object with that handle. Zero selects the first key
        // whose public half matches the certificate.
        if (hPrivKey ? o.handle == hPrivKey : X509_check_private_key(cert->cert.get(), o.key.get()) == 1) {
            key = &o;
            break;
        }
    }
    // A failed X509_check_private_key leaves entries in OpenSSL's thread error queue. They are
    // cleared so that later calls do not see them.
    ERR_clear_error();
    if (!key)
        return CKR_KEY_HANDLE_INVALID;
    // takes the slot's signing delay first. PKCS7_DETACHED_SIGNATURE in flags leaves the data out
    // of the envelope.
    GUARDED({
        takeTime(slot.signMs);
        const auto der = signCms(cert->cert.get(), key->key.get(), pData, ulDataSize,
                                 (flags & PKCS7_DETACHED_SIGNATURE) != 0);
        ERR_clear_error();
        if (der.empty())
            return CKR_FUNCTION_FAILED;
        return handOut(s, der.data(), der.size(), ppEnvelope, pEnvelopeSize);
    })
}

// Does not check initialisation. After C_Finalize the set is empty, so any old pointer, and null,
// gets CKR_ARGUMENTS_BAD.
TOKEN_EXPORT CK_RV C_EX_FreeBuffer(CK_BYTE_PTR pBuffer)
{
    FAULT_POINT("C_EX_FreeBuffer")
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Only what this library handed out is freed; anything else is refused, not corrupted.
    const auto it = s.buffers.find(pBuffer);
    if (it == s.buffers.end())
        return CKR_ARGUMENTS_BAD;
    std::free(*it);
    s.buffers.erase(it);
    return CKR_OK;
}

// Checks that each exported extension matches the function-pointer type in Pkcs11Extensions.h,
// through which clients call it.
static_assert(std::is_same_v<CK_C_EX_GetCertificateInfoText, decltype(&C_EX_GetCertificateInfoText)>);
static_assert(std::is_same_v<CK_C_EX_PKCS7Sign, decltype(&C_EX_PKCS7Sign)>);
static_assert(std::is_same_v<CK_C_EX_FreeBuffer, decltype(&C_EX_FreeBuffer)>);
static_assert(std::is_same_v<CK_C_EX_GetPinTriesLeft, decltype(&C_EX_GetPinTriesLeft)>);
