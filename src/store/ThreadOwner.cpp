/*
 * Counts calls that break the thread rule in every build; a debug build also names the call and
 * aborts.
 */
#include "store/ThreadOwner.h"

#include <cstdio>
#include <cstdlib>

namespace nirt::store {

namespace {
// Atomic, because any thread may break the rule.
std::atomic<unsigned long> violations{0};
} // namespace

void ThreadOwner::violated(const char* call)
{
    ++violations;
#ifndef NDEBUG
    std::fprintf(stderr, "store object used by a thread that does not own it: %s\n", call);
    std::abort();
#else
    (void)call;
#endif
}

unsigned long threadRuleViolations() { return violations.load(); }

} // namespace nirt::store
