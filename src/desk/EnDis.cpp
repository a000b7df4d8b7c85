/*
 * Derives which buttons are enabled from the desk state; every button except the counter reset
 * needs a row, and that reset depends only on local administration.
 */
#include "desk/EnDis.h"

namespace nirt::desk {

ButtonStates EnDis(const DeskState& s)
{
    ButtonStates b;
    b.sign = s.hasRow && (s.folder == Folder::ToSign || s.folder == Folder::Countersign);
    // Sending by hand or automatically needs the organisation signing right and the Signed folder.
    b.send = s.signOrganization && s.hasRow && s.folder == Folder::Signed;
    b.autoSend = s.signOrganization && s.hasRow && s.folder == Folder::Signed;
    b.del = s.hasRow;
    b.lastError = s.hasRow && !s.currentSent && s.currentHasResponse;
    b.resetTryCount = s.localAdmin;
    return b;
}

} // namespace nirt::desk
