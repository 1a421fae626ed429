#pragma once
// Pure statistics over task lists: the statistics periods and their concrete
// ranges, a task's time in a range or today, the running timer as a synthetic
// entry, the display order of task lists and the summary of a period.
//
// Nothing here reads a clock or the system's zone: the present instant and the
// calendar are arguments. A period is given by its first instant S and its
// last millisecond E and counts the half-open window [S, E + 1).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/model/DayCalc.h"
#include "kit/model/HoravoTask.h"
#include "kit/model/Time.h"

namespace horavo::Analytics {

enum class StatsRange { today, week, month, alltime, custom };

constexpr auto rawValues(StatsRange) {
    using enum StatsRange;
    return std::array{RawValue{today, "today"}, RawValue{week, "week"}, RawValue{month, "month"},
                      RawValue{alltime, "alltime"}, RawValue{custom, "custom"}};
}

// "Today", "Week", "Month", "All Time", "Custom".
std::string_view label(StatsRange range);

// A concrete period; unbounded when either bound is missing.
struct Range {
    std::optional<Date> from;  // first instant
    std::optional<Date> to;    // last millisecond (inclusive)
    std::string label;

    friend bool operator==(const Range&, const Range&) = default;
};

// A task with its time in a period.
struct TaskTotal {
    HoravoTask task;
    int64_t ms = 0;  // never negative

    const std::string& id() const { return task.id; }
    friend bool operator==(const TaskTotal&, const TaskTotal&) = default;
};

inline void hashAppend(HashState& h, const TaskTotal& total) noexcept {
    hashAppend(h, total.task);
    hashAppend(h, total.ms);
}

struct StatsSummary {
    std::vector<TaskTotal> totals;    // one per input task, in input order
    int64_t totalMs = 0;              // sum of totals
    int64_t dailyAverageMs = 0;       // totalMs over the days on which counted entries start
    std::vector<TaskTotal> topTasks;  // at most 5 with time, largest first
};

// The running timer as withLive takes it.
struct Running {
    std::string taskId;
    int64_t startTime = 0;  // epoch milliseconds

    friend bool operator==(const Running&, const Running&) = default;
};

inline constexpr std::string_view LIVE_EVENT_ID = "live-timer";
inline constexpr std::string_view LIVE_EVENT_NAME = "Time entry";
inline constexpr std::size_t TOP_TASK_COUNT = 5;

// The entry's part of [first, last + 1).
int64_t entryWindowMs(const TimeEvent& event, int64_t first, int64_t last);
// The sum of the task's entries' parts of [first, last + 1).
int64_t taskWindowMs(const HoravoTask& task, int64_t first, int64_t last);

// The range of a period around now. customFrom and customTo are read only for
// `custom`, each defaulting to now; they are not reordered.
Range range(StatsRange period, std::optional<Date> customFrom, std::optional<Date> customTo, Date now,
            const DayCalc& calc);

// The task's time in [from, to + 1); its whole total when either bound is missing.
int64_t taskMs(const HoravoTask& task, std::optional<Date> from, std::optional<Date> to);

// Time in now's day: of one task, and summed over a list (hidden tasks included).
int64_t todayMs(const HoravoTask& task, Date now, const DayCalc& calc);
int64_t todayMs(const std::vector<HoravoTask>& tasks, Date now, const DayCalc& calc);

// Every task with the running task's id gets a synthetic entry from the
// timer's start to max(now, start) appended; without a timer the list is
// returned as it is.
std::vector<HoravoTask> withLive(std::vector<HoravoTask> tasks, const std::optional<Running>& running,
                                 int64_t now);

// The display order: hidden tasks dropped; then the running task, tasks
// without entries, tasks by latest entry start (latest first), and input
// order for the rest. A task's entries are shared, never copied (see
// HoravoTask::events): a kept list costs a copy of each kept task's own
// fields, a list handed over (std::move) is put in order where it is.
std::vector<HoravoTask> sortTasks(const std::vector<HoravoTask>& tasks, std::optional<std::string_view> runningTaskId);
std::vector<HoravoTask> sortTasks(std::vector<HoravoTask>&& tasks, std::optional<std::string_view> runningTaskId);

// Per-task totals of the range, their sum, the daily average and the top
// tasks. Each total holds its task, sharing the task's entries with the
// caller's list: a kept list is read, not copied, and the totals stay right
// whatever the caller does with its list afterwards. A list handed over
// (std::move) moves its tasks into the totals.
StatsSummary statsSummary(const std::vector<HoravoTask>& tasks, const Range& range, const DayCalc& calc);
StatsSummary statsSummary(std::vector<HoravoTask>&& tasks, const Range& range, const DayCalc& calc);

}  // namespace horavo::Analytics

template <>
struct std::hash<horavo::Analytics::TaskTotal> : horavo::Hasher {};
