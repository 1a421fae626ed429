#pragma once
// Internal to kit/stats: the time entries of a task list listed under the
// calendar days they touch, as the heat grid and the year calendar list them.
//
// An entry goes under the day of its start and under each following day
// whose start is not after its end (so an entry ending exactly at midnight is
// listed under the day that begins there too); one whose end lies before its
// first day is listed nowhere. The next day is the start of the day one
// calendar day on; a walk stops where that step fails or does not move on.
//
// Only the days a statistic reads are listed: each entry is clipped to them
// by a search, so an entry reaching years outside them costs no more than
// one inside.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "kit/model/DayCalc.h"
#include "kit/model/HoravoTask.h"

namespace horavo::stats_detail {

// The start of the day one calendar day after the day starting at dayStart;
// dayStart itself when the calendar cannot step.
Date nextDayStart(const DayCalc& calc, Date dayStart);

// std::upper_bound over ascending instants that lie about one step apart
// (day starts, day ends): the index is guessed from the step and corrected
// by a few comparisons, with a binary search when the guess is far off.
std::size_t upperBoundNearStep(std::span<const int64_t> sorted, int64_t x, int64_t step);

struct EntryRef {
    std::size_t task = 0;
    std::size_t event = 0;
    int64_t from = 0;  // ms
    int64_t to = 0;    // ms
};

struct DayLists {
    // Distinct day keys; the entries listed under key i, in listing order
    // (task by task, entry by entry), are listed[offsets[i]] up to
    // listed[offsets[i + 1]]. Copies rather than indices, so that reading a
    // day's list reads memory in order.
    std::vector<std::string> keys;
    std::vector<std::size_t> offsets;
    std::vector<EntryRef> listed;

    std::span<const EntryRef> list(std::size_t i) const {
        return std::span<const EntryRef>(listed).subspan(offsets[i], offsets[i + 1] - offsets[i]);
    }
};

// The listing under the given days (ascending day starts, as DayCalc::days
// gives them): each entry is clipped to them before it is walked, so the
// work is one search per entry and one step per day listed, however far the
// entry reaches outside. slotOfDay[i] is the list of days[i] (days sharing a
// key share a list).
struct WindowLists {
    DayLists lists;
    std::vector<std::size_t> slotOfDay;
};
WindowLists listEntriesOnDays(const std::vector<HoravoTask>& tasks, std::span<const Date> days, const DayCalc& calc);

// The listing as a map from day key to records made by make(task, entry).
template <class Event, class Make>
std::map<std::string, std::vector<Event>, std::less<>> eventsByDay(DayLists lists, const std::vector<HoravoTask>& tasks,
                                                                   Make make) {
    std::map<std::string, std::vector<Event>, std::less<>> out;
    for (std::size_t i = 0; i < lists.keys.size(); ++i) {
        const auto listed = lists.list(i);
        if (listed.empty()) continue;  // a day of a window without entries
        std::vector<Event> events;
        events.reserve(listed.size());
        for (const EntryRef& ref : listed) events.push_back(make(tasks[ref.task], ref));
        // Keys mostly come in ascending order, which the hint makes cheap.
        out.emplace_hint(out.end(), std::move(lists.keys[i]), std::move(events));
    }
    return out;
}

}  // namespace horavo::stats_detail
