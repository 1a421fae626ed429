/*
 * Pins the exact text given for durations in milliseconds or minutes, for elapsed-time labels and
 * for plain numbers. The formatters differ in rounding, in the units they drop and in how they
 * treat negative input, so behaviour checked for one does not carry over to another. Extreme,
 * infinite and NaN inputs must saturate or fall back to a fixed text instead of overflowing.
 */
#include "kit/model/Fmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace horavo {
namespace {

// Units in milliseconds, so that a case such as H + 2 * M reads as a duration.
constexpr int64_t S = 1000;
constexpr int64_t M = 60 * S;
constexpr int64_t H = 60 * M;
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

struct MsCase {
    int64_t ms;
    std::string text;
};

TEST(FmtTest, JsRound) {
    EXPECT_EQ(Fmt::jsRound(2.5), 3.0);
    // Halves go towards positive infinity, unlike std::round, which would give -3 here.
    EXPECT_EQ(Fmt::jsRound(-2.5), -2.0);
    EXPECT_EQ(Fmt::jsRound(-2.6), -3.0);
    EXPECT_EQ(Fmt::jsRound(0.49), 0.0);
    EXPECT_TRUE(std::isnan(Fmt::jsRound(NaN)));
    EXPECT_EQ(Fmt::jsRound(INF), INF);
}

TEST(FmtTest, Clocks) {
    // Negative input is clamped to zero, and hours neither wrap at 24 nor stop at two digits.
    for (const auto& c : {MsCase{0, "00:00:00"}, MsCase{-5, "00:00:00"}, MsCase{H + 2 * M + 3 * S, "01:02:03"},
                          MsCase{100 * H, "100:00:00"}, MsCase{MIN, "00:00:00"},
                          MsCase{MAX, "2562047788015:12:55"}}) {
        EXPECT_EQ(Fmt::duration(c.ms), c.text) << c.ms;
    }
    for (const auto& c : {MsCase{H + 2 * M + 3 * S, "1:02"}, MsCase{24 * H, "24:00"}, MsCase{-H, "0:00"},
                          MsCase{59 * S, "0:00"}}) {
        EXPECT_EQ(Fmt::hoursMinutes(c.ms), c.text) << c.ms;
    }
    // Minutes are not carried into hours, so one hour reads "60:00".
    for (const auto& c : {MsCase{12 * M + 34 * S, "12:34"}, MsCase{H, "60:00"}, MsCase{-1500, "0:00"},
                          MsCase{999, "0:00"}, MsCase{MIN, "0:00"}}) {
        EXPECT_EQ(Fmt::playClock(c.ms), c.text) << c.ms;
    }
}

TEST(FmtTest, DurationWords) {
    // Parts are truncated towards zero and each carries the sign. Without seconds, they still
    // appear when the whole duration is under a minute, so 45 seconds does not read as nothing.
    for (const auto& c : {MsCase{0, "0s"}, MsCase{999, "0s"}, MsCase{45 * S, "45s"}, MsCase{H - 1, "59m"},
                          MsCase{H, "1h"}, MsCase{H + 30 * M, "1h 30m"}, MsCase{-30 * S, "-30s"},
                          MsCase{-90 * S, "-1m"}, MsCase{-(H + 30 * M), "-1h -30m"}}) {
        EXPECT_EQ(Fmt::durationWords(c.ms, false), c.text) << c.ms;
    }
    // With seconds on, a zero minute part is left out but zero seconds stay, as in "1h 0s".
    for (const auto& c : {MsCase{0, "0s"}, MsCase{61 * S, "1m 1s"}, MsCase{H, "1h 0s"}, MsCase{H + 5 * S, "1h 5s"},
                          MsCase{H + 2 * M + 3 * S, "1h 2m 3s"}, MsCase{-90 * S, "-1m -30s"},
                          MsCase{MIN, "-2562047788015h -12m -55s"}}) {
        EXPECT_EQ(Fmt::durationWords(c.ms, true), c.text) << c.ms;
    }
    EXPECT_EQ(Fmt::durationWords(H + 30 * M), "1h 30m");  // without seconds by default
}

TEST(FmtTest, DurationMinutes) {
    const struct {
        double minutes;
        std::string text;
    } cases[] = {
        {0.4, "0m"}, {0.5, "1m"}, {59.5, "1h"}, {61, "1h 1m"}, {125, "2h 5m"}, {-3, "0m"}, {59.49, "59m"},
        {NaN, "0m"}, {-INF, "0m"}, {INF, "153722867280912930h 7m"}, {1e300, "153722867280912930h 7m"},
    };
    // Rounding comes before the split into hours, so 59.5 becomes 60 and then "1h", never "60m".
    // Infinity is capped at the largest 64-bit count of minutes.
    for (const auto& c : cases) EXPECT_EQ(Fmt::durationMinutes(c.minutes), c.text) << c.minutes;
}

TEST(FmtTest, RaceChatAndShortDurations) {
    // Zero and negative input give "0m", yet a single millisecond counts as started and gives
    // "0s".
    for (const auto& c : {MsCase{0, "0m"}, MsCase{-5 * M, "0m"}, MsCase{1, "0s"}, MsCase{M - 1, "59s"},
                          MsCase{M, "1m"}, MsCase{H + M, "1h 1m"}, MsCase{2 * H, "2h"}}) {
        EXPECT_EQ(Fmt::raceDuration(c.ms), c.text) << c.ms;
    }
    // Seconds are cut off without rounding, and negative durations keep their sign.
    for (const auto& c : {MsCase{M - 1, "0m"}, MsCase{H + M - 1, "1h"}, MsCase{H + M, "1h 1m"},
                          MsCase{2 * H + M, "2h 1m"}, MsCase{-2 * M, "-2m"}}) {
        EXPECT_EQ(Fmt::chatDuration(c.ms), c.text) << c.ms;
    }
    // Seconds show only below one hour, and only when they are not zero, apart from a bare "0s".
    for (const auto& c : {MsCase{0, "0s"}, MsCase{-S, "0s"}, MsCase{999, "0s"}, MsCase{61 * S, "1m 1s"},
                          MsCase{2 * M, "2m"}, MsCase{H + 59 * S, "1h"}, MsCase{H + M, "1h 1m"}}) {
        EXPECT_EQ(Fmt::fmtMs(c.ms), c.text) << c.ms;
    }
}

TEST(FmtTest, AgoLabel) {
    const int64_t now = 1'700'000'000'000;
    // The age is rounded to the nearest minute first: 30 seconds becomes one minute, and 59
    // minutes 30 seconds becomes 60, shown as "1 hour ago". Times in the future read "now".
    for (const auto& c : {MsCase{30 * S - 1, "now"}, MsCase{30 * S, "1 min ago"}, MsCase{59 * M + 30 * S, "1 hour ago"},
                          MsCase{61 * M, "1h 1m ago"}, MsCase{90 * M, "1h 30m ago"}, MsCase{120 * M, "2 hours ago"},
                          MsCase{-5 * M, "now"}}) {
        EXPECT_EQ(Fmt::agoLabel(now - c.ms, now), c.text) << c.ms;
    }
    // Differences beyond 64 bits saturate instead of overflowing.
    EXPECT_EQ(Fmt::agoLabel(MIN, MAX), "2562047788015h 13m ago");
    EXPECT_EQ(Fmt::agoLabel(MAX, MIN), "now");
}

TEST(FmtTest, HeatMinutes) {
    const struct {
        double minutes;
        std::string text;
    } cases[] = {
        {0, "0s"}, {-1, "0s"}, {INF, "0s"}, {-INF, "0s"}, {NaN, "0s"},
        {1, "1m 0s"}, {61.25, "1h 1m 15s"}, {60, "1h 0m 0s"}, {0.5, "30s"},
        {0.004, "0.24s"}, {0.0083, "0.5s"}, {0.005, "0.3s"}, {0.0002, "0.012s"}, {0.000001, "0.0001s"}, {0.0000001, "0s"},
        {1e300, "2562047788015215h 30m 7s"},
    };
    // Minutes are converted to seconds, so 61.25 is 3675 seconds, or 1h 1m 15s. Below one second a
    // decimal is shown. Infinity gives "0s", but a huge finite value is capped at the largest
    // 64-bit count of seconds.
    for (const auto& c : cases) EXPECT_EQ(Fmt::heatMinutes(c.minutes), c.text) << c.minutes;
}

TEST(FmtTest, TrimNumber) {
    const struct {
        double x;
        std::string text;
    } cases[] = {
        {3.0, "3"}, {0.25, "0.25"}, {0.1 + 0.2, "0.30000000000000004"}, {0.00001, "0"},
        // Integers keep their zeros; only zeros after a decimal point go.
        {10.0, "10"}, {100.0, "100"}, {-20.0, "-20"}, {0.0005, "0.0005"}, {0.00015, "0.00015"}, {0.00005, "0.0001"},
        {-0.00001, "0"}, {-0.5, "-0.5"}, {1234.5, "1234.5"},
        {NaN, "0"}, {INF, "9223372036854775807"}, {-INF, "-9223372036854775808"},
        {1e300, "9223372036854775807"},
    };
    // Tiny values are rounded to four decimals, so 0.00005 gives "0.0001" and -0.00001 gives "0"
    // without a minus sign, while 0.00015 prints in full. Infinities take the 64-bit limits, and
    // NaN becomes "0".
    for (const auto& c : cases) EXPECT_EQ(Fmt::trimNumber(c.x), c.text) << c.x;
}

}  // namespace
}  // namespace horavo
