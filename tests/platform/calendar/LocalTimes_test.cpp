// Local times through the remembered offset spans against the plain lookup,
// in zones with many, odd and far-future changes, visited out of order.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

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

}  // namespace
}  // namespace horavo
