// Object search and attribute reading.
#include "FaultInjection.h"
#include "State.h"

#include <cstring>

using namespace tokenemu;

namespace tokenemu {

// Null for an unknown handle.
Session* findSession(State& s, CK_SESSION_HANDLE h)
{
    const auto it = s.sessions.find(h);
    return it == s.sessions.end() ? nullptr : &it->second;
}

// The session pointer is set even when the result is CKR_DEVICE_REMOVED. A session opened at
// generation 4 becomes invalid at the pull-out, which makes it 5, and stays invalid after
// reinsertion, which makes it 6.
CK_RV openSession(State& s, CK_SESSION_HANDLE h, Session*& session)
{
    if (!s.initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    session = findSession(s, h);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    Slot& slot = slotOf(s, *session);
    refreshPresence(s, slot);
    return slot.inserted() && slot.generation == session->generation ? CKR_OK : CKR_DEVICE_REMOVED;
}

// A token counts as present while its folder is a directory. The error_code overload keeps this
// from throwing, and any error counts as absent.
void refreshPresence(State& s, Slot& slot)
{
    std::error_code ec;
    const bool there = std::filesystem::is_directory(slot.folder, ec);
    if (!slot.pulledOut && !there) {
        slot.pulledOut = true;
        slot.loggedIn = false;
        slot.soLoggedIn = false;
        // Pulling the token out ends both logins and moves the generation on, which ends every
        // open session.
        ++slot.generation;
    } else if (slot.pulledOut && there) {
        // On reinsertion the whole slot is read again from disk, with new object handles taken
        // from nextHandle. The generation moves on once more.
        Slot fresh = readSlot(slot.folder, slot.id, s.nextHandle);
        fresh.generation = slot.generation + 1;
        slot = std::move(fresh);
    }
}

// at() throws std::out_of_range, rather than reading past the vector, for a slot index that no
// longer exists.
Slot& slotOf(State& s, const Session& session) { return s.slots.at(session.slot); }

Object* visibleObject(State& s, const Session& session, CK_OBJECT_HANDLE h)
{
    Slot& slot = slotOf(s, session);
    for (auto& o : slot.objects)
        if (o.handle == h)
            return o.isPrivate && !slot.loggedIn ? nullptr : &o;
    return nullptr;
}

} // namespace tokenemu

namespace {

// Every template attribute must exist on the object with exactly the same bytes. An empty template
// matches every object, and a zero-length value matches only an empty attribute.
bool matches(const Object& o, const CK_ATTRIBUTE* tmpl, CK_ULONG count)
{
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto it = o.attributes.find(tmpl[i].type);
        if (it == o.attributes.end() || it->second.size() != tmpl[i].ulValueLen)
            return false;
        if (tmpl[i].ulValueLen && std::memcmp(it->second.data(), tmpl[i].pValue, tmpl[i].ulValueLen) != 0)
            return false;
    }
    return true;
}

} // namespace

TOKEN_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    FAULT_POINT("C_FindObjectsInit")
    State& s = state();
    std::lock_guard lock(s.mutex);
    Session* session = nullptr;
    if (const CK_RV rv = openSession(s, hSession, session); rv != CKR_OK)
        return rv;
    if (session->finding)
        return CKR_OPERATION_ACTIVE;
    if (ulCount && !pTemplate)
        return CKR_ARGUMENTS_BAD;
    for (CK_ULONG i = 0; i < ulCount; ++i)
        if (pTemplate[i].ulValueLen && !pTemplate[i].pValue)
            return CKR_ATTRIBUTE_VALUE_INVALID;
    // The results are a snapshot taken now, so logging in or out during the search does not change
    // them.
    session->found.clear();
    session->next = 0;
    const Slot& slot = slotOf(s, *session);
    for (const auto& o : slot.objects)
        if ((!o.isPrivate || slot.loggedIn) && matches(o, pTemplate, ulCount))
            session->found.push_back(o.handle);
    session->finding = true;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                                 CK_ULONG_PTR pulObjectCount)
{
    FAULT_POINT("C_FindObjects")
    State& s = state();
    std::lock_guard lock(s.mutex);
    Session* session = nullptr;
    if (const CK_RV rv = openSession(s, hSession, session); rv != CKR_OK)
        return rv;
    if (!session->finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!pulObjectCount || (ulMaxObjectCount && !phObject))
        return CKR_ARGUMENTS_BAD;
    CK_ULONG n = 0;
    // Resumes where the last call stopped. Once the list is used up, it returns 0 objects with
    // CKR_OK.
    while (n < ulMaxObjectCount && session->next < session->found.size())
        phObject[n++] = session->found[session->next++];
    *pulObjectCount = n;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    FAULT_POINT("C_FindObjectsFinal")
    State& s = state();
    std::lock_guard lock(s.mutex);
    Session* session = nullptr;
    if (const CK_RV rv = openSession(s, hSession, session); rv != CKR_OK)
        return rv;
    if (!session->finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    session->finding = false;
    session->found.clear();
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                       CK_ULONG ulCount)
{
    FAULT_POINT("C_GetAttributeValue")
    State& s = state();
    std::lock_guard lock(s.mutex);
    Session* session = nullptr;
    if (const CK_RV rv = openSession(s, hSession, session); rv != CKR_OK)
        return rv;
    const Object* o = visibleObject(s, *session, hObject);
    if (!o)
        return CKR_OBJECT_HANDLE_INVALID;
    if (ulCount && !pTemplate)
        return CKR_ARGUMENTS_BAD;
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        CK_ATTRIBUTE& a = pTemplate[i];
        // A key object's CKA_VALUE is never returned. CKR_ATTRIBUTE_SENSITIVE overrides any other
        // error, while the other errors keep only the first one found. Every entry is still filled
        // in.
        if (o->key && a.type == CKA_VALUE) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_SENSITIVE;
            continue;
        }
        const auto it = o->attributes.find(a.type);
        if (it == o->attributes.end()) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            if (rv == CKR_OK)
                rv = CKR_ATTRIBUTE_TYPE_INVALID;
            continue;
        }
        // A null pValue asks only for the length.
        if (!a.pValue) {
            a.ulValueLen = it->second.size();
        } else if (a.ulValueLen < it->second.size()) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            if (rv == CKR_OK)
                rv = CKR_BUFFER_TOO_SMALL;
        } else {
            if (!it->second.empty())
                std::memcpy(a.pValue, it->second.data(), it->second.size());
            a.ulValueLen = it->second.size();
        }
    }
    return rv;
}
