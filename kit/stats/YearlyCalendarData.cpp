#include "kit/stats/YearlyCalendarData.h"

#include <algorithm>
#include <span>

#include "kit/model/HeatScale.h"
#include "kit/model/Saturating.h"
#include "kit/stats/EntryDays.h"
#include "kit/stats/NameSums.h"

namespace horavo {

namespace {

constexpr int64_t WEEK_DAYS = 7;

// Columns of 7 day starts from `start` while not after `end`; stepping
// stops where the calendar cannot move on.
std::vector<std::vector<Date>> columns(Date start, Date end, const DayCalc& calc) {
    std::vector<std::vector<Date>> weeks;
    for (Date week = start; !(week > end);) {
        std::vector<Date> column;
        column.reserve(WEEK_DAYS);
        for (int64_t r = 0; r < WEEK_DAYS; ++r) column.push_back(calc.startOfDay(calc.addDays(week, r)));
        weeks.push_back(std::move(column));
        const Date next = calc.startOfDay(calc.addDays(week, WEEK_DAYS));
        if (!(next > week)) break;
        week = next;
    }
    return weeks;
}

// The day sums of the columns in `out.weeks`, in two steps so that a caller
// can free its listing before the day maps are made: sumDays fills the grid
// and keeps each day's sums by name number, finishDays makes the maps in
// text order once every name is known. eventsOf(day, key, add) calls
// add(taskName, from, to) for each event listed under the day (counted
// through the columns, 7 a column), in list order.
struct DaySums {
    stats_detail::TaskNames names;
    std::vector<std::string> keys;                  // a day each
    std::vector<std::size_t> offsets;               // day i's sums are sums[offsets[i]] up to sums[offsets[i + 1]]
    std::vector<stats_detail::NameSums::Sum> sums;  // all days', in one list rather than a list a day
    double maximum = 0;
};

template <class KeyOf, class EventsOf>
DaySums sumDays(YearlyCalendarData& out, const DayCalc& calc, std::size_t sumsHint, KeyOf keyOf, EventsOf eventsOf) {
    out.grid.assign(WEEK_DAYS, std::vector<double>(out.weeks.size(), 0.0));
    DaySums days;
    days.sums.reserve(sumsHint);
    const std::size_t count = out.weeks.size() * static_cast<std::size_t>(WEEK_DAYS);
    days.keys.reserve(count);
    days.offsets.reserve(count + 1);
    days.offsets.push_back(0);
    stats_detail::NameSums perTask;
    for (std::size_t w = 0; w < out.weeks.size(); ++w) {
        for (std::size_t r = 0; r < static_cast<std::size_t>(WEEK_DAYS); ++r) {
            const Date date = out.weeks[w][r];
            const std::size_t day = w * static_cast<std::size_t>(WEEK_DAYS) + r;
            std::string key = keyOf(day, date);
            const int64_t dayStart = calc.startOfDay(date).ms();
            // The window stops short of the day's last millisecond.
            const int64_t dayEnd = calc.endOfDay(date).ms();
            double sum = 0;
            // In list order, so the sums are added in that order.
            eventsOf(day, key, [&](const std::string& taskName, int64_t from, int64_t to) {
                int64_t clipped = 0;
                if (dayStart < to && from < dayEnd) {
                    clipped = std::max<int64_t>(0, saturatingSub(std::min(to, dayEnd), std::max(from, dayStart)));
                }
                const double minutes = static_cast<double>(clipped) / static_cast<double>(MINUTE_MS);
                sum += minutes;
                perTask.add(days.names.intern(taskName), taskName, minutes);
            });
            out.grid[r][w] = sum;
            perTask.takeInto(days.sums);
            days.keys.push_back(std::move(key));
            days.offsets.push_back(days.sums.size());
            if (sum >= days.maximum) days.maximum = sum;
        }
    }
    return days;
}

void finishDays(YearlyCalendarData& out, DaySums days) {
    days.names.rank();
    // Day keys come in ascending order, so each goes in at the end.
    for (std::size_t i = 0; i < days.keys.size(); ++i) {
        const std::span<stats_detail::NameSums::Sum> sums(days.sums.data() + days.offsets[i],
                                                         days.offsets[i + 1] - days.offsets[i]);
        out.dayTaskMinutes.insert_or_assign(out.dayTaskMinutes.end(), std::move(days.keys[i]),
                                            stats_detail::NameSums::toMap(sums, days.names));
    }
    out.maxMinutes = days.maximum > 0 ? days.maximum : 1.0;
    out.working = HeatScale::workingDayMinutes(out.grid);
}

}  // namespace

YearlyCalendarData YearlyCalendarData::fromTasks(const std::vector<HoravoTask>& tasks, Date now,
                                                 const DayCalc& calc) {
    // The span follows the data: from the week of the earliest instant of
    // any entry that is listed under a day (one ending before its first
    // day's start is listed nowhere) through this week.
    std::optional<int64_t> earliest;
    for (const HoravoTask& task : tasks) {
        for (const TimeEvent& event : task.events) {
            const int64_t f = event.from.ms();
            const int64_t t = event.to.ms();
            if (t < f && t < calc.startOfDay(event.from).ms()) continue;
            earliest = earliest ? std::min({*earliest, f, t}) : std::min(f, t);
        }
    }
    if (!earliest) return empty(now, calc);
    YearlyCalendarData out;
    out.startDate = calc.startOfWeek(calc.startOfDay(Date::fromMs(*earliest)));
    out.endDate = calc.endOfWeek(calc.endOfDay(now));
    out.weeks = columns(out.startDate, out.endDate, calc);
    // Entries listed only under the columns' days, the only days read: an
    // entry reaching past this week costs nothing there, and every day
    // listed is a day of the result.
    std::vector<Date> days;
    days.reserve(out.weeks.size() * WEEK_DAYS);
    for (const auto& column : out.weeks) days.insert(days.end(), column.begin(), column.end());
    DaySums sums = [&] {
        const stats_detail::WindowLists window = stats_detail::listEntriesOnDays(tasks, days, calc);
        // A day has at most one sum for each entry listed under it.
        // The listing has worked out every day's key already.
        const auto keyOf = [&](std::size_t day, Date) { return window.lists.keys[window.slotOfDay[day]]; };
        return sumDays(out, calc, window.lists.listed.size(), keyOf, [&](std::size_t day, const std::string&, auto add) {
            for (const stats_detail::EntryRef& ref : window.lists.list(window.slotOfDay[day])) {
                add(tasks[ref.task].name, ref.from, ref.to);
            }
        });
    }();
    days = {};
    finishDays(out, std::move(sums));
    return out;
}

YearlyCalendarData YearlyCalendarData::fromBilling(const std::vector<BillingSessionRow>& rows,
                                                   std::optional<Date> calendarEndDay, Date now,
                                                   const DayCalc& calc) {
    EventsByDate listed;
    std::map<std::string, double, std::less<>> earnings;
    std::map<std::string, std::string, std::less<>> currency;
    for (const BillingSessionRow& row : rows) {
        const int64_t fromMs = row.from.ms();
        const int64_t toMs = row.to.ms();
        const int64_t spanMs = saturatingSub(toMs, fromMs);
        const double span = spanMs >= 2 ? static_cast<double>(spanMs) : 1.0;
        Date day = calc.startOfDay(row.from);
        const Date last = calc.startOfDay(row.to);
        while (!(day.ms() > last.ms())) {
            const int64_t dayStart = calc.startOfDay(day).ms();
            const Date next = stats_detail::nextDayStart(calc, day);
            const int64_t dayEnd = saturatingSub(next.ms(), 1);  // the day's last millisecond
            if (dayStart < toMs && fromMs < dayEnd) {
                const int64_t overlap = saturatingSub(std::min(dayEnd, toMs), std::max(fromMs, dayStart));
                if (overlap >= 1) {
                    const std::string key = calc.dayKey(day);
                    const double share = static_cast<double>(overlap) / span;
                    const double end =
                        std::min(share * static_cast<double>(row.durationMinutes) * static_cast<double>(MINUTE_MS) +
                                     static_cast<double>(dayStart),
                                 static_cast<double>(dayEnd));
                    if (end > static_cast<double>(dayStart)) {
                        listed[key].push_back({row.taskName, dayStart, saturatingInt64(end)});
                    }
                    earnings[key] += share * row.earnings;
                    currency.insert_or_assign(key, row.currency);
                }
            }
            if (!(next.ms() > day.ms())) break;
            day = next;
        }
    }
    std::optional<YearlyCalendarData> built = build(listed, calendarEndDay, now, calc);
    YearlyCalendarData out = built ? std::move(*built) : empty(calendarEndDay.value_or(now), calc);
    out.billingDayEarnings = std::move(earnings);
    out.billingDayCurrency = std::move(currency);
    return out;
}

std::optional<YearlyCalendarData> YearlyCalendarData::build(const EventsByDate& eventsByDate,
                                                            std::optional<Date> calendarEndDay, Date now,
                                                            const DayCalc& calc) {
    std::optional<int64_t> earliest;
    for (const auto& [key, events] : eventsByDate) {
        for (const DayEvent& event : events) {
            const int64_t first = std::min(event.from, event.to);
            earliest = earliest ? std::min(*earliest, first) : first;
        }
    }
    if (!earliest) return std::nullopt;
    const Date endDate = calc.endOfDay(calendarEndDay.value_or(now));
    const Date start = calc.startOfWeek(calc.startOfDay(Date::fromMs(*earliest)));
    return fill(start, calc.endOfWeek(endDate), eventsByDate, calc);
}

YearlyCalendarData YearlyCalendarData::fill(Date start, Date end, const EventsByDate& eventsByDate,
                                            const DayCalc& calc) {
    YearlyCalendarData out;
    out.startDate = start;
    out.endDate = end;
    out.weeks = columns(start, end, calc);
    const auto keyOf = [&](std::size_t, Date date) { return calc.dayKey(date); };
    finishDays(out, sumDays(out, calc, 0, keyOf, [&](std::size_t, const std::string& key, auto add) {
                   if (const auto listed = eventsByDate.find(key); listed != eventsByDate.end()) {
                       for (const DayEvent& event : listed->second) add(event.taskName, event.from, event.to);
                   }
               }));
    return out;
}

YearlyCalendarData YearlyCalendarData::empty(Date through, const DayCalc& calc) {
    const Date endDate = calc.endOfDay(through);
    const Date start = calc.startOfWeek(calc.startOfYear(endDate));
    return fill(start, calc.endOfWeek(endDate), {}, calc);
}

std::vector<YearlyCalendarData::MonthLabel> YearlyCalendarData::monthLabels(const DayCalc& calc) const {
    std::vector<MonthLabel> out;
    int64_t previous = -1;  // so that the first column is always labelled
    for (std::size_t i = 0; i < weeks.size(); ++i) {
        if (weeks[i].empty()) continue;
        const Date first = weeks[i].front();
        const int64_t month = calc.calendar.components(first).month.value_or(0);
        if (month == previous) continue;
        out.push_back({static_cast<int64_t>(i), calc.format(first, "MMM")});
        previous = month;
    }
    return out;
}

}  // namespace horavo
