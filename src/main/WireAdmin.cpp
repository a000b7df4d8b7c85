#include "main/Wiring.h"

#include "admin/TfmUsers.h"
#include "desk/TfmMain.h"

namespace nirt::wiring {

void wireAdmin(TfmMain& main)
{
    // The main window lets only a local administrator this far.
    main.actions.users = [] { ShowUsers(); };
}

} // namespace nirt::wiring
