#include "RegistryKeys.h"
#include "ThreadRule.h"
#include "platform/Application.h"
#include "store/ThreadOwner.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Ends the program with the name of a test that has run too long: a hang then fails its own
// test, with a name to look at, instead of the whole run's time. What the watching thread reads
// is never freed, as the thread outlives the listeners that gtest deletes at exit.
struct Running {
    std::mutex mutex;
    std::string name;
    std::chrono::steady_clock::time_point started;
};

class HangWatch : public ::testing::EmptyTestEventListener {
public:
    explicit HangWatch(std::chrono::seconds limit) : running_(*new Running)
    {
        std::thread([limit, &running = running_] { watch(running, limit); }).detach();
    }

private:
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        std::lock_guard lock(running_.mutex);
        running_.name = std::string(info.test_suite_name()) + "." + info.name();
        running_.started = std::chrono::steady_clock::now();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard lock(running_.mutex);
        running_.name.clear();
    }
    static void watch(Running& running, std::chrono::seconds limit)
    {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::lock_guard lock(running.mutex);
            if (!running.name.empty() && std::chrono::steady_clock::now() - running.started > limit) {
                std::fflush(stdout);
                std::fprintf(stderr, "\n%s has run for over %lld s: stopped as hung\n", running.name.c_str(),
                             static_cast<long long>(limit.count()));
                std::fflush(stderr);
                std::_Exit(124);
            }
        }
    }

    Running& running_;
};

// A release build only counts the breaches of the store's threading rule; each test is held to
// the count not growing while it ran.
std::atomic<unsigned long> violationsBefore{0};

class ThreadRuleWatch : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { violationsBefore = nirt::store::threadRuleViolations(); }
    // Listeners added after the printer hear of the end first: the failure still counts for the test.
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const unsigned long now = nirt::store::threadRuleViolations();
        if (now > violationsBefore)
            ADD_FAILURE() << "a store object was used by a thread that did not own it ("
                          << now - violationsBefore << " call(s))";
    }
};

} // namespace

void nirt::test::acceptThreadRuleViolations()
{
    violationsBefore = nirt::store::threadRuleViolations();
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    nirt::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The test program's own configuration file, as a site's: requests can be completed.
    nirt::test::writeRegistryKeys();
    const int limit = qEnvironmentVariableIsSet("NIRT_TEST_LIMIT") ? qEnvironmentVariableIntValue("NIRT_TEST_LIMIT") : 300;
    if (limit > 0)
        ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatch(std::chrono::seconds(limit)));
    ::testing::UnitTest::GetInstance()->listeners().Append(new ThreadRuleWatch);
    return RUN_ALL_TESTS();
}
