#include "main/Wiring.h"

#include "desk/WaitingDocuments.h"

namespace nirt::wiring {

void wireAll(TfmMain& main)
{
    wireSigning(main);
    wireAnswer(main);
    wireAdmin(main);
    wireReports(main);
    nirt::desk::watchWaitingDocuments(main); // documents waiting, in the notification area
}

} // namespace nirt::wiring
