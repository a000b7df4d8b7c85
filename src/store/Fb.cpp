#include "store/Fb.h"
#include "store/DbError.h"

namespace nirt::store {

Firebird::IMaster* master()
{
    static Firebird::IMaster* m = Firebird::fb_get_master_interface();
    return m;
}

void Status::check()
{
    if (wrapper_.getState() & Firebird::IStatus::STATE_ERRORS) {
        DbError e = DbError::fromStatus(&wrapper_);
        wrapper_.init();
        throw e;
    }
}

} // namespace nirt::store
