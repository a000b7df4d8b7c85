#include "main/Wiring.h"

namespace nirt::wiring {

void wireAll(TfmMain& main)
{
    wireSigning(main);
    wireAnswer(main);
    wireAdmin(main);
    wireReports(main);
}

} // namespace nirt::wiring
