#include "main/Wiring.h"

#include "desk/TfmMain.h"

namespace nirt::wiring {

void wireReports(TfmMain& /*main*/)
{
    // Nothing plugged in yet: the main window tells the user the function is not available.
}

} // namespace nirt::wiring
