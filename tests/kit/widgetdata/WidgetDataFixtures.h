#pragma once
// Dates, zones and tasks for the widget data tests. Instants are written as
// UTC wall times, so expectations do not lean on the calendar under test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/model/DayCalc.h"
#include "kit/model/HoravoTask.h"

namespace horavo::test {

inline int64_t utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    namespace c = std::chrono;
    const c::sys_days date{c::year{y} / c::month{mo} / c::day{d}};
    return c::duration_cast<c::milliseconds>(date.time_since_epoch()).count() +
           ((h * 60 + mi) * 60 + s) * int64_t{1000};
}

inline Date at(int64_t ms) { return Date::fromMs(ms); }

inline DayCalc zone(const char* name) {
    auto found = TimeZone::named(name);
    EXPECT_TRUE(found.has_value()) << name;
    return DayCalc(found ? *found : TimeZone::utc());
}

inline TimeEvent entry(int64_t from, int64_t to, std::string id = "e") {
    return TimeEvent{std::move(id), Date::fromMs(from), Date::fromMs(to), "work", "t", std::nullopt, std::nullopt};
}

inline HoravoTask task(std::string id, std::vector<TimeEvent> events = {}, bool hidden = false) {
    HoravoTask t;
    t.id = std::move(id);
    t.name = "Task " + t.id;
    t.hidden = hidden;
    t.events = std::move(events);
    return t;
}

}  // namespace horavo::test
