#pragma once
// Chart and report operations over task lists: the rows of a stacked bar
// chart of a period (per day, or per week for long periods), the totals of
// task groups with a copyable text of one group, and the colours the task
// charts give to tasks. Hidden tasks count like all others.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/DayCalc.h"
#include "kit/model/HoravoTask.h"
#include "kit/model/TaskGroup.h"
#include "kit/stats/Analytics.h"
#include "platform/text/TextCompare.h"

namespace horavo::Analytics {

// The slice key of every task outside the top ids.
inline constexpr std::string_view otherKey = "__other";

// One bar of the chart: a day, or a week.
struct BreakdownRow {
    std::string key;    // day key of the day, or of the week's Monday
    Date date;          // start of the day, or of the week
    std::string label;  // "MMM d"
    std::string detail;  // "EEEE, MMM d, yyyy", or "Week of " and "MMMM d, yyyy"
    std::string numeric;  // "d.M.yyyy"
    // Time per top task id and under otherKey; only keys with time.
    std::map<std::string, int64_t, text::TextLess> slices;
    int64_t totalMs = 0;

    const std::string& id() const { return key; }
};

struct GroupTotals {
    TaskGroup group;
    int64_t ms = 0;                    // sum of the members' ms
    std::vector<TaskTotal> members;    // all-time totals, largest first
    std::vector<std::string> orphanIds;  // ids that name no task, in taskIds order

    const std::string& id() const { return group.id; }
};

// Colours by task name.
using TaskColors = std::map<std::string, std::string, text::TextLess>;

struct WeeklyTaskColors {
    TaskColors colors;
    bool hasOther = false;           // more than five tasks had time
    std::vector<std::string> order;  // task names in legend order
};

// The chart rows of the range, oldest first. A range without both bounds
// runs from the earliest entry (or now less 29 x 24 hours) through today.
std::vector<BreakdownRow> breakdown(const std::vector<HoravoTask>& tasks, const Range& range,
                                    const std::vector<std::string>& topIds, Date now, const DayCalc& calc);

// One result per group, in input order; tasks are found by id (the first of
// two with one id wins).
std::vector<GroupTotals> groupTotals(const std::vector<TaskGroup>& groups, const std::vector<HoravoTask>& tasks);

// "Name — 1h 30m", a line per member and one for removed tasks.
std::string groupCopyText(const GroupTotals& total);

// The legend colours of the last 10 calendar days through today: the five
// tasks with the most time, then the live task when it is not among them.
WeeklyTaskColors weeklyTaskColors(const std::vector<HoravoTask>& tasks, std::optional<std::string_view> liveTaskId,
                                  Date now, const DayCalc& calc);

// Task i gets palette colour i mod 6; a later task of the same name wins.
TaskColors yearlyTaskColors(const std::vector<HoravoTask>& tasks);

}  // namespace horavo::Analytics
