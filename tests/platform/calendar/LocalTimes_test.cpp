// Local times through the remembered offset spans against the plain lookup,
// in zones with many, odd and far-future changes, visited out of order.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/calendar/Arith.h"
#include "platform/calendar/Calendar.h"

namespace horavo {
namespace {

constexpr int64_t HOUR_MS = 3600 * 1000;
constexpr int64_t YEAR_MS = 365 * 24 * HOUR_MS;

TEST(LocalTimes, AgreeWithTheLookupEverywhere) {
    const char* zones[] = {"Europe/Prague",       "America/Santiago", "Australia/Lord_Howe", "Africa/Casablanca",
                           "America/Mexico_City", "Asia/Almaty",      "Pacific/Kiritimati",  "America/Sao_Paulo",
                           "UTC"};
    // Around 1900, 2022-2025 and 2100, every 37 minutes and at transitions' edges.
    std::vector<int64_t> instants;
    for (const int64_t start : {INT64_C(-2208988800000), INT64_C(1640995200000), INT64_C(4102444800000)}) {
        const int64_t span = start == INT64_C(1640995200000) ? 3 * YEAR_MS : YEAR_MS;
        for (int64_t at = start; at < start + span; at += 37 * 60 * 1000 + 7) {
            instants.push_back(at);
            instants.push_back(at + 999);
        }
    }
    instants.push_back(INT64_MIN);
    instants.push_back(INT64_MAX);
    instants.push_back(INT64_C(-1000000000000000));
    instants.push_back(INT64_C(1000000000000000));
    std::shuffle(instants.begin(), instants.end(), std::mt19937_64(7));
    for (const char* name : zones) {
        SCOPED_TRACE(name);
        const auto zone = TimeZone::named(name);
        ASSERT_TRUE(zone.has_value());
        const Calendar calendar(*zone);
        // Visited in order and out of order.
        std::vector<int64_t> sorted = instants;
        std::sort(sorted.begin(), sorted.end());
        for (const auto* list : {&sorted, &instants}) {
            Calendar::LocalTimes times(calendar);
            std::size_t mismatches = 0;
            for (const int64_t at : *list) {
                const Date d = Date::fromMs(at);
                if (times.localMs(d) != calendar.localMs(d)) ++mismatches;
            }
            EXPECT_EQ(mismatches, 0u);
        }
    }
}

TEST(LocalTimes, SpansHoldTheirOffsetAndTheInstant) {
    for (const char* name : {"Europe/Prague", "Africa/Casablanca", "Australia/Lord_Howe"}) {
        SCOPED_TRACE(name);
        const auto zone = TimeZone::named(name);
        ASSERT_TRUE(zone.has_value());
        for (int64_t at = INT64_C(1672531200000); at < INT64_C(1672531200000) + 2 * YEAR_MS; at += 71 * HOUR_MS + 13) {
            const auto span = zone->offsetSpan(at);
            const int64_t seconds = at / 1000;
            ASSERT_LE(span.fromSeconds, seconds);
            ASSERT_GT(span.untilSeconds, seconds);
            EXPECT_EQ(span.offsetSeconds, zone->offsetSeconds(at));
            // Every hour of the span, and its last second, keep the offset.
            for (int64_t s = span.fromSeconds; s < span.untilSeconds; s += 3600) {
                ASSERT_EQ(zone->offsetSeconds(s * 1000), span.offsetSeconds) << s;
            }
            EXPECT_EQ(zone->offsetSeconds((span.untilSeconds - 1) * 1000), span.offsetSeconds);
            // A span ends at a change of offset or at its reach.
            if (span.untilSeconds - seconds < 366 * 86400) {
                EXPECT_NE(zone->offsetSeconds(span.untilSeconds * 1000), span.offsetSeconds);
            }
        }
    }
}

// A day span holds the instant, and every instant of it has the instant's
// local day and offset: checked at its ends and around changes where the
// clock skips a day or goes back across midnight (St John's at 00:01 in
// 2010, Havana at midnight, Apia's skipped 30 December 2011).
TEST(LocalTimes, DaySpansShareTheirDayAndOffset) {
    const struct {
        const char* zone;
        int64_t changeMs;
    } cases[] = {
        {"Europe/Prague", INT64_C(1711846800000)},     // 2024-03-31T01:00Z
        {"Europe/Prague", INT64_C(1729990800000)},     // 2024-10-27T01:00Z
        {"America/St_Johns", INT64_C(1289097060000)},  // 2010-11-07T02:31Z, 00:01 back to 23:01
        {"America/St_Johns", INT64_C(1268537460000)},  // 2010-03-14T03:31Z
        {"America/Havana", INT64_C(1730610000000)},    // 2024-11-03T05:00Z, 01:00 back to 00:00
        {"America/Havana", INT64_C(1710046800000)},    // 2024-03-10T05:00Z, midnight skipped
        {"Pacific/Apia", INT64_C(1325239200000)},      // 2011-12-30T10:00Z, a day skipped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const auto zone = TimeZone::named(c.zone);
        ASSERT_TRUE(zone.has_value());
        const Calendar calendar(*zone);
        const auto dayOf = [&](int64_t ms) { return calendar_detail::floorDiv(*calendar.localMs(Date::fromMs(ms)), 86400000); };
        const auto offsetOf = [&](int64_t ms) { return *calendar.localMs(Date::fromMs(ms)) - ms; };
        std::vector<int64_t> instants;
        for (int64_t at = c.changeMs - 30 * HOUR_MS; at < c.changeMs + 30 * HOUR_MS; at += 7 * 60 * 1000 + 13) {
            instants.push_back(at);
        }
        for (int64_t at = c.changeMs - 120 * 1000; at < c.changeMs + 120 * 1000; at += 1000) instants.push_back(at);
        std::shuffle(instants.begin(), instants.end(), std::mt19937_64(3));
        Calendar::LocalTimes times(calendar);
        for (const int64_t at : instants) {
            const auto span = times.daySpan(Date::fromMs(at));
            ASSERT_TRUE(span.has_value());
            ASSERT_LE(span->fromMs, at);
            ASSERT_GT(span->untilMs, at);
            EXPECT_EQ(span->day, dayOf(at)) << at;
            for (const int64_t end : {span->fromMs, span->untilMs - 1}) {
                EXPECT_EQ(dayOf(end), span->day) << at << " " << end;
                EXPECT_EQ(offsetOf(end), offsetOf(at)) << at << " " << end;
            }
        }
    }
    // None outside the calendar.
    Calendar::LocalTimes times(Calendar(TimeZone::utc()));
    EXPECT_FALSE(times.daySpan(Date::fromMs(INT64_MAX)).has_value());
}

}  // namespace
}  // namespace horavo
