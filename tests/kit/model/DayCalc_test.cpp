/*
 * Pins DayCalc's calendar arithmetic: period boundaries, day keys, day lists and counts,
 * clock-time steps and formatting. Inputs are built either from UTC fields or from wall-clock
 * fields in the calc's own zone; the expected instants for Santiago and Havana are in UTC, so they
 * do not depend on the zone rules being tested. Ends of periods are inclusive, one millisecond
 * before the next start. Input outside the calendar or the 64-bit range must give a defined
 * fallback.
 */
#include "kit/model/DayCalc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace horavo {
namespace {

DayCalc calcIn(const char* zone) {
    auto found = TimeZone::named(zone);
    // This check does not stop the test, so the next line falls back to UTC instead of reading an
    // empty optional when the zone is unknown.
    EXPECT_TRUE(found.has_value()) << zone;
    return DayCalc(found.value_or(TimeZone::utc()));
}

Date utc(int64_t y, int64_t mo, int64_t d, int64_t h = 0, int64_t mi = 0, int64_t s = 0, int64_t ms = 0) {
    // An instant the calendar cannot represent makes value() throw, so a mistyped test date fails
    // loudly instead of becoming a wrong expectation.
    return Calendar(TimeZone::utc())
        .date({.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s, .millisecond = ms})
        .value();
}

// A wall-clock time in the calc's zone.
Date local(const DayCalc& calc, int64_t y, int64_t mo, int64_t d, int64_t h = 0, int64_t mi = 0) {
    return calc.calendar.date({.year = y, .month = mo, .day = d, .hour = h, .minute = mi}).value();
}

// Turns the start of the following period into the inclusive end of the current one.
Date lastMs(Date next) { return Date::fromMs(next.ms() - 1); }

TEST(DayCalc, ConstructionAndReplaceableCalendar) {
    DayCalc calc = calcIn("Europe/Prague");
    EXPECT_EQ(calc.calendar.timeZone().identifier(), "Europe/Prague");
    EXPECT_EQ(calc.calendar.firstWeekday(), 2);
    EXPECT_EQ(calc.calendar.minimumDaysInFirstWeek(), 4);
    EXPECT_EQ(calc.calendar.localeIdentifier(), "en_US_POSIX");
    DayCalc copy = calc;
    // Replacing the calendar in a copy must leave the source alone. The instant 23:30 UTC on 5
    // March is already 00:30 on 6 March in Prague, so the two calcs give different keys for it.
    copy.calendar = Calendar(TimeZone::utc());
    EXPECT_EQ(calc.calendar.timeZone().identifier(), "Europe/Prague");
    EXPECT_EQ(copy.dayKey(utc(2024, 3, 5, 23, 30)), "2024-03-05");
    EXPECT_EQ(calc.dayKey(utc(2024, 3, 5, 23, 30)), "2024-03-06");
    EXPECT_FALSE(DayCalc::current().calendar.timeZone().identifier().empty());
}

TEST(DayCalc, PeriodBoundaries) {
    const DayCalc calc = calcIn("Europe/Prague");
    const Date wed = local(calc, 2024, 5, 15, 13, 45);
    struct Case {
        const char* name;
        Date got, expected;
    };
    // Weeks run from Monday to Sunday, so Sunday 19 May still belongs to the week of 13 May. Where
    // no next period exists, the fallbacks differ from a normal end: endOfYear gives the
    // millisecond before the date passed in, and endOfDay on the last day gives the millisecond
    // before that day's own start. A start function returns an out-of-range date unchanged.
    const Case cases[] = {
        {"startOfDay", calc.startOfDay(wed), local(calc, 2024, 5, 15)},
        {"endOfDay", calc.endOfDay(wed), lastMs(local(calc, 2024, 5, 16))},
        {"startOfWeek", calc.startOfWeek(wed), local(calc, 2024, 5, 13)},
        {"startOfWeek of a Sunday", calc.startOfWeek(local(calc, 2024, 5, 19, 23)), local(calc, 2024, 5, 13)},
        {"startOfWeek of Monday 00:00", calc.startOfWeek(local(calc, 2024, 5, 13)), local(calc, 2024, 5, 13)},
        {"endOfWeek", calc.endOfWeek(wed), lastMs(local(calc, 2024, 5, 20))},
        {"startOfMonth", calc.startOfMonth(wed), local(calc, 2024, 5, 1)},
        {"endOfMonth", calc.endOfMonth(wed), lastMs(local(calc, 2024, 6, 1))},
        {"endOfMonth February", calc.endOfMonth(local(calc, 2024, 2, 10)), lastMs(local(calc, 2024, 3, 1))},
        {"startOfQuarter", calc.startOfQuarter(wed), local(calc, 2024, 4, 1)},
        {"startOfQuarter of 31 December", calc.startOfQuarter(local(calc, 2024, 12, 31, 23)),
         local(calc, 2024, 10, 1)},
        {"endOfQuarter", calc.endOfQuarter(wed), lastMs(local(calc, 2024, 7, 1))},
        {"startOfYear", calc.startOfYear(wed), local(calc, 2024, 1, 1)},
        {"endOfYear", calc.endOfYear(wed), lastMs(local(calc, 2025, 1, 1))},
        // Steps outside the calendar fall back as documented.
        {"endOfYear at the calendar's end", calc.endOfYear(utc(32767, 6, 1)), lastMs(utc(32767, 6, 1))},
        {"startOfMonth outside the calendar", calc.startOfMonth(Date{1e300}), Date{1e300}},
        {"startOfQuarter outside the calendar", calc.startOfQuarter(Date{1e300}), Date{1e300}},
        {"startOfYear outside the calendar", calc.startOfYear(Date{1e300}), Date{1e300}},
        {"endOfDay far before the calendar", calc.endOfDay(Date{-1e300}), Date::fromMs(INT64_MIN)},
        {"endOfDay at the calendar's end", calc.endOfDay(utc(32767, 12, 31, 12)),
         lastMs(calc.startOfDay(utc(32767, 12, 31, 12)))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    // The index counts from Monday as 0 to Sunday as 6.
    EXPECT_EQ(calc.weekdayIndex(local(calc, 2024, 5, 19)), 6);
    EXPECT_EQ(calc.weekdayIndex(local(calc, 2024, 5, 13)), 0);
    EXPECT_EQ(calc.hour(wed), 13);
    EXPECT_EQ(calc.minute(wed), 45);
}

TEST(DayCalc, DayKeysBothWays) {
    const DayCalc calc = calcIn("Europe/Prague");
    EXPECT_EQ(calc.dayKey(local(calc, 2024, 3, 5)), "2024-03-05");
    EXPECT_EQ(calc.dayKey(local(calc, 2024, 3, 5, 23, 59)), "2024-03-05");
    EXPECT_EQ(calc.dayKey(utc(2024, 3, 5, 23, 30)), "2024-03-06");  // Prague's date, not UTC's
    EXPECT_EQ(calc.dayKey(utc(987, 1, 2)), "0987-01-02");
    // A date outside the calendar has no fields to print, and the key becomes all zeros instead of
    // an error.
    EXPECT_EQ(calc.dayKey(Date{1e300}), "0000-00-00");

    // This value still parses as a 64-bit integer, so it tests overflow in the calendar step,
    // whereas the twenty-digit year already fails to parse.
    constexpr auto kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        std::string key;
        std::optional<Date> expected;
    };
    // The key is split at "-", pieces that are not whole integers are dropped, and exactly three
    // numbers must remain. So "2024-x-03-05" is accepted, while "2024-03-05x" loses its last
    // piece, keeps two numbers and gives nothing. Months and days past their range roll over: 30
    // February 2024 becomes 1 March, and month 13 becomes January 2025.
    const Case cases[] = {
        {"2024-03-05", local(calc, 2024, 3, 5)},
        {"2024-3-5", local(calc, 2024, 3, 5)},
        {"--2024--03-05-", local(calc, 2024, 3, 5)},
        {"+2024-+03-05", local(calc, 2024, 3, 5)},
        {"2024-x-03-05", local(calc, 2024, 3, 5)},
        {"2024-02-30", local(calc, 2024, 3, 1)},
        {"2024-13-01", local(calc, 2025, 1, 1)},
        {"2024-03", std::nullopt},
        {"2024-03-05-01", std::nullopt},
        {"", std::nullopt},
        {"2024- 3-05", std::nullopt},
        {"2024-+-03-05", local(calc, 2024, 3, 5)},
        {"2024-03-05x", std::nullopt},
        {"99999999999999999999-01-01", std::nullopt},
        {std::to_string(kMax) + "-01-01", std::nullopt},
        {"2024-" + std::to_string(kMax) + "-01", std::nullopt},
        {"2024-01-" + std::to_string(kMax), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(calc.dateFromKey(c.key), c.expected) << c.key;
}

TEST(DayCalc, DayListsCountsAndSteps) {
    const DayCalc calc = calcIn("Europe/Prague");
    // Both ends are cut to their day and included, so two times on one day give a single entry.
    EXPECT_EQ(calc.days(local(calc, 2024, 3, 5, 8), local(calc, 2024, 3, 5, 20)),
              std::vector<Date>{local(calc, 2024, 3, 5)});
    EXPECT_TRUE(calc.days(local(calc, 2024, 3, 5, 8), local(calc, 2024, 3, 4, 23)).empty());
    // The span crosses the 23-hour day of 31 March, and each entry must still be a local midnight.
    EXPECT_EQ(calc.days(local(calc, 2024, 3, 30, 23), local(calc, 2024, 4, 1, 1)),
              (std::vector<Date>{local(calc, 2024, 3, 30), local(calc, 2024, 3, 31), local(calc, 2024, 4, 1)}));
    // The list ends at the calendar's last day instead of repeating it.
    EXPECT_EQ(calc.days(utc(32767, 12, 30, 12), Date{1e300}).size(), 2u);

    // Calendar dates are counted, not elapsed hours: 23:00 to 01:00 is two hours but one day.
    EXPECT_EQ(calc.daysBetween(local(calc, 2024, 3, 5, 23), local(calc, 2024, 3, 6, 1)), 1);
    EXPECT_EQ(calc.daysBetween(local(calc, 2024, 3, 6, 1), local(calc, 2024, 3, 5, 23)), -1);
    // The clock change makes this span 743 hours, one short of 31 full days, so dividing by 24
    // hours and truncating would give 30.
    EXPECT_EQ(calc.daysBetween(local(calc, 2024, 3, 1), local(calc, 2024, 4, 1)), 31);
    EXPECT_EQ(calc.daysBetween(Date{1e300}, local(calc, 2024, 4, 1)), 0);
    EXPECT_TRUE(calc.isSameDay(local(calc, 2024, 3, 5), local(calc, 2024, 3, 5, 23, 59)));

    const Date d = local(calc, 2024, 1, 31, 9);
    // February has no 31st, so the day is clamped to the 29th and does not roll into March.
    EXPECT_EQ(calc.addMonths(d, 1), local(calc, 2024, 2, 29, 9));
    // The result falls in summer time and still reads 09:00, because days are added on the wall
    // clock.
    EXPECT_EQ(calc.addDays(d, 60), local(calc, 2024, 3, 31, 9));
    EXPECT_EQ(calc.addHours(d, 24), local(calc, 2024, 2, 1, 9));
    // A step that cannot be represented returns the input unchanged.
    EXPECT_EQ(calc.addDays(d, std::numeric_limits<int64_t>::max()), d);

    struct At {
        int64_t hour, minute, offset;
        Date expected;
    };
    // The offset picks the day, then hours and minutes are counted from it and may run past it: 24
    // hours and 90 minutes from 31 January reach 01:30 on 1 February. An hour or minute that
    // overflows returns the input with its 09:00 intact, but an offset that overflows is ignored
    // and the hour still applies, giving 01:00 on the same day.
    const At ats[] = {
        {9, 30, 0, local(calc, 2024, 1, 31, 9, 30)},
        {23, 0, -1, local(calc, 2024, 1, 30, 23)},
        {0, 0, 1, local(calc, 2024, 2, 1)},
        {24, 90, 0, local(calc, 2024, 2, 1, 1, 30)},
        {-1, 0, 0, local(calc, 2024, 1, 30, 23)},
        {std::numeric_limits<int64_t>::max(), 0, 0, d},
        {0, std::numeric_limits<int64_t>::min(), 0, d},
        {1, 0, std::numeric_limits<int64_t>::max(), local(calc, 2024, 1, 31, 1)},
    };
    for (const auto& a : ats) {
        EXPECT_EQ(calc.dateAt(d, a.hour, a.minute, a.offset), a.expected) << a.hour << ":" << a.minute;
    }
}

TEST(DayCalc, ClockChangesAndZoneData) {
    const DayCalc prague = calcIn("Europe/Prague");
    // 23- and 25-hour days: each end is one millisecond before the next start.
    for (const auto& [day, hours] : {std::pair{31, 23}, std::pair{27, 25}}) {
        // The day number alone tells the two changes apart: 31 is in March, 27 in October.
        const int64_t month = day == 31 ? 3 : 10;
        const Date start = prague.startOfDay(local(prague, 2024, month, day, 12));
        // For March this asks for day 32, which the calendar rolls over to 1 April. Noon is used
        // because it exists on both days, whatever the clocks do at night.
        const Date next = prague.startOfDay(local(prague, 2024, month, day + 1, 12));
        EXPECT_EQ(next.ms() - start.ms(), hours * HOUR_MS);
        EXPECT_EQ(prague.endOfDay(start), lastMs(next));
        EXPECT_EQ(prague.daysBetween(start, next), 1);
        EXPECT_EQ(prague.days(start, next).size(), 2u);
    }
    // The time 02:30 does not exist on this day, as clocks jump from 02:00 to 03:00, so the result
    // moves forward by the missing hour.
    EXPECT_EQ(prague.dateAt(local(prague, 2024, 3, 31, 12), 2, 30, 0), utc(2024, 3, 31, 1, 30));  // 03:30 CEST
    EXPECT_EQ(prague.format(prague.dateAt(local(prague, 2024, 3, 30, 12), 2, 30, 1), "HH:mm"), "03:30");

    // Santiago's clocks skip from 00:00 to 01:00 on 3 September 2023.
    const DayCalc santiago = calcIn("America/Santiago");
    // With no midnight on this date, the day starts at 01:00 local time, which is 04:00 UTC.
    const Date sep3 = santiago.startOfDay(utc(2023, 9, 3, 15));
    EXPECT_EQ(sep3, utc(2023, 9, 3, 4));
    EXPECT_EQ(santiago.endOfDay(sep3), utc(2023, 9, 4, 2, 59, 59, 999));
    EXPECT_EQ(santiago.endOfDay(utc(2023, 9, 2, 15)), utc(2023, 9, 3, 3, 59, 59, 999));
    // Each entry must be its own day's start. Stepping 24 hours from 01:00 on 3 September would
    // land on 01:00 the next day, 04:00 UTC, and not on midnight at 03:00 UTC.
    EXPECT_EQ(santiago.days(utc(2023, 9, 2, 15), utc(2023, 9, 4, 15)),
              (std::vector<Date>{utc(2023, 9, 2, 4), utc(2023, 9, 3, 4), utc(2023, 9, 4, 3)}));
    EXPECT_EQ(santiago.daysBetween(utc(2023, 9, 3, 15), utc(2023, 9, 4, 15)), 1);
    EXPECT_EQ(santiago.dateFromKey("2023-09-03"), utc(2023, 9, 3, 4));
    EXPECT_EQ(santiago.dayKey(sep3), "2023-09-03");
    // The week of 3 September starts on Monday 28 August at 00:00, and the
    // week after it on a day start too.
    EXPECT_EQ(santiago.startOfWeek(sep3), utc(2023, 8, 28, 4));
    EXPECT_EQ(santiago.startOfWeek(utc(2023, 9, 5, 15)), utc(2023, 9, 4, 3));
    EXPECT_EQ(santiago.endOfWeek(sep3), utc(2023, 9, 4, 2, 59, 59, 999));

    const DayCalc havana = calcIn("America/Havana");
    // Clocks go back from 01:00 to 00:00 on this date, so midnight happens twice. The day starts
    // at the first one, 04:00 UTC, and lasts 25 hours.
    EXPECT_EQ(havana.startOfDay(utc(2023, 11, 5, 15)), utc(2023, 11, 5, 4));
    EXPECT_EQ(havana.endOfDay(utc(2023, 11, 5, 15)), utc(2023, 11, 6, 4, 59, 59, 999));

    // This needs zone data that knows Mexico City no longer has summer time; older rules would
    // give 07:00.
    EXPECT_EQ(calcIn("America/Mexico_City").format(utc(2024, 7, 1, 12), "HH:mm"), "06:00");
    // With the current offset of five hours this is 23:30 on 1 June, but the former six-hour
    // offset would already make it 2 June.
    EXPECT_EQ(calcIn("Asia/Almaty").dayKey(utc(2024, 6, 1, 18, 30)), "2024-06-01");
    EXPECT_EQ(DayCalc(TimeZone::utc()).addMonths(utc(2024, 1, 31), 1), utc(2024, 2, 29));
}

TEST(DayCalc, FormatsEveryPatternInEnglish) {
    const DayCalc calc = calcIn("Europe/Prague");
    const Date d = local(calc, 2025, 2, 3, 14, 30);  // a Monday
    struct Case {
        const char* pattern;
        const char* text;
    };
    // Names are in English, and the repeat count of a letter sets its form: for February, M gives
    // 2, MM gives 02, MMM gives Feb and MMMM the full name.
    const Case cases[] = {
        {"MMM d, yyyy", "Feb 3, 2025"},
        {"MMM d", "Feb 3"},
        {"MMMM yyyy", "February 2025"},
        {"EEEE, MMM d, yyyy", "Monday, Feb 3, 2025"},
        {"MMMM d, yyyy", "February 3, 2025"},
        {"d.M.yyyy", "3.2.2025"},
        {"EEEE, MMMM d, yyyy", "Monday, February 3, 2025"},
        {"MMM", "Feb"},
        {"MMM d, yyyy HH:mm", "Feb 3, 2025 14:30"},
        {"HH:mm", "14:30"},
        {"yyyy-MM", "2025-02"},
        {"EEE d MMM", "Mon 3 Feb"},
        {"d MMM", "3 Feb"},
        {"d", "3"},
        {"MMM yyyy", "Feb 2025"},
    };
    for (const auto& c : cases) EXPECT_EQ(calc.format(d, c.pattern), c.text) << c.pattern;
}

}  // namespace
}  // namespace horavo
