#include "FaultInjection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace tokenemu {

namespace {

constexpr const char* kFailCall = "NIRT_TOKEN_FAIL_CALL";
constexpr const char* kFailValue = "NIRT_TOKEN_FAIL_RV";
constexpr const char* kCount = "NIRT_TOKEN_CALLS";
constexpr const char* kTrace = "NIRT_TOKEN_TRACE";

// The count lives in the environment: the client unloads the module after every operation,
// and the count is the process's, not one load's.
unsigned long nextCallNumber()
{
    const char* counted = std::getenv(kCount);
    const unsigned long n = (counted ? std::strtoul(counted, nullptr, 10) : 0) + 1;
    setenv(kCount, std::to_string(n).c_str(), 1);
    return n;
}

void trace(const char* path, unsigned long n, const char* function, CK_RV rv)
{
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%lu %s 0x%08lX\n", n, function, static_cast<unsigned long>(rv));
        std::fclose(f);
    }
}

} // namespace

CK_RV injectedFault(const char* function)
{
    static std::mutex mutex;
    const char* failCall = std::getenv(kFailCall);
    const char* tracePath = std::getenv(kTrace);
    if (!(failCall && *failCall) && !(tracePath && *tracePath))
        return CKR_OK;
    std::lock_guard lock(mutex);
    const unsigned long n = nextCallNumber();
    CK_RV rv = CKR_OK;
    if (failCall && *failCall) {
        char* end = nullptr;
        const unsigned long target = std::strtoul(failCall, &end, 10);
        // "n-": the n-th call and every later one fail, as with a token pulled out.
        const bool onward = end && *end == '-';
        if (target != 0 && (n == target || (onward && n > target))) {
            const char* value = std::getenv(kFailValue);
            rv = value && *value ? std::strtoul(value, nullptr, 0) : CKR_GENERAL_ERROR;
        }
    }
    if (tracePath && *tracePath)
        trace(tracePath, n, function, rv);
    return rv;
}

} // namespace tokenemu
