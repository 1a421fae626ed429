/*
 * Builds a heat grid, a yearly calendar and breakdown rows from a task list by visiting day after
 * day. listByDay files entries under day keys; heatBuild spreads them over hour cells and
 * yearFromTasks hands them to YearlyCalendarData, while breakdown goes straight from days to
 * tasks. Days are matched by the text of dayKey, so both sides of a lookup need the same DayCalc.
 * Nothing is kept between calls.
 */
#pragma once
// The chart computations done the plain way: every entry walks the calendar
// day by day, every day visits every task, every hour visits every listed
// entry. The tests check the real ones against these on mixed data, and the
// benchmark times them side by side.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kit/model/Saturating.h"
#include "kit/stats/Breakdown.h"
#include "kit/stats/WeeklyHeatGrid.h"
#include "kit/stats/YearlyCalendarData.h"

namespace horavo::literal {

inline Date nextDay(const DayCalc& calc, Date day) { return calc.startOfDay(calc.addDays(day, 1)); }

// Every entry under each day it touches, walking the calendar per entry.
template <class Event>
std::map<std::string, std::vector<Event>, std::less<>> listByDay(const std::vector<HoravoTask>& tasks,
                                                                 const DayCalc& calc) {
    std::map<std::string, std::vector<Event>, std::less<>> out;
    for (const HoravoTask& task : tasks) {
        for (const TimeEvent& event : task.events) {
            Date day = calc.startOfDay(event.from);
            // A day counts as touched even when the entry ends at its very start, so 23:00 to
            // 00:00 is listed under both days; the second listing adds no minutes in heatBuild.
            while (!(event.to.ms() < day.ms())) {
                out[calc.dayKey(day)].push_back(Event{task.name, event.from.ms(), event.to.ms()});
                const Date next = nextDay(calc, day);
                // A next day that is not later would keep this loop running forever.
                if (!(next.ms() > day.ms())) break;
                day = next;
            }
        }
    }
    return out;
}

inline WeeklyHeatGrid heatBuild(const std::vector<HoravoTask>& tasks, Date now, int64_t days, const DayCalc& calc) {
    WeeklyHeatGrid out;
    // Seven days give an offset of 1 - 7 = -6: six days back, plus today. The saturating
    // subtraction keeps an extreme count from overflowing.
    out.days = calc.days(calc.startOfDay(calc.addDays(now, saturatingSub(1, days))), calc.endOfDay(now));
    // Every day an entry touches, then only the grid's days kept.
    const auto everyDay = listByDay<HeatDayEvent>(tasks, calc);
    for (const Date day : out.days) {
        if (const auto found = everyDay.find(calc.dayKey(day)); found != everyDay.end()) out.eventsByDay.insert(*found);
    }
    out.grid.resize(out.days.size());
    double maximum = 0;
    for (std::size_t i = 0; i < out.days.size(); ++i) {
        const auto listed = out.eventsByDay.find(calc.dayKey(out.days[i]));
        if (listed == out.eventsByDay.end() || listed->second.empty()) continue;
        const int64_t next = nextDay(calc, out.days[i]).ms();
        for (int64_t h = 0; h < 24; ++h) {
            int64_t start = calc.addHours(out.days[i], h).ms();
            int64_t end = calc.addHours(out.days[i], h + 1).ms();
            // Hours end at the next day's start; the last one runs to it.
            if (next > out.days[i].ms()) {
                // Hours that would begin after the next day's start collapse to nothing, while any
                // time left after the 24th hour goes into the last cell.
                start = std::min(start, next);
                end = h == 23 ? next : std::min(end, next);
            }
            HeatHourCell& cell = out.grid[i][static_cast<std::size_t>(h)];
            for (const HeatDayEvent& event : listed->second) {
                if (!(event.to > start && event.from < end)) continue;
                const int64_t overlap = std::min(event.to, end) - std::max(event.from, start);
                // Zero-length and reversed entries can pass the test above: 10:40 to 10:20 gives
                // -20 minutes for the 10:00 cell, which must not lower the totals.
                if (overlap < 1) continue;
                // Entries that overlap each other are added, not merged, so one cell can exceed 60
                // minutes.
                cell.totalMinutes += static_cast<double>(overlap) / 60000.0;
                cell.taskMinutes[event.taskName] += static_cast<double>(overlap) / 60000.0;
            }
            if (cell.totalMinutes > 0) {
                out.hasData = true;
                maximum = std::max(maximum, cell.totalMinutes);
            }
        }
    }
    out.maxMinutes = maximum > 0 ? maximum : 1.0;
    return out;
}

inline YearlyCalendarData yearFromTasks(const std::vector<HoravoTask>& tasks, Date now, const DayCalc& calc) {
    const auto listed = listByDay<YearlyCalendarData::DayEvent>(tasks, calc);
    if (auto built = YearlyCalendarData::build(listed, std::nullopt, now, calc)) return *built;
    return YearlyCalendarData::empty(now, calc);
}

// Rows by visiting every task on every day.
inline std::vector<Analytics::BreakdownRow> breakdown(const std::vector<HoravoTask>& tasks,
                                                      const Analytics::Range& range,
                                                      const std::vector<std::string>& topIds, Date now,
                                                      const DayCalc& calc) {
    std::vector<Date> days;
    // Both ends must be set; with only one, the range runs from the earliest entry to now.
    if (range.from && range.to) {
        days = calc.days(*range.from, *range.to);
    } else {
        std::optional<Date> earliest;
        for (const auto& task : tasks)
            for (const auto& event : task.events)
                if (!earliest || event.from < *earliest) earliest = event.from;
        // With no entries the range starts 29 days of 24 hours before now: 29 x 86,400,000 ms.
        const Date first = earliest.value_or(Date::fromMs(now.ms() - 2505600000));
        days = calc.days(calc.startOfDay(first), calc.endOfDay(now));
    }
    const bool weekly = days.size() > 42;
    std::vector<Analytics::BreakdownRow> rows;
    // Holds positions rather than pointers, since adding a row can move the others in memory.
    std::map<std::string, std::size_t> rowOfKey;
    for (const Date day : days) {
        // The first weekly row can carry a date before the range, yet only days inside the range
        // add time to it.
        const Date date = weekly ? calc.startOfWeek(day) : day;
        const std::string key = calc.dayKey(date);
        auto [found, added] = rowOfKey.try_emplace(key, rows.size());
        if (added) {
            rows.push_back({key, date, calc.format(date, "MMM d"),
                            weekly ? "Week of " + calc.format(date, "MMMM d, yyyy")
                                   : calc.format(date, "EEEE, MMM d, yyyy"),
                            calc.format(date, "d.M.yyyy"), {}, 0});
        }
        Analytics::BreakdownRow& row = rows[found->second];
        const int64_t first = calc.startOfDay(day).ms();
        const int64_t last = calc.endOfDay(day).ms();
        for (const HoravoTask& task : tasks) {
            const int64_t ms = Analytics::taskWindowMs(task, first, last);
            if (ms < 1) continue;
            const bool top = std::any_of(topIds.begin(), topIds.end(),
                                         [&](const std::string& id) { return text::textEqual(id, task.id); });
            // The slice is keyed by the task's own id, not by the spelling in topIds. Tasks
            // outside topIds share one slice.
            row.slices[top ? task.id : std::string(Analytics::otherKey)] += ms;
            row.totalMs += ms;
        }
    }
    return rows;
}

}  // namespace horavo::literal
