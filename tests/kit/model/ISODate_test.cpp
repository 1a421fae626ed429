/*
 * Exercises the conversion between ISO 8601 texts and instants, and the calendar arithmetic in
 * days that goes with it. Parsing is strict about the date, hour and minute but lenient after
 * them, while writing gives one 24-character UTC form for years 1 to 9999. Instants are held as
 * seconds in a double, so the tests also pin rounding, the summing of fractions and a round trip
 * to the millisecond.
 */
#include "kit/model/ISODate.h"

#include <gtest/gtest.h>

#include <random>

namespace horavo {
namespace {

// Epoch seconds of 2024-03-05T00:00:00Z.
constexpr double MARCH_5 = 1709596800.0;

// A rejected text becomes "none", so a failing case prints as a readable difference and no empty
// optional is dereferenced.
std::string roundTrip(std::string_view text) {
    auto date = ISODate::parse(text);
    return date ? ISODate::string(*date) : "none";
}

TEST(ISODateParse, AcceptedFormsGiveTheirInstant) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // A text without an offset is read as UTC. An offset is subtracted: 10:20 at +0530 gives
    // 04:50. Incomplete parts are ignored, so ":3" adds no seconds and "+05:3" counts as +05.
    // Values out of range carry over: day 32 of January is 1 February, and month 0 is December of
    // the year before.
    const Case cases[] = {
        {"2024-03-05", "2024-03-05T00:00:00.000Z"},
        {"2024-03-05T10:20:30Z", "2024-03-05T10:20:30.000Z"},
        {"2024-03-05T10:20:30", "2024-03-05T10:20:30.000Z"},
        {"2024-03-05 10:20:30", "2024-03-05T10:20:30.000Z"},
        {"2024-03-05T10:20", "2024-03-05T10:20:00.000Z"},
        {"2024-03-05T10:20Z", "2024-03-05T10:20:00.000Z"},
        // Offsets.
        {"2024-03-05T10:20:30.5+02:00", "2024-03-05T08:20:30.500Z"},
        {"2024-03-05T10:20+0530", "2024-03-05T04:50:00.000Z"},
        {"2024-03-05T10:20:30+05", "2024-03-05T05:20:30.000Z"},
        {"2024-03-05T10:20:30+05:3", "2024-03-05T05:20:30.000Z"},
        {"2024-03-05T10:20:30-01:30", "2024-03-05T11:50:30.000Z"},
        // Lenient past the minutes.
        {"2024-03-05T10:20:3", "2024-03-05T10:20:00.000Z"},
        {"2024-03-05T10:20.5Z", "2024-03-05T10:20:00.500Z"},
        {"2024-03-05T10:20:30.", "2024-03-05T10:20:30.000Z"},
        {"2024-03-05T10:20:30.25", "2024-03-05T10:20:30.250Z"},
        {"2024-03-05T10:20:30.Z", "2024-03-05T10:20:30.000Z"},
        {"2024-03-05T10:20:30Zjunk", "2024-03-05T10:20:30.000Z"},
        {"2024-03-05T10:20:30+01:00junk", "2024-03-05T09:20:30.000Z"},
        {"2024-03-05T10:20:30Q", "2024-03-05T10:20:30.000Z"},
        // No range checks.
        {"2024-01-32", "2024-02-01T00:00:00.000Z"},
        {"2024-03-05T24:00", "2024-03-06T00:00:00.000Z"},
        {"2024-13-01", "2025-01-01T00:00:00.000Z"},
        {"2024-00-10", "2023-12-10T00:00:00.000Z"},
        // The ends of the four-digit years.
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z"},
        {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
        {"0000-03-01", "0000-03-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(roundTrip(c.text), c.expected) << c.text;
}

TEST(ISODateParse, RejectedTextsGiveNone) {
    // Every date part needs its full width and its dashes, and a time needs both hour and minute
    // with a colon. Once an offset sign is there, two digits of hours must follow, though other
    // trailing text is ignored.
    for (const char* text : {"", "2024-3-5", "2024/03/05", "2024-03-05T10", "2024-03-05T1020", "2024-03-05X10:20",
                             " 2024-03-05", "2024-03-0", "20240305", "2024-03-05T10:2", "2024-03-05T10-20",
                             "2024-03-05T10:20:30+", "2024-03-05T10:20:30-1", "2024-03-05T10:20+x1",
                             "+024-03-05", "2024-03-05T"})
        EXPECT_FALSE(ISODate::parse(text).has_value()) << '"' << text << '"';
}

TEST(ISODateParse, FractionsAreSummedInDoublePrecision) {
    EXPECT_EQ(ISODate::parse("2024-03-05")->secondsSince1970, MARCH_5);
    EXPECT_EQ(ISODate::parse("2024-03-05T00:00:00.5Z")->secondsSince1970, MARCH_5 + 0.5);

    // Nine digits: every one contributes, added last to the whole seconds.
    double fraction = 0, weight = 0.1;
    // Repeats the additions digit by digit in the order the parser must use; each step rounds, so
    // another order could change the last bit and fail the exact comparison.
    for (int digit : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        fraction += digit * weight;
        weight /= 10;
    }
    // 10:20:30 is 36000 + 1200 + 30 = 37230 seconds into the day.
    const double expected = (MARCH_5 + 37230.0) + fraction;
    EXPECT_EQ(ISODate::parse("2024-03-05T10:20:30.123456789Z")->secondsSince1970, expected);
    // Shows that the digits after the third change the double, so a parser that cut them off would
    // be caught.
    EXPECT_NE(expected, (MARCH_5 + 37230.0) + 0.123);
}

TEST(ISODateString, FixedUTCFormWithMilliseconds) {
    EXPECT_EQ(ISODate::string(int64_t{0}), "1970-01-01T00:00:00.000Z");
    // Times before 1970 round down to the earlier second: -1 ms is second -1 plus 999 ms, not
    // second 0 with a negative remainder.
    EXPECT_EQ(ISODate::string(int64_t{-1}), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(ISODate::string(int64_t{-1000}), "1969-12-31T23:59:59.000Z");
    EXPECT_EQ(ISODate::string(int64_t{86400000}), "1970-01-02T00:00:00.000Z");
    EXPECT_EQ(ISODate::string(int64_t{1709634030123}), "2024-03-05T10:20:30.123Z");
    // This and the next value are the first and last milliseconds that fit the four-digit form.
    EXPECT_EQ(ISODate::string(int64_t{-62135596800000}), "0001-01-01T00:00:00.000Z");
    EXPECT_EQ(ISODate::string(int64_t{253402300799999}), "9999-12-31T23:59:59.999Z");
    // Halves of a millisecond round away from zero.
    EXPECT_EQ(ISODate::string(Date{0.0005}), "1970-01-01T00:00:00.001Z");
    // -0.5 ms becomes -1 ms, which reads as .999 of the second before.
    EXPECT_EQ(ISODate::string(Date{-0.0005}), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(ISODate::string(Date{MARCH_5 + 0.0004}), "2024-03-05T00:00:00.000Z");
    EXPECT_EQ(ISODate::string(int64_t{0}).size(), 24u);
}

TEST(ISODateString, OutOfRangeInstantsDoNotStopTheProcess) {
    // The last two values lie one millisecond outside the four-digit years. Only a non-empty text
    // is required here; its content is left open.
    for (int64_t ms : {INT64_MAX, INT64_MIN, int64_t{-62135596800001}, int64_t{253402300800000}})
        EXPECT_FALSE(ISODate::string(ms).empty());
    EXPECT_FALSE(ISODate::string(Date{1e300}).empty());
    EXPECT_FALSE(ISODate::string(Date{-1e300}).empty());
    EXPECT_FALSE(ISODate::string(Date{std::nan("")}).empty());
}

TEST(ISODateString, MillisecondsRoundTripFromYear1To9999) {
    // The constant seed gives the same instants on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int64_t> instants(-62135596800000, 253402300799999);
    for (int i = 0; i < 20000; ++i) {
        const int64_t ms = instants(random);
        const std::string text = ISODate::string(ms);
        ASSERT_EQ(text.size(), 24u) << ms;
        // Near year 9999 neighbouring doubles are about 0.00003 s apart, so rounding still
        // recovers the exact millisecond.
        ASSERT_EQ(ISODate::parse(text)->ms(), ms) << text;
    }
}

TEST(ISODateCivil, DaysAndDatesAreInverse) {
    EXPECT_EQ(ISODate::daysFromCivil(1970, 1, 1), 0);
    EXPECT_EQ(ISODate::daysFromCivil(2000, 3, 1), 11017);
    EXPECT_EQ(ISODate::daysFromCivil(1969, 12, 31), -1);
    // A leap year has 29 February directly before 1 March; in the common year on the next line it
    // is the 28th.
    EXPECT_EQ(ISODate::daysFromCivil(2024, 2, 29) + 1, ISODate::daysFromCivil(2024, 3, 1));
    EXPECT_EQ(ISODate::daysFromCivil(2023, 2, 28) + 1, ISODate::daysFromCivil(2023, 3, 1));
    EXPECT_EQ((ISODate::civilFromDays(-719162)), (ISODate::CivilDate{1, 1, 1}));
    // The range runs from before year 0 to past year 10000, and the step of 97 keeps it to about
    // 39,000 checks.
    for (int64_t z = -800000; z < 3000000; z += 97) {
        const auto c = ISODate::civilFromDays(z);
        ASSERT_EQ(ISODate::daysFromCivil(c.year, c.month, c.day), z) << z;
    }
    // Far outside any real date: saturates, never overflows.
    (void)ISODate::daysFromCivil(INT64_MAX, INT64_MAX, INT64_MAX);
    (void)ISODate::daysFromCivil(INT64_MIN, INT64_MIN, INT64_MIN);
    (void)ISODate::civilFromDays(INT64_MAX);
    (void)ISODate::civilFromDays(INT64_MIN);
}

}  // namespace
}  // namespace horavo
