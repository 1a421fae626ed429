#include "kit/stats/WeeklyHeatGrid.h"

#include <algorithm>
#include <cmath>

#include "kit/model/Fmt.h"
#include "kit/model/Saturating.h"
#include "kit/stats/EntryDays.h"
#include "kit/stats/NameSums.h"

namespace horavo {

namespace {

constexpr int64_t HOURS = 24;

// The 25 hour boundaries of a day: hour h is [at[h], at[h + 1]). Hours are
// elapsed time from the day's start, cut at the next day's start so that no
// time counts on a day it does not belong to; the last hour runs to that
// start, so a 25-hour day keeps its last hour in cell 23 and cell 23 of a
// 23-hour day stays empty.
struct HourBounds {
    std::array<int64_t, HOURS + 1> at{};
    // False only at the calendar's end, where hours that cannot be added
    // fall back to the day's start; then every hour is tried.
    bool ordered = true;
};

HourBounds hourBounds(Date day, const DayCalc& calc) {
    HourBounds bounds;
    const int64_t start = day.ms();
    for (int64_t h = 0; h <= HOURS; ++h) bounds.at[static_cast<std::size_t>(h)] = calc.addHours(day, h).ms();
    const int64_t next = stats_detail::nextDayStart(calc, day).ms();
    if (next > start) {
        for (int64_t& bound : bounds.at) bound = std::min(bound, next);
        bounds.at[HOURS] = next;
    }
    bounds.ordered = std::is_sorted(bounds.at.begin(), bounds.at.end());
    return bounds;
}

// Adds the entry's minutes to the hours of the row it overlaps, and only to
// those: to each cell's total and to its task's sum in `sums`.
void addToHours(WeeklyHeatGrid::Row& row, std::vector<stats_detail::NameSums>& sums, const HourBounds& bounds,
                const stats_detail::EntryRef& ref, uint32_t nameId, const std::string& name) {
    const int64_t f = ref.from;
    const int64_t t = ref.to;
    const auto& at = bounds.at;
    // The first hour that ends after the entry's start.
    std::size_t h = 0;
    if (bounds.ordered) h = static_cast<std::size_t>(std::upper_bound(at.begin() + 1, at.end(), f) - at.begin() - 1);
    for (; h < static_cast<std::size_t>(HOURS); ++h) {
        const int64_t hourStart = at[h];
        const int64_t hourEnd = at[h + 1];
        if (bounds.ordered && !(hourStart < t)) break;
        if (!(t > hourStart && f < hourEnd)) continue;
        const int64_t overlap = saturatingSub(std::min(t, hourEnd), std::max(f, hourStart));
        if (overlap < 1) continue;
        const double minutes = static_cast<double>(overlap) / static_cast<double>(MINUTE_MS);
        row[h].totalMinutes += minutes;
        sums[h].add(nameId, name, minutes);
    }
}

std::string plainTimeLine(std::string_view line) {
    // En dash and em dash become "-", the rightwards arrow "->".
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        const std::string_view rest = line.substr(i);
        if (rest.starts_with("\u2013") || rest.starts_with("\u2014")) {
            out += '-';
            i += 3;
        } else if (rest.starts_with("\u2192")) {
            out += "->";
            i += 3;
        } else {
            out += line[i++];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> HeatHourCell::dominantTask() const {
    if (!(totalMinutes > 0)) return std::nullopt;
    // The map is in text order, so the first of equal largest values wins.
    const std::string* best = nullptr;
    double bestMinutes = 0;
    for (const auto& [name, minutes] : taskMinutes) {
        if (std::isnan(minutes)) continue;
        if (best == nullptr || minutes > bestMinutes) {
            best = &name;
            bestMinutes = minutes;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

WeeklyHeatGrid WeeklyHeatGrid::build(const std::vector<HoravoTask>& tasks, Date now, int64_t days,
                                     const DayCalc& calc) {
    WeeklyHeatGrid out;
    // No days is no rows, also for counts so far back that the calendar
    // cannot step there (its fallback, now, would give one).
    if (days >= 1) {
        const Date first = calc.startOfDay(calc.addDays(now, saturatingSub(1, days)));
        out.days = calc.days(first, calc.endOfDay(now));
    }
    // Entries are listed only under the grid's days: the hour cells and the
    // segments' tooltips read no other day, and an entry reaching years
    // outside the grid costs no more than one that does not.
    stats_detail::WindowLists window = stats_detail::listEntriesOnDays(tasks, out.days, calc);
    const stats_detail::DayLists& lists = window.lists;

    // Task names numbered once, so that the cells sum by number.
    stats_detail::TaskNames names;
    std::vector<uint32_t> nameOfTask(tasks.size());
    for (std::size_t t = 0; t < tasks.size(); ++t) nameOfTask[t] = names.intern(tasks[t].name);
    names.rank();
    std::vector<stats_detail::NameSums> sums(HOURS, stats_detail::NameSums(names.size()));

    out.grid.resize(out.days.size());
    double maximum = 0;
    for (std::size_t i = 0; i < out.days.size(); ++i) {
        const auto listed = lists.list(window.slotOfDay[i]);
        if (listed.empty()) continue;
        Row& row = out.grid[i];
        const auto bounds = hourBounds(out.days[i], calc);
        // Entry by entry in list order, so each cell's sums are added in that order.
        for (const stats_detail::EntryRef& ref : listed) {
            addToHours(row, sums, bounds, ref, nameOfTask[ref.task], tasks[ref.task].name);
        }
        for (std::size_t h = 0; h < row.size(); ++h) {
            HeatHourCell& cell = row[h];
            if (!sums[h].empty()) cell.taskMinutes = sums[h].take(names);
            if (!(cell.totalMinutes > 0)) continue;
            out.hasData = true;
            if (cell.totalMinutes >= maximum) maximum = cell.totalMinutes;
        }
    }
    out.eventsByDay = stats_detail::eventsByDay<HeatDayEvent>(
        std::move(window.lists), tasks,
        [](const HoravoTask& task, const stats_detail::EntryRef& ref) { return HeatDayEvent{task.name, ref.from, ref.to}; });
    out.maxMinutes = maximum > 0 ? maximum : 1.0;
    return out;
}

HeatMetrics WeeklyHeatGrid::metrics(double availableWidth) {
    // Not a number counts like no width at all.
    if (!(availableWidth > 0)) return {1, 12};
    constexpr double GAP = 2;
    constexpr double TARGET = 12;
    std::optional<HeatMetrics> best;
    double bestDistance = 0;
    double singleCell = 0;
    for (int64_t s = 1; s <= 6; ++s) {
        const auto columns = static_cast<double>(HOURS * s);
        const double cell = std::floor((availableWidth - GAP * (columns - 1)) / columns);
        if (s == 1) singleCell = cell;
        if (!(cell >= 10)) continue;
        const double distance = std::fabs(cell - TARGET);
        if (!best || distance < bestDistance) {
            best = HeatMetrics{s, cell};
            bestDistance = distance;
        }
    }
    return best ? *best : HeatMetrics{1, std::max(singleCell, 8.0)};
}

double WeeklyHeatGrid::opacity(double minutes, double max) {
    if (minutes <= 0) return 0.7;
    return 0.2 + 0.8 * std::pow(minutes / max, 0.4);
}

std::vector<HeatSegment> WeeklyHeatGrid::segments(std::span<const HeatHourCell> hourCells, int64_t squaresPerHour) {
    const int64_t s = squaresPerHour;
    const int64_t n = saturatingMul(HOURS, s);
    if (n <= 0) return {};
    // Whole hours are filled or empty, so the scan moves hour by hour; slot
    // numbers follow from them. Saturation keeps them below n.
    const auto firstSlot = [&](int64_t hour) { return saturatingMul(hour, s); };
    const auto pastSlot = [&](int64_t hour) { return std::min(saturatingMul(hour + 1, s), n); };
    std::array<std::optional<std::string>, HOURS> task;
    for (int64_t h = 0; h < HOURS && static_cast<std::size_t>(h) < hourCells.size() && firstSlot(h) < n; ++h) {
        const HeatHourCell& cell = hourCells[static_cast<std::size_t>(h)];
        if (cell.totalMinutes > 0) task[static_cast<std::size_t>(h)] = cell.dominantTask();
    }
    const auto filled = [&](int64_t hour) { return task[static_cast<std::size_t>(hour)].has_value(); };
    const auto taskOf = [&](int64_t hour) -> const std::string& { return *task[static_cast<std::size_t>(hour)]; };
    const int64_t maxGap = std::max<int64_t>(2, s);

    std::vector<HeatSegment> out;
    int64_t h = 0;
    while (h < HOURS) {
        if (!filled(h)) {
            ++h;
            continue;
        }
        const std::string& current = taskOf(h);
        int64_t last = h;  // the last filled hour of the run
        int64_t bridged = 0;
        while (last + 1 < HOURS) {
            const int64_t next = last + 1;
            if (filled(next)) {
                if (!text::textEqual(taskOf(next), current)) break;
                last = next;
                continue;
            }
            int64_t j = next + 1;
            while (j < HOURS && !filled(j)) ++j;
            if (j >= HOURS) break;
            const int64_t gap = firstSlot(j) - pastSlot(last);
            if (gap > maxGap || !text::textEqual(taskOf(j), current)) break;
            bridged = saturatingAdd(bridged, gap);
            last = j;
        }
        out.push_back({firstSlot(h), pastSlot(last) - 1, current, bridged});
        h = last + 1;
    }
    return out;
}

HeatWindow WeeklyHeatGrid::slotRange(Date day, int64_t flat, int64_t squaresPerHour, const DayCalc& calc) {
    const Date dayStart = calc.startOfDay(day);
    // No squares per hour: no slot, an empty window at the day's start.
    if (squaresPerHour <= 0) return {dayStart.ms(), dayStart.ms()};
    const int64_t hour = flat / squaresPerHour;
    const int64_t sub = flat - squaresPerHour * hour;
    const int64_t hourStart = calc.addHours(dayStart, hour).ms();
    const double slotMinutes = 60.0 / static_cast<double>(squaresPerHour);
    const auto offset = [&](int64_t slots) {
        return saturatingInt64(slotMinutes * static_cast<double>(slots) * static_cast<double>(MINUTE_MS));
    };
    HeatWindow window{saturatingAdd(hourStart, offset(sub)), saturatingAdd(hourStart, offset(sub + 1))};
    // The slots of the day are cut as its hour cells are: nothing past the
    // next day's start, and the day's last slot runs to it, so that on a
    // 25-hour day a segment ending in the last cell keeps that cell's time.
    const int64_t next = stats_detail::nextDayStart(calc, dayStart).ms();
    if (flat >= 0 && flat < saturatingMul(HOURS, squaresPerHour) && next > dayStart.ms()) {
        window.start = std::min(window.start, next);
        window.end = flat == saturatingMul(HOURS, squaresPerHour) - 1 ? next : std::min(window.end, next);
    }
    return window;
}

std::optional<HeatWindow> WeeklyHeatGrid::preciseWindow(const std::vector<HeatDayEvent>& events, int64_t start,
                                                        int64_t end, std::string_view task) {
    std::optional<int64_t> lo;
    std::optional<int64_t> hi;
    for (const HeatDayEvent& event : events) {
        if (!(start < event.to && event.from < end) || !text::textEqual(event.taskName, task)) continue;
        lo = lo ? std::min(*lo, event.from) : event.from;
        hi = hi ? std::max(*hi, event.to) : event.to;
    }
    if (!lo) return std::nullopt;
    const HeatWindow window{std::max(start, *lo), std::min(end, *hi)};
    if (!(window.start < window.end)) return std::nullopt;
    return window;
}

double WeeklyHeatGrid::minutes(const std::vector<HeatDayEvent>& events, std::string_view task, int64_t start,
                               int64_t end) {
    double sum = 0;
    for (const HeatDayEvent& event : events) {
        if (!(start < event.to && event.from < end) || !text::textEqual(event.taskName, task)) continue;
        const int64_t clipped =
            std::max<int64_t>(0, saturatingSub(std::min(event.to, end), std::max(event.from, start)));
        sum += static_cast<double>(clipped) / static_cast<double>(MINUTE_MS);
    }
    return sum;
}

std::string WeeklyHeatGrid::tooltipPlainText(Date day, std::string_view task, double minutes,
                                             std::string_view timeLine, int64_t bridged, int64_t squaresPerHour,
                                             const DayCalc& calc) {
    std::string out = "Horavo - time segment\n\nDate: ";
    out += calc.format(day, "EEEE, MMMM d, yyyy");
    out += '\n';
    out += calc.format(day, "d.M.yyyy");
    out += "\n\nTask: ";
    out += task;
    out += "\nTime logged: ";
    out += Fmt::heatMinutes(minutes);
    out += "\n\n";
    out += plainTimeLine(timeLine);
    if (bridged >= 1) {
        // Below one square per hour this is infinite or negative, which reads "0s".
        const double gapMinutes = 60.0 / static_cast<double>(squaresPerHour) * static_cast<double>(bridged);
        out += "\n\nStreak gap (no logged time): ";
        out += Fmt::heatMinutes(gapMinutes);
    }
    return out;
}

}  // namespace horavo
