/*
 * Builds made-up preview data from fixed tables and arithmetic, so the same moment and calendar
 * give the same picture each time. The snapshot and the team share the user id "me" and one total
 * for today, which keeps the two widgets in agreement, and the snapshot's heat days come from
 * heatDays with today as the last.
 */
#include "widgets/WidgetSamples.h"

#include <array>
#include <string_view>

#include "kit/model/Accent.h"

namespace horavo::WidgetSamples {

namespace {

constexpr int64_t minute = 60'000;
constexpr int64_t hour = 3'600'000;

struct SampleTask {
    std::string_view name;
    int64_t todayMinutes;
};

// The minutes add up to 21 + 10 + 45 + 15 + 30 = 121, which is the 7'260'000 ms written out in
// snapshot() and for "me" in team(); change them together.
constexpr std::array<SampleTask, 10> sampleTasks = {{
    {"Code review", 21},
    {"Client portal redesign", 10},
    {"Online course", 0},
    {"Harbour kitchen hub", 45},
    {"Research: pricing", 0},
    {"Standup", 15},
    {"Design system", 0},
    {"Emails & admin", 30},
    {"Hiring", 0},
    {"Docs", 0},
}};

}  // namespace

WidgetSnapshot snapshot(bool running, Date now, const DayCalc& calc) {
    WidgetSnapshot s;
    s.signedIn = true;
    s.serverUrl = "";
    s.userId = "me";
    s.updatedAt = now.ms();
    if (running) {
        s.running = WidgetSnapshot::Running{"1", "Code review", std::string(Accent::taskAccentHex("1")),
                                            now.ms() - 6'180'000, std::nullopt};
    }
    s.todayTotalMs = 7'260'000;
    s.todayKey = calc.dayKey(now);
    for (std::size_t i = 0; i < sampleTasks.size(); ++i) {
        const std::string id = std::to_string(i + 1);
        const auto index = static_cast<int64_t>(i);
        // Ids count from 1, so the running block's task "1" is the first row. The last figure
        // falls by 4 hours a row, from 50 to 14 for the tenth; a fourteenth row would go below
        // zero.
        s.tasks.push_back(WidgetSnapshot::TaskItem{id, std::string(sampleTasks[i].name),
                                                   std::string(Accent::taskAccentHex(id)),
                                                   sampleTasks[i].todayMinutes * minute, (50 - 4 * index) * hour});
    }
    s.heatDays = heatDays(now, calc);
    s.heatEndKey = calc.dayKey(now);
    return s;
}

std::vector<int64_t> heatDays(Date now, const DayCalc& calc) {
    const Date today = calc.startOfDay(now);
    // 187 days back plus today make the 188 entries, oldest first.
    const auto back = calc.calendar.adding(CalendarUnit::day, -187, today);
    const Date first = back ? calc.startOfDay(*back) : today;
    std::vector<int64_t> days;
    days.reserve(188);
    for (int64_t i = 0; i < 188; ++i) {
        // Stepping by calendar days, not by 24 hours, keeps a change of clocks from shifting the
        // weekday.
        const auto stepped = calc.calendar.adding(CalendarUnit::day, i, first);
        const Date day = stepped ? calc.startOfDay(*stepped) : first;
        const int64_t weekday = calc.calendar.components(day).weekday.value_or(1);  // 1 Sunday … 7 Saturday
        // The product is cut to 32 bits and mixed, giving a scattered but repeatable m from 0 to
        // 99. Day 0 gives m = 0 and so the value 40.
        uint32_t h = static_cast<uint32_t>(static_cast<uint64_t>(i) * 2'654'435'761ULL);
        h ^= h >> 13;
        const int64_t m = h % 100;
        int64_t value = 0;
        if (i < 24) {
            value = m < 10 ? 40 : 0;
        } else if (i >= 95 && i <= 101) {
            value = 0;
        } else if ((weekday + 5) % 7 >= 5) {
            // Saturday gives (7 + 5) % 7 = 5 and Sunday 6, while Monday gives 0 and goes on to the
            // last branch. Here m = 20 picks index 2, so 200.
            value = m > 21 ? 0 : std::array<int64_t, 3>{30, 90, 200}[static_cast<std::size_t>(m % 3)];
        } else {
            // From m = 26 on, the value climbs from 432 to 578 at m = 99.
            value = m < 6 ? 0 : m < 14 ? 100 : m < 26 ? 250 : 2 * m + 380;
        }
        days.push_back(value);
    }
    return days;
}

TeamSnapshot team(Date now, const DayCalc& calc) {
    TeamSnapshot t;
    t.day = calc.dayKey(now);
    t.fetchedAt = now.ms();
    t.myId = "me";
    const int64_t ms = now.ms();
    t.members = {
        {"mate-1", "Member One", 22'380'000, ms - 2'520'000, "Client onboarding"},
        {"me", "Member Two", 7'260'000, std::nullopt, std::nullopt},
        {"mate-3", "Member Three", 13'200'000, ms - 900'000, "Kitchen hub"},
        {"mate-4", "Member Four", 3'300'000, std::nullopt, std::nullopt},
        {"mate-5", "Member Five", 0, std::nullopt, std::nullopt},
    };
    return t;
}

}  // namespace horavo::WidgetSamples
