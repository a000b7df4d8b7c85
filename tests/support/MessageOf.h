#pragma once
#include "platform/Error.h"

#include <string>

namespace nirt::test {

// The message of the error a call raises, or "<no error>": one comparable value per case.
template <class F> std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const nirt::Error& e) {
        return e.message().toStdString();
    }
    return "<no error>";
}

} // namespace nirt::test
