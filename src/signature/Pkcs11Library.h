#pragma once
// The token maker's PKCS#11 library, loaded for one operation and unloaded with this object.
#include "platform/Error.h"
#include "signature/Pkcs11Extensions.h"

#include <QString>
#include <initializer_list>
#include <map>
#include <string>

namespace nirt::pkcs11 {

class Library {
public:
    // Loads the library by name from the standard search path and looks the functions
    // up in the given order; raises the load message of the first that fails.
    explicit Library(std::initializer_list<const char*> functions);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // A function looked up by the constructor.
    template <class F> F fn(const char* name) const { return reinterpret_cast<F>(functions_.at(name)); }
    // A function the library may lack; nullptr then.
    template <class F> F optionalFn(const char* name) const { return reinterpret_cast<F>(lookup(name)); }

private:
    void* lookup(const char* name) const;
    void* handle_ = nullptr;
    std::map<std::string, void*> functions_;
};

// A refused call, with the library's return value beside the message.
class CallFailure : public nirt::Error {
public:
    CallFailure(const QString& message, CK_RV rv) : nirt::Error(message), rv_(rv) {}
    CK_RV rv() const noexcept { return rv_; }
    // The token has left the reader (or the session went with it).
    bool tokenGone() const noexcept;

private:
    CK_RV rv_;
};

// "Ошибка вызова функции <name> из librtpkcs11ecp.so!\r\n" + the name of rv.
QString callFailure(const QString& what, CK_RV rv);
// The same as a CallFailure to raise.
CallFailure failedCall(const QString& what, CK_RV rv);
// The same for the first or the second of a pair of calls.
QString firstCallFailure(const QString& function, CK_RV rv);
QString secondCallFailure(const QString& function, CK_RV rv);

// C_Initialize for the life of the object, C_Finalize afterwards (its result is not looked at).
class Initialized {
public:
    explicit Initialized(const Library& lib);
    ~Initialized();
    Initialized(const Initialized&) = delete;
    Initialized& operator=(const Initialized&) = delete;

private:
    CK_C_Finalize finalize_;
};

// A session with one slot; closed quietly if close() was not reached.
class Session {
public:
    Session(const Library& lib, CK_SLOT_ID slot);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CK_SESSION_HANDLE handle() const { return handle_; }
    // Closes the session; raises the C_CloseSession message when the library refuses.
    void close();

private:
    CK_C_CloseSession closeSession_;
    CK_SESSION_HANDLE handle_ = 0;
    bool open_ = false;
};

} // namespace nirt::pkcs11
