#pragma once
// When during the day the user worked: one row per calendar day, 24 hour
// cells per row, each with the minutes tracked in it in total and per task;
// and the display helpers that split hours into squares, tint them, cut a
// day into segments of one dominant task and describe a segment.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/model/DayCalc.h"
#include "kit/model/HoravoTask.h"
#include "kit/stats/TaskMinutes.h"
#include "platform/text/TextCompare.h"

namespace horavo {

// One time entry as listed under a day.
struct HeatDayEvent {
    std::string taskName;
    int64_t from = 0;  // ms
    int64_t to = 0;    // ms

    friend bool operator==(const HeatDayEvent&, const HeatDayEvent&) = default;
};

inline void hashAppend(HashState& h, const HeatDayEvent& event) noexcept {
    hashAppend(h, event.taskName);
    hashAppend(h, event.from);
    hashAppend(h, event.to);
}

// One hour of one day.
struct HeatHourCell {
    double totalMinutes = 0;
    TaskMinutes taskMinutes;

    // The task with the most minutes; on a tie the name first in text order
    // (scalar values of the composed forms). None for a cell without time.
    std::optional<std::string> dominantTask() const;

    friend bool operator==(const HeatHourCell&, const HeatHourCell&) = default;
};

inline void hashAppend(HashState& h, const HeatHourCell& cell) noexcept {
    hashAppend(h, cell.totalMinutes);
    h.mix(cell.taskMinutes.size());
    for (const auto& [name, minutes] : cell.taskMinutes) {
        hashAppend(h, name);
        hashAppend(h, minutes);
    }
}

// A run of slots of one day drawn as one piece.
struct HeatSegment {
    int64_t startFlat = 0;  // first slot of the run
    int64_t endFlat = 0;    // last slot, inclusive
    std::string taskName;
    int64_t bridgedEmptySlots = 0;

    friend bool operator==(const HeatSegment&, const HeatSegment&) = default;
};

inline void hashAppend(HashState& h, const HeatSegment& segment) noexcept {
    hashAppend(h, segment.startFlat);
    hashAppend(h, segment.endFlat);
    hashAppend(h, segment.taskName);
    hashAppend(h, segment.bridgedEmptySlots);
}

struct HeatMetrics {
    int64_t squaresPerHour = 1;
    double cellSize = 12;

    friend bool operator==(const HeatMetrics&, const HeatMetrics&) = default;
};

// A window of epoch milliseconds, end exclusive.
struct HeatWindow {
    int64_t start = 0;
    int64_t end = 0;

    friend bool operator==(const HeatWindow&, const HeatWindow&) = default;
};

struct WeeklyHeatGrid {
    using Row = std::array<HeatHourCell, 24>;

    std::vector<Date> days;  // start of each day, oldest first
    std::vector<Row> grid;   // row i is days[i], cell h hour h
    double maxMinutes = 1.0;  // largest cell total; 1.0 when no cell has time
    bool hasData = false;
    // Every entry of every task under each day of `days` it touches (the
    // days the grid and its tooltips read): an entry reaching far outside
    // the grid costs nothing there.
    std::map<std::string, std::vector<HeatDayEvent>, std::less<>> eventsByDay;

    // The number of days the kit offers its callers to load.
    static constexpr int64_t daysToLoad = 1000;

    // The last `days` calendar days through today. Hour h of a day starts
    // h hours after the day's start and ends no later than the next day's
    // start; the last hour runs to the day's end.
    static WeeklyHeatGrid build(const std::vector<HoravoTask>& tasks, Date now, int64_t days, const DayCalc& calc);

    // Squares per hour (1 to 6) and their size for a width in points.
    static HeatMetrics metrics(double availableWidth);
    // 0.7 for an empty cell, else 0.2 + 0.8 (minutes / max)^0.4 (not clamped).
    static double opacity(double minutes, double max);
    // Runs of slots sharing the dominant task, short empty gaps bridged; reads
    // at most the first 24 cells (missing ones count as empty).
    static std::vector<HeatSegment> segments(std::span<const HeatHourCell> hourCells, int64_t squaresPerHour);
    // The window of slot `flat` of the day holding `day`, cut as the hour
    // cells are: no slot reaches past the day, and the last slot runs to the
    // day's end (two hours on a 25-hour day). Empty at the day's start for a
    // squares-per-hour below 1.
    static HeatWindow slotRange(Date day, int64_t flat, int64_t squaresPerHour, const DayCalc& calc);
    // The part of the window the task's overlapping events actually cover.
    static std::optional<HeatWindow> preciseWindow(const std::vector<HeatDayEvent>& events, int64_t start, int64_t end,
                                                   std::string_view task);
    // The task's minutes inside [start, end).
    static double minutes(const std::vector<HeatDayEvent>& events, std::string_view task, int64_t start, int64_t end);
    static std::string tooltipPlainText(Date day, std::string_view task, double minutes, std::string_view timeLine,
                                        int64_t bridged, int64_t squaresPerHour, const DayCalc& calc);
};

}  // namespace horavo

template <>
struct std::hash<horavo::HeatDayEvent> : horavo::Hasher {};
template <>
struct std::hash<horavo::HeatHourCell> : horavo::Hasher {};
template <>
struct std::hash<horavo::HeatSegment> : horavo::Hasher {};
