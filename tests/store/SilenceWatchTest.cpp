// When the server was last heard, from what the kernel tells of the socket at each poll.
#include "store/SilenceWatch.h"

#include <gtest/gtest.h>

using nirt::store::SilenceWatch;

TEST(SilenceWatch, HearsTheServerByTheByteCountAndTrustsTheDataTimeOnlyBesideIt)
{
    struct Poll {
        long long now;
        SilenceWatch::Reading reading;
        long long heard;
    };
    const struct {
        const char* stack;
        std::vector<Poll> polls;
    } cases[] = {
        // A full kernel: the time since the last data counts, as does a change of the count.
        {"full", {{1000, {500, 0}, 1000}, {1200, {500, 200}, 1000}, {3000, {500, 2000}, 1000}, {3200, {900, 0}, 3200}}},
        // Counts but a time left at zero: only a change of the count is heard.
        {"no time", {{1000, {500, 0}, 1000}, {1200, {500, 0}, 1000}, {5000, {500, 0}, 1000}, {5200, {700, 0}, 5200}}},
        // Neither filled in (zeros throughout): never heard, so the call's own duration decides.
        {"nothing", {{1000, {0, 0}, -1}, {5000, {0, 0}, -1}}},
    };
    for (const auto& c : cases) {
        SilenceWatch::Socket s;
        for (const Poll& p : c.polls)
            EXPECT_EQ(SilenceWatch::lastHeard(s, p.reading, p.now), p.heard) << c.stack << " at " << p.now;
    }
}
