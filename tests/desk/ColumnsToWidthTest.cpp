/*
 * Checks ColumnsToWidth::fitted, which cuts wanted column widths down to a given room, against
 * fixed results and against rules that hold for every case. Every output must keep the column
 * count. It must fill the room exactly, or stop at the wanted total, whenever the room covers the
 * floors. No column may exceed its wanted width or fall below the smaller of that width and the
 * floor. A column that wanted more may never end narrower than one that wanted less.
 */
#include "desk/ColumnsToWidth.h"

#include <gtest/gtest.h>
#include <numeric>

using nirt::desk::ColumnsToWidth;

namespace {
constexpr int kFloor = 40;
} // namespace

TEST(ColumnsToWidthTest, ColumnsShareTheCutKeepTheirOrderAndNoneGoesBelowItsFloor)
{
    const struct {
        const char* name;
        std::vector<int> wanted;
        int room;
        std::vector<int> expected; // empty: only the rules below
    } cases[] = {
        {"room enough", {90, 161, 120}, 400, {90, 161, 120}},
        {"exactly", {90, 161, 120}, 371, {90, 161, 120}},
        {"a long name keeps the most", {90, 700, 120, 120}, 500, {}},
        {"the signers panel at its default", {90, 161, 120, 120, 200}, 300, {}},
        {"the panel is filled to the pixel", {90, 700, 120}, 301, {}},
        {"nothing below the floor", {90, 700, 120}, 50, {40, 40, 40}},
        {"a column narrower than the floor keeps its width", {20, 700, 120}, 50, {20, 40, 40}},
        {"hidden columns stay hidden", {0, 300, 120}, 200, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> out = ColumnsToWidth::fitted(c.wanted, c.room, kFloor);
        ASSERT_EQ(out.size(), c.wanted.size());
        if (!c.expected.empty())
            EXPECT_EQ(out, c.expected);
        // This is the least total that the floor rule allows, the sum of min(wanted, floor). For
        // example, {20, 700, 120} gives 20 + 40 + 40 = 100, so a room of 50 is below it and the
        // sum check is skipped.
        const int floors = std::accumulate(c.wanted.begin(), c.wanted.end(), 0,
                                           [](int sum, int w) { return sum + std::min(w, kFloor); });
        // If the room covers the floors, the total must be the room, capped at the wanted sum. For
        // example, {90, 161, 120} with room 400 totals 371.
        if (c.room >= floors)
            EXPECT_EQ(std::accumulate(out.begin(), out.end(), 0),
                      std::min(c.room, std::accumulate(c.wanted.begin(), c.wanted.end(), 0)));
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_LE(out[i], c.wanted[i]) << i;
            EXPECT_GE(out[i], std::min(c.wanted[i], kFloor)) << i;
            // Columns with equal wanted widths are not compared, so two hidden columns of 0, or
            // two of 120, may end in either order.
            for (size_t j = 0; j < out.size(); ++j)
                if (c.wanted[i] > c.wanted[j])
                    EXPECT_GE(out[i], out[j]) << i << " wider than " << j;
        }
    }
}
