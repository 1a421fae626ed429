/*
 * Checks zone lookup, calendar arithmetic and date formatting against real zone data, mainly
 * around clock changes, skipped or repeated midnights and the limits of the number range. Expected
 * instants are written in UTC through a small helper, which itself relies on the UTC calendar
 * building dates correctly. Two tests reach outside the code: one changes the TZ environment
 * variable and restores it, the other compiles a second zone database and questions it through a
 * child process. The results depend on the zone database being recent enough to know the rules of
 * the zones used here.
 */
#include "platform/calendar/Calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "platform/calendar/DateFormatter.h"
#include "platform/calendar/TimeZone.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

// Used as a step or a field value that must overflow, to show that the calendar reports failure
// and does not wrap around.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Looks up a zone that the test needs. A missing one is recorded as a failure and replaced by UTC,
// because GoogleTest's fatal ASSERT macros cannot be used in a function that returns a value.
TimeZone zone(const char* name) {
    auto found = TimeZone::named(name);
    EXPECT_TRUE(found.has_value()) << name;
    return found.value_or(TimeZone::utc());
}

// An instant given in UTC.
Date utc(int64_t y, int64_t mo, int64_t d, int64_t h = 0, int64_t mi = 0, int64_t s = 0, int64_t ms = 0) {
    // UTC has no gaps or repeats, so each wall time names exactly one instant. value() throws if
    // the date cannot be built, which stops a test with a mistyped instant.
    return Calendar(TimeZone::utc())
        .date({.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s, .millisecond = ms})
        .value();
}

// Sets TZ for the length of a scope. The environment belongs to the whole process, so nothing else
// may read or change it on another thread meanwhile.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* value) {
        // The old value is copied into a string first, since the pointer from getenv may no longer
        // be valid once setenv has run.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", value, 1);
    }
    ~ScopedTZ() {
        // A variable that was unset before is removed again and not left as an empty string,
        // because the two can mean different things to code reading TZ.
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
    }

private:
    // Empty when TZ was not set at all, which is distinct from a TZ set to an empty text.
    std::optional<std::string> saved_;
};

TEST(TimeZone, NamedZonesAndUnknownOnes) {
    EXPECT_EQ(zone("Europe/Prague").identifier(), "Europe/Prague");
    // Only names inside the database: no paths, dot segments or loader prefixes.
    for (const char* bad : {"", "Nowhere/Land", "../../etc/passwd", "europe/prague", "Europe/Prague\n", "localtime",
                            "/usr/share/zoneinfo/Europe/Prague", "Europe/../Europe/Prague", "./Europe/Prague",
                            "Europe//Prague", "Europe/Prague/", "file:Europe/Prague", "Fixed/UTC+01:00:00",
                            "zone.tab", "tzdata.zi"}) {
        // Lookup is exact: a name in the wrong case or with a trailing newline is refused, not
        // repaired.
        EXPECT_FALSE(TimeZone::named(bad).has_value()) << bad;
    }
    EXPECT_EQ(TimeZone::utc().offsetSeconds(0), 0);
    // The offset is asked for in milliseconds since 1970 and answered in seconds. Almaty moved
    // from +06:00 to +05:00 earlier in 2024, so outdated zone data gives 6 hours here.
    EXPECT_EQ(zone("Asia/Almaty").offsetSeconds(utc(2024, 6, 1).ms()), 5 * 3600);
}

TEST(TimeZone, CurrentReadsTZFirst) {
    {
        // A leading colon is a usual part of TZ values and must not end up in the identifier.
        ScopedTZ tz(":Asia/Almaty");
        EXPECT_EQ(TimeZone::current().identifier(), "Asia/Almaty");
    }
    {
        ScopedTZ tz("America/Santiago");
        EXPECT_EQ(TimeZone::current().identifier(), "America/Santiago");
    }
    {
        // A full path into the zone database is reduced to the zone's name here, although the
        // lookup by name refuses that same path.
        ScopedTZ tz(":/usr/share/zoneinfo/Europe/Prague");
        EXPECT_EQ(TimeZone::current().identifier(), "Europe/Prague");
    }
    {
        // An unknown name falls back to the system's zone (whatever it is).
        ScopedTZ tz("Nowhere/Land");
        // The fallback differs from machine to machine, so the test can only ask for some name,
        // not for a certain one.
        EXPECT_FALSE(TimeZone::current().identifier().empty());
    }
}

// Zone files built by zic's default "slim" output hold few transitions and
// leave the rest to the rule at their end; the full ones end their list in
// 2037. Both must give the same answers, after 2037 too.
TEST(TimeZone, FullAndSlimDatabasesGiveTheSameAnswers) {
    const std::filesystem::path source = "/usr/share/zoneinfo/tzdata.zi";
    std::string zic;
    // Without a break the last path that exists wins; any of them will do.
    for (const char* path : {"/usr/sbin/zic", "/usr/bin/zic", "/sbin/zic"})
        if (std::filesystem::exists(path)) zic = path;
    // Missing tools make this test fail and not skip, so a setup without them is noticed.
    ASSERT_TRUE(std::filesystem::exists(source) && !zic.empty()) << "tzdata and zic are needed";
    test::ScratchDirectory slim;
    {
        // Compiles the rule source into the scratch directory, which then serves as a complete
        // zone database of its own.
        test::ChildProcess build({zic, "-b", "slim", "-d", slim.path().string(), source.string()});
        ASSERT_EQ(build.wait(), 0);
    }
    // Guards the comparison: if the installed files were slim as well, both runs would read the
    // same kind of file and prove nothing about the full one.
    ASSERT_LT(std::filesystem::file_size(slim.path() / "Europe/Prague"),
              std::filesystem::file_size("/usr/share/zoneinfo/Europe/Prague"));

    // Runs the probe in a process of its own for each database and collects its lines as a map
    // from the first word to the rest.
    auto answers = [](const std::string& tzdir) {
        test::ChildProcess probe({CALENDAR_DST_PROBE, tzdir});
        std::map<std::string, std::string> out;
        while (auto line = probe.readLine()) {
            // Splitting at the first blank keeps values such as "14:00 +02:00" whole. A line
            // without a blank gives npos, and npos + 1 is 0, so the line becomes both key and
            // value and the comparison shows it.
            const auto blank = line->find(' ');
            out[line->substr(0, blank)] = line->substr(blank + 1);
        }
        EXPECT_EQ(probe.wait(), 0) << tzdir;
        return out;
    };
    // The day lengths show the size of each change: 23 hours are 1380 minutes, 25 hours are 1500,
    // and Lord Howe's half-hour shift leaves 23.5 hours, or 1410. Comparing whole maps also
    // catches an answer that is missing or unexpected.
    const std::map<std::string, std::string> expected = {
        {"prague-2024-03-31-minutes", "1380"},
        {"prague-2024-10-27-minutes", "1500"},
        {"santiago-2023-09-03-start", std::to_string(utc(2023, 9, 3, 4).ms())},
        {"lord-howe-2024-10-06-minutes", "1410"},
        {"prague-2040-07-01T12Z-hour", "14"},
        {"prague-gap-02:30", "forward"},
        {"prague-repeat-02:30", "first"},
        {"prague-2038-07-01T12Z", "14:00"},
        {"new-york-2040-07-01T16Z", "12:00"},
        {"prague-2024-07-01T12Z-offset", "14:00 +02:00"},
    };
    EXPECT_EQ(answers("-"), expected);
    EXPECT_EQ(answers(slim.path().string()), expected);
}

TEST(Calendar, ComponentsInTheZone) {
    const Calendar prague(zone("Europe/Prague"));
    // Weekdays count from Sunday as 1, as the checks below confirm, so 2 means that weeks start on
    // Monday.
    EXPECT_EQ(prague.firstWeekday(), 2);
    EXPECT_EQ(prague.minimumDaysInFirstWeek(), 4);
    EXPECT_EQ(prague.localeIdentifier(), "en_US_POSIX");

    // 2024-03-05T23:30Z is already Wednesday 6 March in Prague.
    const DateComponents expected{.year = 2024, .month = 3, .day = 6, .hour = 0, .minute = 30, .second = 15,
                                  .millisecond = 250, .weekday = 4};
    EXPECT_EQ(prague.components(utc(2024, 3, 5, 23, 30, 15, 250)), expected);
    EXPECT_EQ(prague.components(utc(2024, 3, 3, 12)).weekday, 1);  // Sunday
    EXPECT_EQ(prague.components(utc(2024, 3, 9, 12)).weekday, 7);  // Saturday
    // Such an instant lies far outside the calendar, so every field stays empty. NaN is different:
    // it converts to 0 ms, which is why the next check sees 1970.
    EXPECT_EQ(prague.components(Date{1e300}), DateComponents{});
    EXPECT_EQ(prague.components(Date{std::numeric_limits<double>::quiet_NaN()}).year, 1970);
}

TEST(Calendar, BuildsDatesWithCarrying) {
    const Calendar cal(TimeZone::utc());
    struct Case {
        DateComponents parts;
        std::optional<Date> expected;
    };
    // Fields out of range carry into the larger ones. Hour 25 with minute -1 is 24 h 59 min, so it
    // lands at 00:59 on the next day. Month -24 is 25 months before January 2024, so December
    // 2021, and day 400 counts 399 days on from its first, to 4 January 2023. A missing month or
    // day counts as 1, and values that overflow or leave the calendar's range give nullopt.
    const Case cases[] = {
        {{.year = 2024, .month = 13, .day = 1}, utc(2025, 1, 1)},
        {{.year = 2024, .month = 0, .day = 1}, utc(2023, 12, 1)},
        {{.year = 2024, .month = 3, .day = 0}, utc(2024, 2, 29)},
        {{.year = 2024, .month = 2, .day = 30}, utc(2024, 3, 1)},
        {{.year = 2024, .month = 1, .day = 1, .hour = 25, .minute = -1}, utc(2024, 1, 2, 0, 59)},
        {{.year = 2024, .month = -24, .day = 400}, utc(2023, 1, 4)},
        {{.year = 2024}, utc(2024, 1, 1)},
        {{.year = 40000, .month = 1, .day = 1}, std::nullopt},
        {{.year = 2024, .month = kMax, .day = 1}, std::nullopt},
        {{.year = 2024, .month = std::numeric_limits<int64_t>::min(), .day = 1}, std::nullopt},
        {{.year = 2024, .month = 1, .day = kMax}, std::nullopt},
        {{.year = 2024, .month = 1, .day = 1, .hour = kMax}, std::nullopt},
        {{.year = 2024, .month = 1, .day = 1, .minute = kMax / 2}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cal.date(c.parts), c.expected) << c.parts.year.value_or(0) << "-" << c.parts.month.value_or(0);
    }
}

TEST(Calendar, GapsMoveForwardAndRepeatsTakeTheFirst) {
    const Calendar prague(zone("Europe/Prague"));
    // 02:30 does not exist on 2024-03-31: it moves forward by the hour to 03:30 CEST.
    EXPECT_EQ(prague.date({.year = 2024, .month = 3, .day = 31, .hour = 2, .minute = 30}), utc(2024, 3, 31, 1, 30));
    // 02:30 happens twice on 2024-10-27: the first one is still CEST.
    EXPECT_EQ(prague.date({.year = 2024, .month = 10, .day = 27, .hour = 2, .minute = 30}), utc(2024, 10, 27, 0, 30));
    // A day whose midnight is skipped starts at the transition.
    const Calendar santiago(zone("America/Santiago"));
    EXPECT_EQ(santiago.startOfDay(utc(2023, 9, 3, 12)), utc(2023, 9, 3, 4));
    // In Havana the clocks went from 01:00 back to 00:00 on this day, so midnight came twice, at
    // 04:00 and 05:00 UTC. The day starts at the first; taking the second would cut off its first
    // hour.
    const Calendar havana(zone("America/Havana"));
    EXPECT_EQ(havana.startOfDay(utc(2023, 11, 5, 12)), utc(2023, 11, 5, 4));
}

TEST(Calendar, AddingKeepsWallTimeForDaysAndElapsedTimeForHours) {
    const Calendar prague(zone("Europe/Prague"));
    const Calendar cal(TimeZone::utc());
    // Over the spring change a day keeps 12:00, an hour is an hour.
    EXPECT_EQ(prague.adding(CalendarUnit::day, 1, utc(2024, 3, 30, 11)), utc(2024, 3, 31, 10));
    // 23:00 UTC is local midnight, and three elapsed hours later the wall clock reads 04:00, since
    // 02:00 to 03:00 was skipped.
    EXPECT_EQ(prague.adding(CalendarUnit::hour, 3, utc(2024, 3, 30, 23)), utc(2024, 3, 31, 2));
    EXPECT_EQ(prague.adding(CalendarUnit::day, -1, utc(2024, 4, 1, 10)), utc(2024, 3, 31, 10));
    // Months and years keep the day where the month has it, else take its last.
    EXPECT_EQ(cal.adding(CalendarUnit::month, 1, utc(2024, 1, 31, 8)), utc(2024, 2, 29, 8));
    // Thirteen months back from March 2024 is February 2023, which has no 31st, so the day becomes
    // the 28th.
    EXPECT_EQ(cal.adding(CalendarUnit::month, -13, utc(2024, 3, 31)), utc(2023, 2, 28));
    EXPECT_EQ(cal.adding(CalendarUnit::year, 1, utc(2024, 2, 29)), utc(2025, 2, 28));
    EXPECT_EQ(cal.adding(CalendarUnit::minute, -90, utc(2024, 1, 1)), utc(2023, 12, 31, 22, 30));
    // Steps that leave the calendar fail.
    EXPECT_EQ(cal.adding(CalendarUnit::day, kMax, utc(2024, 1, 1)), std::nullopt);
    EXPECT_EQ(cal.adding(CalendarUnit::year, kMax / 2, utc(2024, 1, 1)), std::nullopt);
    EXPECT_EQ(cal.adding(CalendarUnit::hour, kMax, utc(2024, 1, 1)), std::nullopt);
    // A start outside the calendar fails even with a small step, so callers have to check the
    // result whatever amount they pass.
    EXPECT_EQ(cal.adding(CalendarUnit::day, 1, Date{1e300}), std::nullopt);
    EXPECT_EQ(cal.adding(CalendarUnit::day, 0, utc(2024, 1, 1, 5)), utc(2024, 1, 1, 5));
}

TEST(Calendar, SameDayAndDayDifferenceGoByLocalDates) {
    const Calendar santiago(zone("America/Santiago"));
    // These instants are only 23 hours apart, as the first day lost an hour. Dividing elapsed time
    // by 24 hours would give 0, while the local dates differ by one.
    EXPECT_EQ(santiago.daysBetween(utc(2023, 9, 3, 4), utc(2023, 9, 4, 3)), 1);
    EXPECT_EQ(santiago.daysBetween(utc(2023, 9, 4, 3), utc(2023, 9, 3, 4)), -1);
    const Calendar prague(zone("Europe/Prague"));
    EXPECT_TRUE(prague.isSameDay(utc(2024, 3, 5, 23, 30), utc(2024, 3, 6, 12)));
    // One minute apart but on two dates: Prague is an hour ahead of UTC in March, so the local
    // times are 23:59 and 00:00.
    EXPECT_FALSE(prague.isSameDay(utc(2024, 3, 5, 22, 59), utc(2024, 3, 5, 23, 0)));
    EXPECT_EQ(prague.daysBetween(Date{1e300}, utc(2024, 1, 1)), std::nullopt);
}

TEST(DateFormatter, FormatsInOurZoneData) {
    // Mexico City has kept -06:00 all year since 2022.
    EXPECT_EQ(DateFormatter("HH:mm", Calendar(zone("America/Mexico_City"))).format(utc(2024, 7, 1, 12)), "06:00");
    EXPECT_EQ(DateFormatter("yyyy-MM-dd HH:mm", Calendar(zone("Asia/Almaty"))).format(utc(2024, 6, 1, 18, 30)),
              "2024-06-01 23:30");
    // The week-based year follows Monday-first weeks with 4 days in week 1.
    EXPECT_EQ(DateFormatter("YYYY-'W'ww", Calendar(TimeZone::utc())).format(utc(2024, 12, 30)), "2025-W01");
    EXPECT_EQ(DateFormatter("EEE, MMM d, h:mm a", Calendar(zone("Europe/Prague")), "en_US")
                  .format(utc(2025, 2, 3, 13, 30)),
              "Mon, Feb 3, 2:30 PM");
    // Gregorian rules apply to early years too. A formatter that switched to the Julian calendar
    // for them would print another day.
    EXPECT_EQ(DateFormatter("yyyy-MM-dd", Calendar(TimeZone::utc())).format(utc(1000, 3, 1)), "1000-03-01");
    // A pattern this long yields an empty string, so a failed format looks to callers like empty
    // output, not like an error.
    EXPECT_EQ(DateFormatter(std::string(5000, 'y'), Calendar(TimeZone::utc())).format(utc(2024, 1, 1)), "");
}

TEST(DateFormatter, AfterTheLastListedTransitionTheRuleHolds) {
    EXPECT_EQ(DateFormatter("HH:mm", Calendar(zone("Europe/Prague"))).format(utc(2038, 7, 1, 12)), "14:00");
    EXPECT_EQ(DateFormatter("HH:mm", Calendar(zone("America/New_York"))).format(utc(2040, 7, 1, 16)), "12:00");
    // The winter half matters as well: 17:00 UTC less 5 hours is 12:00, while a summer offset that
    // stayed on would print 13:00.
    EXPECT_EQ(DateFormatter("HH:mm", Calendar(zone("America/New_York"))).format(utc(2040, 1, 1, 17)), "12:00");
}

TEST(DateFormatter, ZoneFieldsShowTheCalendarsOffset) {
    const Calendar prague(zone("Europe/Prague"));
    struct Case {
        const char* pattern;
        Date at;
        const char* text;
    };
    // Even z and v print an offset such as GMT+2 and not a zone name. The last two rows lie one
    // minute apart across the spring change, so the local time jumps from 01:59 to 03:00.
    const Case cases[] = {
        {"HH:mm xxx", utc(2024, 7, 1, 12), "14:00 +02:00"},
        {"HH:mm xxx", utc(2024, 1, 1, 12), "13:00 +01:00"},
        {"Z", utc(2024, 7, 1, 12), "+0200"},
        {"x", utc(2024, 7, 1, 12), "+02"},
        {"O", utc(2024, 7, 1, 12), "GMT+2"},
        {"z", utc(2024, 7, 1, 12), "GMT+2"},
        {"v", utc(2024, 7, 1, 12), "GMT+2"},
        // The offset follows the instant, not the first one formatted.
        {"HH:mm xxx", utc(2024, 3, 31, 0, 59), "01:59 +01:00"},
        {"HH:mm xxx", utc(2024, 3, 31, 1, 0), "03:00 +02:00"},
    };
    // One formatter serves all rows of its pattern, from summer to winter and over the change. It
    // would fail if it kept the offset of an earlier call.
    const DateFormatter shared("HH:mm xxx", prague);
    for (const auto& c : cases) {
        EXPECT_EQ(DateFormatter(c.pattern, prague).format(c.at), c.text) << c.pattern;
        if (std::string_view(c.pattern) == "HH:mm xxx") {
            EXPECT_EQ(shared.format(c.at), c.text);
        }
    }
    // The offset has a half hour in it, which code working in whole hours would lose.
    EXPECT_EQ(DateFormatter("HH:mm:ss xxx", Calendar(zone("Australia/Lord_Howe"))).format(utc(2024, 7, 1, 12)),
              "22:30:00 +10:30");
    // Zero offset prints as +00:00 with this pattern, not as Z.
    EXPECT_EQ(DateFormatter("xxx", Calendar(TimeZone::utc())).format(utc(2024, 7, 1)), "+00:00");
    // Parsing after formatting still reads the wall time in the calendar's zone.
    EXPECT_EQ(DateFormatter("yyyy-MM-dd HH:mm", prague).parse("2024-07-01 14:00"), utc(2024, 7, 1, 12));
    // The same object formats and then parses, so any state left by the first call would shift the
    // second result.
    const DateFormatter both("yyyy-MM-dd HH:mm", prague);
    EXPECT_EQ(both.format(utc(2024, 7, 1, 12)), "2024-07-01 14:00");
    EXPECT_EQ(both.parse("2024-07-01 14:00"), utc(2024, 7, 1, 12));
}

TEST(DateFormatter, ParsesTheWholeTextInTheZone) {
    const Calendar prague(zone("Europe/Prague"));
    struct Case {
        const char* pattern;
        const char* text;
        std::optional<Date> expected;
    };
    // The text has to match the pattern to its end: missing seconds, trailing words and empty text
    // all fail. Month 13 fails too, although the calendar itself would carry it into the next
    // year. A date alone means local midnight, so 1 July in Prague is 22:00 UTC on 30 June, and a
    // time in the spring gap moves forward just as the calendar does it.
    const Case cases[] = {
        {"yyyy-MM-dd'T'HH:mm:ss", "2024-03-05T10:00:00", utc(2024, 3, 5, 9)},
        {"yyyy-MM-dd'T'HH:mm:ss", "2024-03-05T10:00", std::nullopt},
        {"yyyy-MM-dd'T'HH:mm", "2024-03-05T10:00", utc(2024, 3, 5, 9)},
        {"yyyy-MM-dd HH:mm", "2024-03-31 02:30", utc(2024, 3, 31, 1, 30)},
        {"yyyy-MM-dd", "2024-07-01", utc(2024, 6, 30, 22)},
        {"yyyy-MM-dd", "2024-07-01 junk", std::nullopt},
        {"yyyy-MM-dd", "", std::nullopt},
        {"yyyy-MM-dd", "2024-13-01", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateFormatter(c.pattern, prague).parse(c.text), c.expected) << c.pattern << " / " << c.text;
    }
}

}  // namespace
}  // namespace horavo
