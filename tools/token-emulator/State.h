#pragma once
// The module's state between C_Initialize and C_Finalize.
#include "TokenFolder.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

#define TOKEN_EXPORT extern "C" __attribute__((visibility("default")))

namespace tokenemu {

struct Session {
    CK_SLOT_ID slot = 0;
    CK_FLAGS flags = 0;
    unsigned generation = 0; // the slot's generation it was opened in
    bool finding = false;
    std::vector<CK_OBJECT_HANDLE> found;
    size_t next = 0;
};

struct State {
    std::mutex mutex;
    bool initialized = false;
    ENGINE* gost = nullptr;
    std::vector<Slot> slots;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    CK_SESSION_HANDLE nextSession = 1;
    CK_OBJECT_HANDLE nextHandle = 1;
    std::set<void*> buffers; // handed out by the extension functions, not yet freed

    State() = default;
    // An unload without a successful C_Finalize (an injected failure) still frees what was held.
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

State& state();

// Notices a token pulled out (its folder gone) or put back (read again, perhaps another token).
void refreshPresence(State& s, Slot& slot);
// Looks up the session and its slot; nullptr when the handle is unknown.
Session* findSession(State& s, CK_SESSION_HANDLE h);
// What every call on a session checks first: the module is initialised, the handle is known and
// its token has not been pulled out since the session was opened.
CK_RV openSession(State& s, CK_SESSION_HANDLE h, Session*& session);
Slot& slotOf(State& s, const Session& session);
// An object of the session's token that the session may see; nullptr otherwise.
Object* visibleObject(State& s, const Session& session, CK_OBJECT_HANDLE h);

} // namespace tokenemu
