#pragma once
// Injected failures of the module's calls, set by the environment (see README.md).
#include <p11-kit/pkcs11.h>

namespace tokenemu {

// Counts the call when counting is on and returns the value it is to fail with; CKR_OK lets it run.
CK_RV injectedFault(const char* function);

} // namespace tokenemu

// First statement of every entry point: the call is counted, and refused when it is the one to fail.
#define FAULT_POINT(name)                                                                                      \
    if (const CK_RV injected_ = tokenemu::injectedFault(name); injected_ != CKR_OK)                            \
        return injected_;
