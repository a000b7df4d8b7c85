#include "desk/ColumnsToWidth.h"

#include <gtest/gtest.h>

using nirt::desk::ColumnsToWidth;

TEST(ColumnsToWidthTest, WiderColumnsAreCutFirstAndNoneBelowItsFloor)
{
    const struct {
        const char* name;
        std::vector<int> wanted;
        int room;
        std::vector<int> expected;
    } cases[] = {
        {"room enough", {90, 161, 120}, 400, {90, 161, 120}},
        {"exactly", {90, 161, 120}, 371, {90, 161, 120}},
        {"a long name gives up room first", {90, 700, 120, 120}, 500, {90, 170, 120, 120}},
        {"then the dates with it, to one width", {90, 700, 120, 120}, 360, {90, 90, 90, 90}},
        {"the panel is filled to the pixel", {90, 700, 120}, 301, {90, 106, 105}},
        {"nothing below the floor", {90, 700, 120}, 50, {40, 40, 40}},
        {"a column narrower than the floor keeps its width", {20, 700, 120}, 50, {20, 40, 40}},
        {"hidden columns stay hidden", {0, 300, 120}, 200, {0, 100, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ColumnsToWidth::fitted(c.wanted, c.room, 40), c.expected);
    }
}
