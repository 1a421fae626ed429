#pragma once
// The heat-map arithmetic of the widgets: minutes per day of the recent
// past, their layout in Monday-first week columns with month labels, the
// column count for a width, and the grade of a day.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/DayCalc.h"
#include "kit/model/HoravoTask.h"

namespace horavo::WidgetHeat {

// Days of per-day minutes a widget snapshot keeps: today and the 187 before.
inline constexpr int64_t days = 188;

struct Grid {
    struct Month {
        int64_t week = 0;   // the column carrying the label
        std::string label;  // "MMM" of the column's Thursday
        friend bool operator==(const Month&, const Month&) = default;
    };

    // One column per week, oldest first, 7 values each (Monday first): the
    // day's minutes, or -1 for a day after today.
    std::vector<std::vector<int64_t>> cells;
    int64_t todayWeek = 0;  // always the last column
    int64_t todayRow = 0;   // Monday 0 ... Sunday 6
    std::vector<Month> months;
    int64_t totalMinutes = 0;  // of the non-negative cells

    int64_t weeks() const { return static_cast<int64_t>(cells.size()); }

    friend bool operator==(const Grid&, const Grid&) = default;
};

// 0 for none, then 1 under an hour, 2 under three, 3 under six, 4 from six hours.
int64_t level(int64_t minutes);

// The columns that fit a width, 8 to 26.
int64_t weeksFor(double width, double cell, double gap);

// "Last 8 weeks".
std::string caption(int64_t weeks);

// Whole minutes per calendar day for the `count` days ending with `end`'s
// day, oldest first. Entries are split at local midnights in milliseconds;
// only the daily sums become minutes. Hidden flags are not looked at.
std::vector<int64_t> minutesPerDay(const std::vector<HoravoTask>& tasks, Date end, int64_t count,
                                   const DayCalc& calc);

// The week columns ending with today's week. `days` are minutes per day,
// oldest first, the last one for the day `endKey` names (today when it is
// none or does not parse); `todayMinutes`, when given, stands for today.
Grid grid(const std::vector<int64_t>& days, const std::optional<std::string>& endKey, Date today, int64_t weeks,
          std::optional<int64_t> todayMinutes, const DayCalc& calc);

// The month labels of the columns starting at firstMonday.
std::vector<Grid::Month> monthLabels(Date firstMonday, int64_t weeks, const DayCalc& calc);

}  // namespace horavo::WidgetHeat
