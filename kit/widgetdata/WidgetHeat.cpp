#include "kit/widgetdata/WidgetHeat.h"

#include <algorithm>
#include <cstddef>

#include "kit/model/Saturating.h"

namespace horavo::WidgetHeat {
namespace {

// The start of the day n calendar days from dayStart; none when the calendar
// cannot take the step. Day starts, not wall times: where a day begins after
// midnight, a stepped wall time is not the next day's first instant.
std::optional<Date> stepDays(const DayCalc& calc, Date dayStart, int64_t n) {
    const auto stepped = calc.calendar.adding(CalendarUnit::day, n, dayStart);
    if (!stepped) return std::nullopt;
    return calc.startOfDay(*stepped);
}

}  // namespace

int64_t level(int64_t minutes) {
    if (minutes <= 0) return 0;
    if (minutes < 60) return 1;
    if (minutes < 180) return 2;
    if (minutes < 360) return 3;
    return 4;
}

int64_t weeksFor(double width, double cell, double gap) {
    // NaN reads as 0 and infinities as the limits, so any input lands in 8...26.
    return std::clamp<int64_t>(saturatingInt64((width + gap) / (cell + gap)), 8, 26);
}

std::string caption(int64_t weeks) { return "Last " + std::to_string(weeks) + " weeks"; }

// Rather than walking every entry day by day, the day boundaries are
// computed once and each entry is placed with two binary searches: its
// first and last day take their partial pieces, and the whole days between
// are counted in a difference array, each adding its own length (23- and
// 25-hour days included). The sums equal those of a day-by-day walk that
// splits each entry at every next day start.
std::vector<int64_t> minutesPerDay(const std::vector<HoravoTask>& tasks, Date end, int64_t count,
                                   const DayCalc& calc) {
    if (count <= 0) return {};
    std::vector<int64_t> totals(static_cast<std::size_t>(count), 0);
    const Date endDay = calc.startOfDay(end);
    const Date firstDay = stepDays(calc, endDay, 1 - count).value_or(endDay);

    // Day k runs from starts[k] to starts[k + 1] and counts into
    // totals[slot[k]], its calendar-day distance from firstDay (a day the
    // zone skips has no k). The list ends where a day's index falls outside
    // the window or its end cannot be computed: nothing past that is counted.
    std::vector<int64_t> starts{firstDay.ms()};
    std::vector<std::size_t> slot;
    for (Date day = firstDay;;) {
        const auto index = calc.calendar.daysBetween(firstDay, day);
        if (!index || *index < 0 || *index >= count) break;
        const auto next = stepDays(calc, day, 1);
        if (!next || next->ms() <= starts.back()) break;
        slot.push_back(static_cast<std::size_t>(*index));
        starts.push_back(next->ms());
        day = *next;
    }
    const std::size_t dayCount = slot.size();
    const int64_t windowStart = starts.front();
    const int64_t windowEnd = starts.back();

    auto add = [&](std::size_t k, int64_t ms) { totals[slot[k]] = saturatingAdd(totals[slot[k]], ms); };
    // The last k >= lo with starts[k] <= ms, for starts[lo] <= ms < windowEnd.
    // Branch-free halving, since its steps cannot be predicted.
    const auto dayOf = [&](std::size_t lo, std::size_t hi, int64_t ms) {
        const int64_t* base = starts.data() + lo;
        std::size_t n = hi - lo;
        while (n > 1) {
            const std::size_t half = n / 2;
            base = base[half] <= ms ? base + half : base;
            n -= half;
        }
        return static_cast<std::size_t>(base - starts.data());
    };
    // The same, searching only a bracket known to hold the answer: found by
    // doubling steps from a day at or before it (most entries end on their
    // first day or soon after), or tried around the day a 24-hour calendar
    // would give (days are 23 to 25 hours almost everywhere).
    const auto dayFrom = [&](std::size_t first, int64_t ms) {
        std::size_t step = 1;
        std::size_t lo = first;
        while (lo + step < starts.size() && starts[lo + step] <= ms) {
            lo += step;
            step *= 2;
        }
        return dayOf(lo, std::min(lo + step, starts.size()), ms);
    };
    const auto dayNear = [&](int64_t ms) {
        const auto guess = static_cast<std::size_t>((ms - windowStart) / DAY_MS);
        const std::size_t lo = guess > 2 ? guess - 2 : 0;
        const std::size_t hi = std::min(guess + 3, starts.size());
        if (lo < hi && starts[lo] <= ms && (hi == starts.size() || starts[hi] > ms)) return dayOf(lo, hi, ms);
        return dayOf(0, starts.size(), ms);
    };

    // The entries' bounds are copied out first in one sweep: reading them
    // from the large entry records while converting and placing each one
    // stalls on memory at every record.
    std::size_t entryCount = 0;
    for (const HoravoTask& task : tasks) entryCount += task.events.size();
    std::vector<std::pair<Date, Date>> bounds;
    bounds.reserve(entryCount);
    for (const HoravoTask& task : tasks)
        for (const TimeEvent& event : task.events) bounds.emplace_back(event.from, event.to);

    std::vector<int64_t> wholeDays(dayCount + 1, 0);
    for (const auto& [fromDate, toDate] : bounds) {
        const int64_t s = fromDate.ms();
        const int64_t e = toDate.ms();
        if (windowStart >= e || s >= e) continue;
        const int64_t from = std::max(s, windowStart);
        const int64_t to = std::min(e, windowEnd);
        if (from >= to) continue;
        const std::size_t first = dayNear(from);
        const std::size_t last = dayFrom(first, to - 1);
        if (first == last) {
            add(first, to - from);
            continue;
        }
        add(first, starts[first + 1] - from);
        add(last, to - starts[last]);
        if (last > first + 1) {
            ++wholeDays[first + 1];
            --wholeDays[last];
        }
    }
    int64_t covering = 0;
    for (std::size_t k = 0; k < dayCount; ++k) {
        covering += wholeDays[k];
        if (covering > 0) add(k, saturatingMul(covering, starts[k + 1] - starts[k]));
    }
    for (int64_t& total : totals) total /= MINUTE_MS;
    return totals;
}

Grid grid(const std::vector<int64_t>& days, const std::optional<std::string>& endKey, Date today, int64_t weeks,
          std::optional<int64_t> todayMinutes, const DayCalc& calc) {
    Grid out;
    const Date todayStart = calc.startOfDay(today);
    out.todayRow = calc.weekdayIndex(todayStart);
    if (weeks <= 0) {
        out.todayWeek = -1;
        return out;
    }
    out.todayWeek = weeks - 1;

    const Date endDay = endKey ? calc.dateFromKey(*endKey).value_or(todayStart) : todayStart;
    const int64_t dayCount = static_cast<int64_t>(days.size());
    const Date firstDay = stepDays(calc, endDay, 1 - dayCount).value_or(endDay);
    const Date thisMonday = calc.startOfWeek(todayStart);
    const Date firstMonday = stepDays(calc, thisMonday, -saturatingMul(weeks - 1, 7)).value_or(thisMonday);

    out.cells.reserve(static_cast<std::size_t>(weeks));
    for (int64_t c = 0; c < weeks; ++c) {
        std::vector<int64_t> column(7, 0);
        for (int64_t r = 0; r < 7; ++r) {
            const Date date =
                stepDays(calc, firstMonday, saturatingAdd(saturatingMul(c, 7), r)).value_or(firstMonday);
            if (date > todayStart) {
                column[static_cast<std::size_t>(r)] = -1;
                continue;
            }
            int64_t value = 0;
            if (todayMinutes && calc.isSameDay(date, todayStart)) {
                value = *todayMinutes;
            } else if (const auto i = calc.calendar.daysBetween(firstDay, date); i && *i >= 0 && *i < dayCount) {
                value = days[static_cast<std::size_t>(*i)];
            }
            value = std::max<int64_t>(value, 0);
            column[static_cast<std::size_t>(r)] = value;
            out.totalMinutes = saturatingAdd(out.totalMinutes, value);
        }
        out.cells.push_back(std::move(column));
    }
    out.months = monthLabels(firstMonday, weeks, calc);
    return out;
}

// A label sits on the first column whose Thursday is in a new month; labels
// closer than three columns would overlap, so a second one replaces a lone
// first label (the window's start rarely begins a month) and later ones are
// dropped. The last column never carries one.
std::vector<Grid::Month> monthLabels(Date firstMonday, int64_t weeks, const DayCalc& calc) {
    std::vector<Grid::Month> out;
    bool hasPrevious = false;
    std::optional<int64_t> previousMonth;
    for (int64_t c = 0; c < weeks; ++c) {
        const Date monday = stepDays(calc, firstMonday, saturatingMul(c, 7)).value_or(firstMonday);
        const Date thursday = stepDays(calc, monday, 3).value_or(monday);
        const std::optional<int64_t> month = calc.calendar.components(thursday).month;
        const bool sameMonth = hasPrevious && month == previousMonth;
        hasPrevious = true;
        previousMonth = month;
        if (sameMonth || c == weeks - 1) continue;
        if (!out.empty() && c - out.back().week <= 2) {
            if (out.size() == 1) out.back() = {c, calc.format(thursday, "MMM")};
            continue;
        }
        out.push_back({c, calc.format(thursday, "MMM")});
    }
    return out;
}

}  // namespace horavo::WidgetHeat
