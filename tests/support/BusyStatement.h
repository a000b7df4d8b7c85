#pragma once
#include <QString>

namespace nirt::test {

// A statement the server works on for `ms` without sending anything meanwhile.
inline QString busyFor(int ms)
{
    return QStringLiteral("execute block returns (N integer) as declare t0 timestamp; begin "
                          "t0 = cast('now' as timestamp); N = 0; "
                          "while (datediff(millisecond from t0 to cast('now' as timestamp)) < %1) do N = N + 1; "
                          "suspend; end")
        .arg(ms);
}

} // namespace nirt::test
