#include "kit/stats/Breakdown.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "kit/model/Accent.h"
#include "kit/model/Fmt.h"
#include "kit/model/Saturating.h"
#include "kit/stats/EntryDays.h"

namespace horavo::Analytics {

namespace {

// Ranges of up to this many days are charted per day, longer ones per week.
constexpr std::size_t MAX_DAILY_DAYS = 42;
// now less 29 x 24 hours: the first day when there is no entry at all.
constexpr int64_t DEFAULT_LOOKBACK_MS = 29 * DAY_MS;
constexpr std::size_t WEEKLY_COLOR_COUNT = 5;

std::vector<Date> chartDays(const std::vector<HoravoTask>& tasks, const Range& range, Date now,
                            const DayCalc& calc) {
    if (range.from && range.to) return calc.days(*range.from, *range.to);
    std::optional<Date> earliest;
    for (const HoravoTask& task : tasks) {
        for (const TimeEvent& event : task.events) {
            if (!earliest || event.from < *earliest) earliest = event.from;
        }
    }
    const Date first = earliest.value_or(Date::fromMs(saturatingSub(now.ms(), DEFAULT_LOOKBACK_MS)));
    return calc.days(calc.startOfDay(first), calc.endOfDay(now));
}

// Milliseconds per (row, slice slot). Dense while that table stays small
// (the usual handful of top ids), hashed when a caller passes very many.
class SliceSums {
public:
    SliceSums(std::size_t rows, std::size_t slots) : slots_(slots) {
        if (rows <= DENSE_LIMIT / slots) dense_.assign(rows * slots, 0);
    }

    void add(std::size_t row, std::size_t slot, int64_t ms) {
        int64_t& sum = dense_.empty() ? sparse_[row * slots_ + slot] : dense_[row * slots_ + slot];
        sum = saturatingAdd(sum, ms);
    }

    int64_t at(std::size_t row, std::size_t slot) const {
        if (!dense_.empty()) return dense_[row * slots_ + slot];
        const auto found = sparse_.find(row * slots_ + slot);
        return found == sparse_.end() ? 0 : found->second;
    }

    bool denseTable() const { return !dense_.empty(); }
    const std::unordered_map<std::size_t, int64_t>& sparse() const { return sparse_; }

private:
    static constexpr std::size_t DENSE_LIMIT = std::size_t{1} << 20;
    std::size_t slots_;
    std::vector<int64_t> dense_;
    std::unordered_map<std::size_t, int64_t> sparse_;
};

void addSlice(BreakdownRow& row, std::string_view key, int64_t ms) {
    // A top id spelled "__other" shares the slice of all others.
    auto found = row.slices.find(key);
    if (found == row.slices.end()) found = row.slices.emplace(std::string(key), 0).first;
    found->second = saturatingAdd(found->second, ms);
    row.totalMs = saturatingAdd(row.totalMs, ms);
}

}  // namespace

std::vector<BreakdownRow> breakdown(const std::vector<HoravoTask>& tasks, const Range& range,
                                    const std::vector<std::string>& topIds, Date now, const DayCalc& calc) {
    const std::vector<Date> days = chartDays(tasks, range, now, calc);

    // Each day's window [S, E + 1), worked out once.
    std::vector<int64_t> starts;
    std::vector<int64_t> ends;
    starts.reserve(days.size());
    ends.reserve(days.size());
    for (const Date day : days) {
        starts.push_back(calc.startOfDay(day).ms());
        ends.push_back(saturatingAdd(calc.endOfDay(day).ms(), 1));
    }

    // Rows, and the row of every day.
    std::vector<BreakdownRow> rows;
    std::vector<std::size_t> rowOf(days.size());
    if (days.size() <= MAX_DAILY_DAYS) {
        for (std::size_t i = 0; i < days.size(); ++i) {
            rows.push_back({calc.dayKey(days[i]), days[i], calc.format(days[i], "MMM d"),
                            calc.format(days[i], "EEEE, MMM d, yyyy"), calc.format(days[i], "d.M.yyyy"), {}, 0});
            rowOf[i] = i;
        }
    } else {
        std::unordered_map<std::string, std::size_t> weekRow;
        for (std::size_t i = 0; i < days.size(); ++i) {
            const Date weekStart = calc.startOfWeek(days[i]);
            std::string key = calc.dayKey(weekStart);
            const auto [found, added] = weekRow.try_emplace(key, rows.size());
            if (added) {
                rows.push_back({std::move(key), weekStart, calc.format(weekStart, "MMM d"),
                                "Week of " + calc.format(weekStart, "MMMM d, yyyy"),
                                calc.format(weekStart, "d.M.yyyy"), {}, 0});
            }
            rowOf[i] = found->second;
        }
    }

    // Slice slots: one per distinct top id (composed and decomposed spellings
    // are one id), then the slot of all others.
    std::unordered_map<std::string_view, std::size_t, text::TextHash, text::TextEqual> topSlot;
    std::vector<std::string_view> slotKeys;
    for (const std::string& id : topIds) {
        if (topSlot.try_emplace(id, slotKeys.size()).second) slotKeys.push_back(id);
    }
    const std::size_t otherSlot = slotKeys.size();
    slotKeys.push_back(otherKey);

    // Each entry starts at its first day with time (a search over the day
    // ends) and is walked only over the days it covers in part, at most its
    // first and last; the run of days it covers whole between them is kept
    // as a run and added once per day and slot below, however many entries
    // share it. So an entry spanning years costs what two days cost, and the
    // chart as a whole what its days and entries cost. Parts are whole
    // milliseconds of at least 1 and sums saturate, so summing them in any
    // grouping gives the same slices as summing per task and day.
    SliceSums sums(rows.size(), slotKeys.size());
    struct Run {
        std::size_t slot, first, past;  // whole days [first, past)
    };
    std::vector<Run> runs;
    for (const HoravoTask& task : tasks) {
        if (task.events.empty()) continue;
        const auto top = topSlot.find(std::string_view(task.id));
        const std::size_t slot = top == topSlot.end() ? otherSlot : top->second;
        for (const TimeEvent& event : task.events) {
            const int64_t f = event.from.ms();
            const int64_t t = event.to.ms();
            std::size_t i = stats_detail::upperBoundNearStep(ends, f, DAY_MS);
            if (i >= days.size() || !(starts[i] < t)) continue;
            // The days it covers whole: start at or after f, end at or before t.
            const auto wholeFirst = static_cast<std::size_t>(
                std::lower_bound(starts.begin() + static_cast<std::ptrdiff_t>(i), starts.end(), f) - starts.begin());
            const auto wholePast = static_cast<std::size_t>(
                std::upper_bound(ends.begin() + static_cast<std::ptrdiff_t>(i), ends.end(), t) - ends.begin());
            const auto partly = [&](std::size_t k) {
                const int64_t part = overlapMs(f, t, starts[k], ends[k]);
                if (part >= 1) sums.add(rowOf[k], slot, part);
            };
            if (wholeFirst + 1 < wholePast) {
                for (; i < wholeFirst; ++i) partly(i);
                runs.push_back({slot, wholeFirst, wholePast});
                i = wholePast;
            }
            for (; i < days.size() && starts[i] < t; ++i) partly(i);
        }
    }
    // The runs of each slot as counts of entries per day: a sweep over the
    // starts and ends of the slot's runs, touching only the days they cover.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return a.slot != b.slot ? a.slot < b.slot : a.first < b.first;
    });
    std::vector<std::size_t> pasts;
    for (std::size_t g = 0; g < runs.size();) {
        const std::size_t slot = runs[g].slot;
        pasts.clear();
        std::size_t count = 0;  // runs covering the day
        for (std::size_t k = runs[g].first;;) {
            while (g < runs.size() && runs[g].slot == slot && runs[g].first <= k) {
                pasts.push_back(runs[g].past);
                std::push_heap(pasts.begin(), pasts.end(), std::greater<>());
                ++count;
                ++g;
            }
            while (!pasts.empty() && pasts.front() <= k) {
                std::pop_heap(pasts.begin(), pasts.end(), std::greater<>());
                pasts.pop_back();
                --count;
            }
            if (count == 0) {
                if (g >= runs.size() || runs[g].slot != slot) break;
                k = runs[g].first;
                continue;
            }
            const int64_t whole = ends[k] - starts[k];
            if (whole >= 1) sums.add(rowOf[k], slot, saturatingMul(static_cast<int64_t>(count), whole));
            ++k;
        }
    }

    if (sums.denseTable()) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t s = 0; s < slotKeys.size(); ++s) {
                if (const int64_t ms = sums.at(r, s); ms > 0) addSlice(rows[r], slotKeys[s], ms);
            }
        }
    } else {
        for (const auto& [cell, ms] : sums.sparse()) {
            if (ms > 0) addSlice(rows[cell / slotKeys.size()], slotKeys[cell % slotKeys.size()], ms);
        }
    }
    return rows;
}

std::vector<GroupTotals> groupTotals(const std::vector<TaskGroup>& groups, const std::vector<HoravoTask>& tasks) {
    // Each task's all-time total is summed once, when a group first names it:
    // an id repeated in one group or named by many groups walks its entries
    // once. The members share the tasks' entries with the caller's list.
    struct Found {
        const HoravoTask* task;
        std::optional<int64_t> ms;
    };
    std::unordered_map<std::string_view, Found, text::TextHash, text::TextEqual> byId;
    for (const HoravoTask& task : tasks) byId.try_emplace(task.id, Found{&task, std::nullopt});

    std::vector<GroupTotals> out;
    out.reserve(groups.size());
    for (const TaskGroup& group : groups) {
        GroupTotals total{group, 0, {}, {}};
        for (const std::string& id : group.taskIds) {
            const auto found = byId.find(std::string_view(id));
            if (found == byId.end()) {
                total.orphanIds.push_back(id);
            } else {
                Found& named = found->second;
                if (!named.ms) named.ms = named.task->totalMs();
                total.members.push_back({*named.task, *named.ms});
            }
        }
        std::stable_sort(total.members.begin(), total.members.end(),
                         [](const TaskTotal& a, const TaskTotal& b) { return a.ms > b.ms; });
        for (const TaskTotal& member : total.members) total.ms = saturatingAdd(total.ms, member.ms);
        out.push_back(std::move(total));
    }
    return out;
}

std::string groupCopyText(const GroupTotals& total) {
    // " — " (U+2014 EM DASH) after the name; "  · " (U+00B7 MIDDLE DOT) before each member.
    constexpr std::string_view LINE_PREFIX = "\n  \u00b7 ";
    std::string out = total.group.name + " \u2014 " + Fmt::fmtMs(total.ms);
    for (const TaskTotal& member : total.members) {
        out += LINE_PREFIX;
        out += member.task.name;
        out += ": ";
        out += Fmt::fmtMs(member.ms);
    }
    if (!total.orphanIds.empty()) {
        out += LINE_PREFIX;
        out += std::to_string(total.orphanIds.size());
        out += " removed task(s) (no longer in app)";
    }
    return out;
}

WeeklyTaskColors weeklyTaskColors(const std::vector<HoravoTask>& tasks, std::optional<std::string_view> liveTaskId,
                                  Date now, const DayCalc& calc) {
    // The 10 calendar days through today, without today's last millisecond.
    const Date end = calc.endOfDay(now);
    const int64_t endMs = end.ms();
    const int64_t startMs = calc.startOfDay(calc.addDays(end, -9)).ms();

    std::vector<std::pair<const HoravoTask*, int64_t>> withTime;
    for (const HoravoTask& task : tasks) {
        int64_t ms = 0;
        for (const TimeEvent& event : task.events) {
            ms = saturatingAdd(ms, overlapMs(event.from.ms(), event.to.ms(), startMs, endMs));
        }
        if (ms >= 1) withTime.emplace_back(&task, ms);
    }
    std::stable_sort(withTime.begin(), withTime.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    WeeklyTaskColors out;
    const std::size_t shown = std::min(withTime.size(), WEEKLY_COLOR_COUNT);
    for (std::size_t i = 0; i < shown; ++i) {
        const std::string& name = withTime[i].first->name;
        out.colors.insert_or_assign(name, std::string(Accent::taskChartPalette[i]));
        out.order.push_back(name);
    }
    out.hasOther = withTime.size() > WEEKLY_COLOR_COUNT;

    if (liveTaskId) {
        const auto live = std::find_if(tasks.begin(), tasks.end(),
                                       [&](const HoravoTask& task) { return text::textEqual(task.id, *liveTaskId); });
        if (live != tasks.end() && !out.colors.contains(live->name)) {
            const TaskColors yearly = yearlyTaskColors(tasks);
            out.colors.emplace(live->name, yearly.at(live->name));
            out.order.push_back(live->name);
        }
    }
    return out;
}

TaskColors yearlyTaskColors(const std::vector<HoravoTask>& tasks) {
    TaskColors out;
    const std::size_t n = Accent::taskChartPalette.size();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        out.insert_or_assign(tasks[i].name, std::string(Accent::taskChartPalette[i % n]));
    }
    return out;
}

}  // namespace horavo::Analytics
