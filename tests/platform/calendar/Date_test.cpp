#include "platform/calendar/Date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace horavo {
namespace {

// The rule ms() keeps, written with the library's round.
int64_t reference(double seconds) {
    const double value = std::round(seconds * 1000.0);
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

TEST(DateMs, MatchesRoundOnTheHardCases) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double cases[] = {
        0.0, -0.0, 0.0005, -0.0005, 0.0015, -0.0025, 0.00049999999999999999, -0.00049999999999999999,
        // Just below a half after scaling: adding 0.5 first would round these up.
        0.49999999999999994 / 1000.0, -0.49999999999999994 / 1000.0,
        // 2^52 and 2^53 ms: the last doubles with a fraction, and the first without.
        4503599627370.4955, 4503599627370.4965, 9007199254740.993, -9007199254740.993,
        // At and around 2^63 ms.
        9223372036854775.0, 9223372036854775.808, 9223372036854776.0, -9223372036854775.808,
        -9223372036854777.0, 1e300, -1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        1700000000.1235, -62135596800.0005,
    };
    for (double seconds : cases) EXPECT_EQ(Date{seconds}.ms(), reference(seconds)) << seconds;

    // A sweep over halves and their neighbours at many magnitudes.
    for (int64_t ms = 1; ms < INT64_C(1) << 53; ms = ms * 3 + 1) {
        for (double half : {-0.5, 0.5}) {
            const double scaled = static_cast<double>(ms) + half;
            for (double v : {std::nextafter(scaled, -inf), scaled, std::nextafter(scaled, inf)}) {
                EXPECT_EQ(Date{v / 1000.0}.ms(), reference(v / 1000.0)) << v;
                EXPECT_EQ(Date{-v / 1000.0}.ms(), reference(-v / 1000.0)) << -v;
            }
        }
    }
}

TEST(DateMs, FromMsRoundTripsOverTheCalendarRange) {
    for (int64_t ms = INT64_C(-62135596800000); ms <= INT64_C(253402300799999); ms += INT64_C(999999999937)) {
        EXPECT_EQ(Date::fromMs(ms).ms(), ms);
        EXPECT_EQ(Date::fromMs(ms).secondsSince1970, static_cast<double>(ms) / 1000.0);
    }
    EXPECT_EQ(Date::fromMs(std::numeric_limits<int64_t>::max()).ms(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Date::fromMs(std::numeric_limits<int64_t>::min()).ms(), std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace horavo
