/*
 * Checks the sizes of the widget's parts and how the large layout divides a given height between
 * the heat grid, team rows and task rows. The division is tested as a table, with limits and
 * non-finite heights included.
 */
#include "kit/widgetdata/WidgetLayout.h"

#include <gtest/gtest.h>

#include <limits>

namespace horavo {
namespace {

using WidgetLayout::Blocks;

TEST(WidgetLayout, DerivedSizes) {
    EXPECT_EQ(WidgetLayout::heroHeight(true), 70);
    EXPECT_EQ(WidgetLayout::heroHeight(false), 56);
    EXPECT_EQ(WidgetLayout::heatHeight(), 122);
    // Seven cells and the six gaps between them, plus 13 and 17 fixed points: 70 + 13 + 12 + 17 =
    // 112.
    EXPECT_EQ(WidgetLayout::heatHeight(10, 2), 7 * 10 + 13 + 6 * 2 + 17);
    EXPECT_FALSE((Blocks{true, 0, 3}.team()));
    EXPECT_TRUE((Blocks{false, 1, 3}.team()));
}

TEST(WidgetLayout, LargeBlocksShareTheHeight) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double height;
        bool running;
        bool hasHeat;
        int64_t members;
        int64_t tasks;
        // In order: whether heat is shown, the team rows and the task rows.
        Blocks expected;
    };
    // Three task rows are the floor even at height 100, where NaN and negative infinity also end
    // up. Team rows stop at 4 and task rows at 8, however much room there is.
    const Case cases[] = {
        {400, true, true, 5, 10, {true, 1, 3}},
        {600, false, false, 2, 5, {false, 2, 5}},
        {700, false, true, 6, 30, {true, 4, 8}},
        // 64 points left: a team row needs 39 + 26, so two more task rows instead.
        {243, false, false, 1, 10, {false, 0, 5}},
        {100, false, false, 3, 10, {false, 0, 3}},
        {2000, false, false, 0, 0, {false, 0, 3}},     // no members, no tasks: still 3 rows
        {2000, false, false, 0, 100, {false, 0, 8}},   // never above 8
        {2000, true, false, 10, 100, {false, 4, 8}},   // hasHeat false never gives heat
        {nan, true, true, 5, 10, {false, 0, 3}},
        {inf, false, true, 5, 10, {true, 4, 8}},
        {-inf, false, true, 5, 10, {false, 0, 3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WidgetLayout::largeBlocks(c.height, c.running, c.hasHeat, c.members, c.tasks), c.expected)
            << c.height << " " << c.running << " " << c.hasHeat << " " << c.members << " " << c.tasks;
    }
}

}  // namespace
}  // namespace horavo
