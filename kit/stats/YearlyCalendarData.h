#pragma once
// The year calendar: tracked time as a grid of day squares, one column per
// week (Monday first), one row per weekday, from the week of the first
// recorded time (or of 1 January when there is none) to the week of an end
// day. Each day carries its minutes in total and per task; a calendar of
// billed sessions also its earnings and currency.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/Billing.h"
#include "kit/model/DayCalc.h"
#include "kit/model/HoravoTask.h"
#include "kit/stats/TaskMinutes.h"
#include "platform/text/TextCompare.h"

namespace horavo {

struct YearlyCalendarData {
    // One piece of tracked time as listed under a day.
    struct DayEvent {
        std::string taskName;
        int64_t from = 0;  // ms
        int64_t to = 0;    // ms
    };

    // Day key ("%04d-%02d-%02d") to the pieces listed under that day.
    using EventsByDate = std::map<std::string, std::vector<DayEvent>, std::less<>>;
    using TaskMinutes = horavo::TaskMinutes;

    struct MonthLabel {
        int64_t index = 0;  // column
        std::string label;  // "MMM"

        friend bool operator==(const MonthLabel&, const MonthLabel&) = default;
    };

    // Column w: the 7 day starts from 7 w days after startDate.
    std::vector<std::vector<Date>> weeks;
    // 7 rows; grid[r][w] = minutes of day r of column w.
    std::vector<std::vector<double>> grid;
    double maxMinutes = 1.0;  // largest day total; 1.0 when no day has time
    Date startDate;
    Date endDate;
    // Every day of the columns, with its minutes per task (maybe none).
    std::map<std::string, TaskMinutes, std::less<>> dayTaskMinutes;
    std::optional<std::map<std::string, double, std::less<>>> billingDayEarnings;
    std::optional<std::map<std::string, std::string, std::less<>>> billingDayCurrency;
    std::vector<double> working;  // the positive day totals, ascending

    // From the task list (hidden tasks included), through today.
    static YearlyCalendarData fromTasks(const std::vector<HoravoTask>& tasks, Date now, const DayCalc& calc);
    // Each billed session spread over its days in proportion to its real
    // time there, as one piece per day from the day's start.
    static YearlyCalendarData fromBilling(const std::vector<BillingSessionRow>& rows,
                                          std::optional<Date> calendarEndDay, Date now, const DayCalc& calc);
    // From the week of the earliest listed instant through the end day's
    // week (today's without one); none when nothing is listed.
    static std::optional<YearlyCalendarData> build(const EventsByDate& eventsByDate,
                                                   std::optional<Date> calendarEndDay, Date now,
                                                   const DayCalc& calc);
    // Columns of 7 days from `start` while not after `end`.
    static YearlyCalendarData fill(Date start, Date end, const EventsByDate& eventsByDate, const DayCalc& calc);
    // Every week of the year of `through`, up to its week, without time.
    static YearlyCalendarData empty(Date through, const DayCalc& calc);

    // A label at every column whose first day lies in another month than
    // the previous column's.
    std::vector<MonthLabel> monthLabels(const DayCalc& calc) const;
};

}  // namespace horavo
