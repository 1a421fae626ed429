#pragma once
// Instants for the statistics tests: UTC wall times as epoch milliseconds
// (local times are written as UTC minus the zone's offset on that date, so
// expectations do not lean on the calendar under test), and named zones.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "kit/model/DayCalc.h"

namespace horavo::testing_time {

inline int64_t utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    namespace c = std::chrono;
    const c::sys_days date{c::year{y} / c::month{mo} / c::day{d}};
    return c::duration_cast<c::milliseconds>(date.time_since_epoch()).count() +
           ((h * 60 + mi) * 60 + s) * int64_t{1000} + ms;
}

inline Date at(int64_t ms) { return Date::fromMs(ms); }

inline DayCalc zone(const char* name) {
    auto found = TimeZone::named(name);
    EXPECT_TRUE(found.has_value()) << name;
    return DayCalc(found ? *found : TimeZone::utc());
}

}  // namespace horavo::testing_time
