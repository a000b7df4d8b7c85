/*
 * Holds the single master interface and a Status whose lifetime marks a store call: the outermost
 * Status stamps the start time, and storeCallStartedAt reports it until every Status is gone.
 */
#include "store/Fb.h"
#include "store/DbError.h"

#include <atomic>
#include <chrono>

namespace nirt::store {

Firebird::IMaster* master()
{
    static Firebird::IMaster* m = Firebird::fb_get_master_interface();
    return m;
}

namespace {
std::atomic<int> callDepth{0};
std::atomic<long long> callStart{-1};
} // namespace

long long steadyClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long long storeCallStartedAt() { return callDepth > 0 ? callStart.load() : -1; }

Status::Status() : status_(master()->getStatus()), wrapper_(status_.get())
{
    if (callDepth++ == 0)
        callStart = steadyClockMs();
}

Status::~Status() { --callDepth; }

void Status::check()
{
    if (wrapper_.getState() & Firebird::IStatus::STATE_ERRORS) {
        DbError e = DbError::fromStatus(&wrapper_);
        // Cleared before throwing, so a Status reused after a caught error does not raise the old
        // error again.
        wrapper_.init();
        throw e;
    }
}

} // namespace nirt::store
