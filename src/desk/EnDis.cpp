#include "desk/EnDis.h"

namespace nirt::desk {

ButtonStates EnDis(const DeskState& s)
{
    ButtonStates b;
    b.sign = s.hasRow && (s.folder == 0 || s.folder == 2);
    b.send = s.signOrganization && s.hasRow && s.folder == 1;
    b.autoSend = s.signOrganization && s.hasRow && s.folder == 1;
    b.del = s.hasRow;
    b.lastError = s.hasRow && !s.currentSent && s.currentHasResponse;
    b.resetTryCount = s.localAdmin;
    return b;
}

} // namespace nirt::desk
