/*
 * Pins how minutes worked turn into a heat level from 0 to 4 and its colour, using fixed
 * thresholds and, given enough working days, percentiles of those days. The other tests cover the
 * two helpers behind such percentiles: picking a value from a sorted list, and building that list
 * from rows of minutes.
 */
#include "kit/model/HeatScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace horavo {
namespace {

TEST(HeatScale, Levels) {
    const std::vector<double> none;
    const std::vector<double> eight{60, 120, 180, 240, 300, 360, 420, 500};
    const std::vector<double> seven{60, 120, 180, 240, 300, 360, 420};
    // Ten days are enough for percentiles, but theirs are all 0; used as thresholds they would
    // lift 10 minutes to the top level.
    const std::vector<double> zeros(10, 0.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double minutes;
        const std::vector<double>& working;
        int level;
    };
    // A percentile above the fixed threshold does not lower a level: 490 is under p90 = 500 but
    // still gets 4, as 480 does with no days. Zero and negative minutes give 0, while NaN lands on
    // 1.
    const Case cases[] = {
        {0, none, 0},      {0, eight, 0},    {-5, eight, 0},   {600, none, 4},  {200, none, 2},
        {10, none, 1},     {480, none, 4},   {479.9, none, 3}, {330, none, 3},  {180, none, 2},
        {179, none, 1},
        // Eight working days: p75 = 360, p90 = 500.
        {360, eight, 3},   {500, eight, 4},  {200, eight, 2},  {490, eight, 4}, {359, eight, 3},
        {100, eight, 1},
        // Seven: the fixed thresholds alone.
        {360, seven, 3},   {420, seven, 3},  {100, seven, 1},
        // Percentiles of zero are not thresholds.
        {10, zeros, 1},    {nan, eight, 1},
        {std::numeric_limits<double>::infinity(), eight, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HeatScale::level(c.minutes, c.working), c.level) << c.minutes << " with " << c.working.size();
        EXPECT_EQ(HeatScale::color(c.minutes, c.working), HeatScale::colors[static_cast<std::size_t>(c.level)]);
    }
}

TEST(HeatScale, Percentile) {
    const std::vector<double> eight{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(HeatScale::percentile({}, 0.5), 0);
    EXPECT_EQ(HeatScale::percentile(eight, 0.75), 6);  // index 5
    EXPECT_EQ(HeatScale::percentile(eight, 0.9), 8);   // 7.2 rounds up to 8: index 7
    // A fraction of 0 would point before the first value, so the index is clamped at both ends,
    // and NaN counts as 0.
    EXPECT_EQ(HeatScale::percentile(eight, 0), 1);
    EXPECT_EQ(HeatScale::percentile(eight, 5), 8);
    EXPECT_EQ(HeatScale::percentile(eight, -1), 1);
    EXPECT_EQ(HeatScale::percentile(eight, std::numeric_limits<double>::quiet_NaN()), 1);
}

TEST(HeatScale, WorkingDayMinutes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values are taken one by one, not summed per row: {15, -5} gives 15, not 10. Zero, negative
    // and NaN minutes drop out, and the rest comes back in ascending order, as the percentile
    // needs.
    EXPECT_EQ(HeatScale::workingDayMinutes({{0, 30}, {}, {15, -5}}), (std::vector<double>{15, 30}));
    EXPECT_EQ(HeatScale::workingDayMinutes({{nan, 3, 1}, {2, -0.0}}), (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(HeatScale::workingDayMinutes({}).empty());
}

}  // namespace
}  // namespace horavo
