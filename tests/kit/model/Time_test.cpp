/*
 * Checks the conversion between seconds and whole milliseconds and the interval arithmetic built
 * on it.
 */
#include "kit/model/Time.h"

#include <gtest/gtest.h>

#include <limits>

namespace horavo {
namespace {

// 1.2345 s is 1234.5 ms and becomes 1235; its negative becomes -1235.
TEST(DateMs, RoundsHalvesAwayFromZero) {
    struct Case { double seconds; int64_t ms; };
    const Case cases[] = {
        {0.0, 0},       {0.0005, 1},     {-0.0005, -1},    {1.2345, 1235},
        {-1.2345, -1235}, {1.2344, 1234}, {1700000000.123, 1700000000123},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Date{c.seconds}.ms(), c.ms) << c.seconds;
    }
}

TEST(DateMs, RoundTripsAndSaturates) {
    // Year 1 and year 9999 instants survive the trip through seconds.
    for (int64_t ms : {INT64_C(-62135596800000), INT64_C(253402300799999), INT64_C(-1), INT64_C(1)}) {
        EXPECT_EQ(Date::fromMs(ms).ms(), ms);
    }
    // Values outside the 64-bit range stop at its limits, and NaN becomes 0.
    EXPECT_EQ(Date{1e300}.ms(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Date{-1e300}.ms(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(Date{std::numeric_limits<double>::quiet_NaN()}.ms(), 0);
}

TEST(Intervals, OverlapClampAndSnap) {
    // Intervals that only touch share nothing, and a reversed interval counts as empty.
    EXPECT_EQ(overlapMs(0, 10, 10, 20), 0);
    EXPECT_EQ(overlapMs(0, 10, 5, 20), 5);
    EXPECT_EQ(overlapMs(10, 0, 0, 20), 0);
    EXPECT_EQ(liveOverlapMs(5, 15, 0, 10), 5);

    EXPECT_EQ(clampMs(5, 10, 20), 10);
    EXPECT_EQ(clampMs(25, 10, 20), 20);
    // When the bounds are reversed, the upper one wins.
    EXPECT_EQ(clampMs(5, 30, 20), 20);

    // Half a minute rounds upwards on both sides of zero: 90000 goes to 120000, but -90000 to
    // -60000.
    struct Case { int64_t in, out; };
    const Case snaps[] = {
        {89999, 60000}, {90000, 120000}, {30000, 60000}, {-30000, 0}, {-90000, -60000}, {29999, 0},
    };
    for (const auto& c : snaps) EXPECT_EQ(snapMinute(c.in), c.out) << c.in;
}

// The range ends at 12:59:59.999 and that millisecond counts, so noon to the range end is a full
// hour, not one millisecond less.
TEST(Intervals, LiveRangeIncludesTheEndMillisecond) {
    const int64_t noon = 12 * HOUR_MS;
    const Date rangeStart = Date::fromMs(0);
    const Date rangeEnd = Date::fromMs(13 * HOUR_MS - 1);  // 12:59:59.999
    EXPECT_EQ(liveRangeMs(noon, 14 * HOUR_MS, rangeStart, rangeEnd), HOUR_MS);
    EXPECT_EQ(liveRangeMs(noon, 14 * HOUR_MS, Date::fromMs(14 * HOUR_MS), Date::fromMs(20 * HOUR_MS)), 0);
    EXPECT_EQ(liveRangeMs(13 * HOUR_MS, 14 * HOUR_MS, rangeStart, rangeEnd), 0);
}

}  // namespace
}  // namespace horavo
