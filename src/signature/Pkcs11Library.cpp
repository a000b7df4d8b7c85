/*
 * Loads the token library with dlopen and ties C_Initialize/C_Finalize and one session to objects
 * that undo themselves on destruction. It also builds the messages for refused calls. Initialized
 * and Session hold function pointers taken from the Library, so the Library must outlive them;
 * declared in the order Library, Initialized, Session, they are torn down in reverse. Refused
 * calls raise CallFailure, which keeps the return value so a caller can tell a removed token by
 * tokenGone().
 */
#include "signature/Pkcs11Library.h"

#include "platform/Error.h"
#include "signature/Pkcs11.h"

#include <dlfcn.h>

namespace nirt::pkcs11 {

namespace {
const QString kFileName = QString::fromLatin1(kLibraryName);
} // namespace

Library::Library(std::initializer_list<const char*> functions)
{
    handle_ = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw Error(QStringLiteral("Не удалось загрузить %1!").arg(kFileName));
    for (const char* name : functions) {
        void* f = dlsym(handle_, name);
        if (!f) {
            // A raising constructor gets no destructor call, so the handle is closed here.
            dlclose(handle_);
            throw Error(QStringLiteral("Не удалось загрузить функцию %1 из %2!").arg(QLatin1String(name), kFileName));
        }
        // Only names looked up here are reachable through fn(); any other name makes fn() throw
        // from std::map::at.
        functions_[name] = f;
    }
}

Library::~Library() { dlclose(handle_); }

void* Library::lookup(const char* name) const { return dlsym(handle_, name); }

bool CallFailure::tokenGone() const noexcept
{
    switch (rv_) {
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
        return true;
    default:
        return false;
    }
}

CallFailure failedCall(const QString& what, CK_RV rv) { return CallFailure(callFailure(what, rv), rv); }

QString callFailure(const QString& what, CK_RV rv)
{
    return QStringLiteral("Ошибка вызова функции %1 из %2!\r\n").arg(what, kFileName) + TPKCS11API::RVToString(rv);
}

QString firstCallFailure(const QString& function, CK_RV rv)
{
    return QStringLiteral("Ошибка первого вызова функции %1 из %2!\r\n").arg(function, kFileName) +
           TPKCS11API::RVToString(rv);
}

QString secondCallFailure(const QString& function, CK_RV rv)
{
    return QStringLiteral("Ошибка второго вызова функции %1 из %2!\r\n").arg(function, kFileName) +
           TPKCS11API::RVToString(rv);
}

Initialized::Initialized(const Library& lib) : finalize_(lib.fn<CK_C_Finalize>("C_Finalize"))
{
    const CK_RV rv = lib.fn<CK_C_Initialize>("C_Initialize")(nullptr);
    if (rv != CKR_OK) {
        // The destructor will not run after this raise, so C_Finalize is called here directly; its
        // result is ignored.
        finalize_(nullptr);
        throw failedCall(QStringLiteral("C_Initialize"), rv);
    }
}

Initialized::~Initialized() { finalize_(nullptr); }

Session::Session(const Library& lib, CK_SLOT_ID slot) : closeSession_(lib.fn<CK_C_CloseSession>("C_CloseSession"))
{
    const CK_RV rv = lib.fn<CK_C_OpenSession>("C_OpenSession")(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                                               nullptr, &handle_);
    if (rv != CKR_OK)
        throw failedCall(QStringLiteral("C_OpenSession"), rv);
    // Set only after a successful open, so the destructor closes nothing when opening failed.
    open_ = true;
}

Session::~Session()
{
    if (open_)
        closeSession_(handle_);
}

void Session::close()
{
    // Cleared before the call, so a refused close is raised once and the destructor does not try
    // again.
    open_ = false;
    const CK_RV rv = closeSession_(handle_);
    if (rv != CKR_OK)
        throw failedCall(QStringLiteral("C_CloseSession"), rv);
}

} // namespace nirt::pkcs11
