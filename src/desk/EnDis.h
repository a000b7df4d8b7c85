#pragma once
#include "desk/Folder.h"

namespace nirt::desk {

// What the enabled state of the main window's action buttons depends on.
struct DeskState {
    Folder folder = Folder::ToSign;
    bool hasRow = false;             // the document list holds at least one row
    bool currentSent = false;        // the current row's TS_SEND is set
    bool currentHasResponse = false; // the current row's SYNC_RESPONSE is set
    bool localAdmin = false;
    bool signOrganization = false;
};

struct ButtonStates {
    bool sign = false; // btnSign and btnSignAll
    bool send = false;
    bool autoSend = false;
    bool del = false;
    bool lastError = false;
    bool resetTryCount = false;

    bool operator==(const ButtonStates&) const = default;
};

ButtonStates EnDis(const DeskState& s);

} // namespace nirt::desk
