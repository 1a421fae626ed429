#pragma once
// Small builders shared by the chart, heat grid and year calendar tests.
// Local times are written as UTC minus the zone's offset on that date, so
// expectations do not lean on the calendar under test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kit/model/DayCalc.h"
#include "kit/model/HoravoTask.h"

namespace horavo::chart_cases {

// Epoch milliseconds of a UTC wall time.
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

inline TimeEvent entry(int64_t from, int64_t to) {
    return TimeEvent{"e", at(from), at(to), "work", "t", std::nullopt, std::nullopt};
}

inline HoravoTask task(std::string id, std::string name, std::vector<TimeEvent> events = {}) {
    HoravoTask t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.events = std::move(events);
    return t;
}

// A task's entries as (id, start, end) in epoch milliseconds, for comparing
// with values written in the test: lists that share one buffer compare equal
// whatever was written into it.
using EntrySpan = std::tuple<std::string, int64_t, int64_t>;
inline std::vector<EntrySpan> spans(const HoravoTask& t) {
    std::vector<EntrySpan> out;
    for (const auto& e : t.events) out.emplace_back(e.id, e.fromMs(), e.toMs());
    return out;
}

// Entries of every shape over a few weeks around `centre`: short and long
// ones, some across midnight or ending exactly on an hour, some reversed,
// and, when asked, a few outliers years away. Deterministic.
inline std::vector<HoravoTask> mixedTasks(int64_t centre, bool outliers, int count = 400) {
    std::vector<HoravoTask> tasks;
    for (int i = 0; i < 7; ++i) tasks.push_back(task("t" + std::to_string(i), "Task " + std::to_string(i % 5)));
    uint64_t seed = 99;
    const auto next = [&seed](uint64_t bound) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int64_t>((seed >> 33) % bound);
    };
    constexpr int64_t HOUR = 3600000;
    for (int e = 0; e < count; ++e) {
        int64_t from = centre + (next(60 * 24) - 30 * 24) * HOUR / 2 + next(4) * 15 * 60000;
        int64_t length = 0;
        switch (next(6)) {
            case 0: length = next(90) * 60000; break;
            case 1: length = next(4 * 24) * HOUR / 2; break;           // up to two days
            case 2: length = HOUR - from % HOUR; break;                // ends on an hour
            case 3: length = -next(3 * HOUR); break;                   // reversed
            case 4: length = next(8 * 24) * HOUR; break;               // up to eight days
            default: length = 25 * 60000; break;
        }
        if (outliers && e % 97 == 5) from += (next(2) == 0 ? -1 : 1) * (3000 + next(3000)) * 24 * HOUR;  // years away
        tasks[static_cast<std::size_t>(next(tasks.size()))].events.push_back(entry(from, from + length));
    }
    return tasks;
}

// Runs check(calc, tasks, centre) on mixed tasks in zones with clock
// changes, with a skipped day (Apia, 2011-12-30) and with a half-hour shift
// (Lord Howe), without and with outliers.
template <class Check>
void forEachMixedCase(Check check) {
    for (const char* name : {"Europe/Prague", "America/Santiago", "Pacific/Apia", "Australia/Lord_Howe"}) {
        for (const bool outliers : {false, true}) {
            SCOPED_TRACE(std::string(name) + (outliers ? " with outliers" : ""));
            const DayCalc calc = zone(name);
            const int64_t centre = std::string_view(name) == "Pacific/Apia" ? utc(2011, 12, 30) : utc(2024, 4, 3, 12);
            check(calc, mixedTasks(centre, outliers), centre);
        }
    }
}

}  // namespace horavo::chart_cases
