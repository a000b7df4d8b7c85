#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace nirt::test {

// Lets the events run until `holds` is true or `timeoutMs` have passed; whether it is true.
// For waiting inside gtest: a failed QTRY_ macro of QtTest only leaves the test, unreported.
inline bool eventually(const std::function<bool()>& holds, int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!holds() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return holds();
}

} // namespace nirt::test

// ASSERT_EQ once the events have run until the two are equal, or the time is up.
#define ASSERT_EVENTUALLY_EQ(actual, expected)                                                         \
    do {                                                                                               \
        if (!nirt::test::eventually([&] { return (actual) == (expected); })) {                         \
            ASSERT_EQ(actual, expected) << "not even after waiting";                                   \
        }                                                                                              \
    } while (false)
#define ASSERT_EVENTUALLY(condition) ASSERT_TRUE(nirt::test::eventually([&] { return bool(condition); })) << #condition
