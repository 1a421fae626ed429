#include "kit/stats/Analytics.h"

#include <algorithm>
#include <array>
#include <utility>

#include "kit/model/Fmt.h"
#include "kit/model/Saturating.h"
#include "platform/text/TextCompare.h"

namespace horavo::Analytics {

namespace {

// " – ": a space, U+2013 EN DASH and a space.
constexpr std::string_view RANGE_DASH = " \u2013 ";

std::string spanLabel(const DayCalc& calc, Date from, Date to) {
    std::string out = calc.format(from, "MMM d");
    out += RANGE_DASH;
    out += calc.format(to, "MMM d, yyyy");
    return out;
}

// The local calendar days of instants, each standing for its day key: two
// dates share a day key exactly when they share this number (dates the
// calendar cannot place all share the key "0000-00-00" and here one number).
// Much cheaper than formatting a key per entry, and cheaper again
// remembered: each UTC day keeps the last two spans of instants met in it
// that share a local day and an offset, so an instant inside one costs a
// probe and a comparison, not a zone lookup, and its day has been reported
// already. A table of a few hundred UTC days, on the stack, since fresh
// memory per call costs more than the walk.
class LocalDays {
public:
    explicit LocalDays(const Calendar& calendar) : times_(calendar) {}

    // Calls newDay(day) with d's local day unless an instant met before
    // shared d's span; so every day met is reported at least once.
    template <class NewDay>
    void meet(Date d, NewDay newDay) {
        const int64_t ms = d.ms();
        const int64_t utcDay = ms / DAY_MS - (ms % DAY_MS < 0 ? 1 : 0);
        Slot& slot = slots_[static_cast<uint64_t>(utcDay) % SLOTS];
        if (slot.utcDay == utcDay) {
            for (unsigned i = 0; i < slot.used; ++i) {
                if (ms >= slot.spans[i].fromMs && ms < slot.spans[i].untilMs) return;
            }
        } else {
            slot.utcDay = utcDay;
            slot.used = 0;
            slot.next = 0;
        }
        const auto span = times_.daySpan(d);
        if (!span) {
            newDay(INT64_MIN_V);
            return;
        }
        slot.spans[slot.next] = *span;
        slot.next = (slot.next + 1) % SPANS;
        if (slot.used < SPANS) ++slot.used;
        newDay(span->day);
    }

private:
    static constexpr std::size_t SLOTS = 256;
    static constexpr unsigned SPANS = 2;
    struct Slot {
        int64_t utcDay = INT64_MIN_V;  // no instant's UTC day
        Calendar::LocalTimes::DaySpan spans[SPANS]{};
        unsigned used = 0;
        unsigned next = 0;
    };
    Calendar::LocalTimes times_;
    std::array<Slot, SLOTS> slots_{};
};

// The distinct day numbers of the counted entries: an open-addressing table
// that stays a few kilobytes for the few hundred days a list spans. A hash
// set's node per day, or a list of every entry's day, costs far more (on a
// busy machine mostly in page faults) than the walk over the entries itself.
class DaySet {
public:
    void add(int64_t day) {
        if (day == last_ && count_ > 0) return;  // entries mostly come in runs of a day
        last_ = day;
        // Days near the first one go to a bit map: a bit test instead of a
        // probe for the few years around it that nearly every entry lies in.
        if (count_ == 0) base_ = static_cast<uint64_t>(day) - NEAR_DAYS / 2;
        if (const uint64_t near = static_cast<uint64_t>(day) - base_; near < NEAR_DAYS) {
            uint64_t& word = near_[near / 64];
            const uint64_t bit = uint64_t{1} << (near % 64);
            if (!(word & bit)) ++count_;
            word |= bit;
            return;
        }
        if (day == EMPTY) {
            count_ += holdsEmpty_ ? 0 : 1;
            holdsEmpty_ = true;
            return;
        }
        if ((count_ + 1) * 2 > slots_.size()) grow();
        if (place(day)) ++count_;
    }
    std::size_t count() const { return count_; }

private:
    static constexpr int64_t EMPTY = INT64_MAX_V;
    static constexpr uint64_t NEAR_DAYS = 4096;

    std::size_t slotOf(int64_t day) const {
        // Fibonacci hashing: the high bits of the product spread nearby days.
        return static_cast<std::size_t>((static_cast<uint64_t>(day) * 0x9E3779B97F4A7C15ULL) >> shift_);
    }
    // Whether the day was new.
    bool place(int64_t day) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = slotOf(day);; i = (i + 1) & mask) {
            if (slots_[i] == day) return false;
            if (slots_[i] == EMPTY) {
                slots_[i] = day;
                return true;
            }
        }
    }
    void grow() {
        std::vector<int64_t> old(slots_.size() * 2, EMPTY);
        old.swap(slots_);
        --shift_;
        for (int64_t day : old) {
            if (day != EMPTY) place(day);
        }
    }

    std::array<uint64_t, NEAR_DAYS / 64> near_{};
    uint64_t base_ = 0;  // the first day of the map, wrapping as unsigned numbers do
    std::vector<int64_t> slots_ = std::vector<int64_t>(64, EMPTY);
    unsigned shift_ = 64 - 6;
    std::size_t count_ = 0;
    int64_t last_ = 0;
    bool holdsEmpty_ = false;
};

}  // namespace

std::string_view label(StatsRange range) {
    switch (range) {
        case StatsRange::today: return "Today";
        case StatsRange::week: return "Week";
        case StatsRange::month: return "Month";
        case StatsRange::alltime: return "All Time";
        case StatsRange::custom: return "Custom";
    }
    return {};
}

int64_t entryWindowMs(const TimeEvent& event, int64_t first, int64_t last) {
    return overlapMs(event.from.ms(), event.to.ms(), first, saturatingAdd(last, 1));
}

int64_t taskWindowMs(const HoravoTask& task, int64_t first, int64_t last) {
    const int64_t end = saturatingAdd(last, 1);
    int64_t sum = 0;
    for (const TimeEvent& event : task.events) {
        sum = saturatingAdd(sum, overlapMs(event.from.ms(), event.to.ms(), first, end));
    }
    return sum;
}

Range range(StatsRange period, std::optional<Date> customFrom, std::optional<Date> customTo, Date now,
            const DayCalc& calc) {
    switch (period) {
        case StatsRange::today:
            return {calc.startOfDay(now), calc.endOfDay(now), calc.format(now, "MMM d, yyyy")};
        case StatsRange::week: {
            const Date from = calc.startOfWeek(now);
            const Date to = calc.endOfWeek(now);
            return {from, to, spanLabel(calc, from, to)};
        }
        case StatsRange::month:
            return {calc.startOfMonth(now), calc.endOfMonth(now), calc.format(now, "MMMM yyyy")};
        case StatsRange::alltime:
            return {std::nullopt, std::nullopt, "All time"};
        case StatsRange::custom: {
            const Date from = calc.startOfDay(customFrom.value_or(now));
            const Date to = calc.endOfDay(customTo.value_or(now));
            return {from, to, spanLabel(calc, from, to)};
        }
    }
    return {std::nullopt, std::nullopt, "All time"};
}

int64_t taskMs(const HoravoTask& task, std::optional<Date> from, std::optional<Date> to) {
    if (!from || !to) return task.totalMs();
    return taskWindowMs(task, from->ms(), to->ms());
}

int64_t todayMs(const HoravoTask& task, Date now, const DayCalc& calc) {
    return taskWindowMs(task, calc.startOfDay(now).ms(), calc.endOfDay(now).ms());
}

int64_t todayMs(const std::vector<HoravoTask>& tasks, Date now, const DayCalc& calc) {
    // The day's bounds once for the whole list.
    const int64_t first = calc.startOfDay(now).ms();
    const int64_t last = calc.endOfDay(now).ms();
    int64_t sum = 0;
    for (const HoravoTask& task : tasks) sum = saturatingAdd(sum, taskWindowMs(task, first, last));
    return sum;
}

std::vector<HoravoTask> withLive(std::vector<HoravoTask> tasks, const std::optional<Running>& running,
                                 int64_t now) {
    if (!running) return tasks;
    const Date from = Date::fromMs(running->startTime);
    const Date to = Date::fromMs(std::max(now, running->startTime));
    for (HoravoTask& task : tasks) {
        if (!text::textEqual(task.id, running->taskId)) continue;
        task.events.push_back(TimeEvent{std::string(LIVE_EVENT_ID), from, to, std::string(LIVE_EVENT_NAME),
                                        task.id, std::nullopt, std::nullopt});
    }
    return tasks;
}

namespace {

// The display order as the input positions of the kept tasks. Every key is
// worked out once, before sorting; the comparison only reads them. The rank
// orders the running task, then tasks without entries, then tasks with
// entries; the input position breaks every tie, so the order is total and
// an unstable sort gives the stable order.
std::vector<std::size_t> displayOrder(const std::vector<HoravoTask>& tasks,
                                      std::optional<std::string_view> runningTaskId) {
    struct Key {
        int64_t latestStart;
        std::size_t position;
        int rank;
    };
    std::vector<Key> keys;
    keys.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const HoravoTask& task = tasks[i];
        if (task.hidden) continue;
        // Date.ms is monotonic, so the latest date gives the largest start in ms.
        const std::optional<Date> latest = task.latestEventFrom();
        const bool running = runningTaskId && text::textEqual(task.id, *runningTaskId);
        keys.push_back({latest ? latest->ms() : 0, i, (running ? 0 : 2) + (latest ? 1 : 0)});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.latestStart != b.latestStart) return a.latestStart > b.latestStart;
        return a.position < b.position;
    });
    std::vector<std::size_t> order(keys.size());
    for (std::size_t j = 0; j < keys.size(); ++j) order[j] = keys[j].position;
    return order;
}

// One pass over the entries gives the totals and the days with time. An
// entry counts on the day it starts, also when it began before the range.
// Without both bounds each entry counts max(0, t - f), as the task's whole
// total does. take(i) gives task i for its total: a copy (sharing the
// entries) or the task moved out of a list handed over.
template <class Take>
StatsSummary summarize(const std::vector<HoravoTask>& tasks, const Range& range, const DayCalc& calc, Take take) {
    StatsSummary summary;
    summary.totals.reserve(tasks.size());
    const bool bounded = range.from && range.to;
    const int64_t first = bounded ? range.from->ms() : 0;
    const int64_t end = bounded ? saturatingAdd(range.to->ms(), 1) : 0;
    DaySet days;
    LocalDays localDays(calc.calendar);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        int64_t ms = 0;
        for (const TimeEvent& event : tasks[i].events) {
            const int64_t f = event.from.ms();
            const int64_t t = event.to.ms();
            const int64_t counted = bounded ? overlapMs(f, t, first, end) : std::max<int64_t>(saturatingSub(t, f), 0);
            if (counted < 1) continue;
            ms = saturatingAdd(ms, counted);
            localDays.meet(event.from, [&](int64_t day) { days.add(day); });
        }
        summary.totals.emplace_back(take(i), ms);
        summary.totalMs = saturatingAdd(summary.totalMs, ms);
    }
    const std::size_t dayCount = days.count();
    if (summary.totalMs >= 1 && dayCount > 0) {
        const double average = Fmt::jsRound(static_cast<double>(summary.totalMs) / static_cast<double>(dayCount));
        summary.dailyAverageMs = saturatingInt64(average);
    }

    // Order indices, so that only the few tasks kept are copied.
    std::vector<std::size_t> withTime;
    for (std::size_t i = 0; i < summary.totals.size(); ++i) {
        if (summary.totals[i].ms >= 1) withTime.push_back(i);
    }
    std::stable_sort(withTime.begin(), withTime.end(), [&](std::size_t a, std::size_t b) {
        return summary.totals[a].ms > summary.totals[b].ms;
    });
    if (withTime.size() > TOP_TASK_COUNT) withTime.resize(TOP_TASK_COUNT);
    summary.topTasks.reserve(withTime.size());
    for (std::size_t i : withTime) summary.topTasks.push_back(summary.totals[i]);
    return summary;
}

}  // namespace

std::vector<HoravoTask> sortTasks(const std::vector<HoravoTask>& tasks, std::optional<std::string_view> runningTaskId) {
    const std::vector<std::size_t> order = displayOrder(tasks, runningTaskId);
    std::vector<HoravoTask> out;
    out.reserve(order.size());
    for (std::size_t i : order) out.push_back(tasks[i]);
    return out;
}

std::vector<HoravoTask> sortTasks(std::vector<HoravoTask>&& tasks, std::optional<std::string_view> runningTaskId) {
    // The tasks are put in order where they are, following the permutation's
    // cycles: a fresh list of the size of the input costs more in first
    // touches of its memory than the moves. The hidden tasks fill the places
    // after the kept ones and are dropped with them.
    std::vector<std::size_t> from = displayOrder(tasks, runningTaskId);
    const std::size_t kept = from.size();
    from.resize(tasks.size());
    std::size_t next = kept;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].hidden) from[next++] = i;
    }
    for (std::size_t start = 0; start < kept; ++start) {
        if (from[start] == start) continue;
        HoravoTask held = std::move(tasks[start]);
        std::size_t place = start;
        for (;;) {
            const std::size_t source = std::exchange(from[place], place);
            if (source == start) {
                tasks[place] = std::move(held);
                break;
            }
            tasks[place] = std::move(tasks[source]);
            place = source;
        }
    }
    tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(kept), tasks.end());
    return std::move(tasks);
}

StatsSummary statsSummary(const std::vector<HoravoTask>& tasks, const Range& range, const DayCalc& calc) {
    return summarize(tasks, range, calc, [&](std::size_t i) -> const HoravoTask& { return tasks[i]; });
}

StatsSummary statsSummary(std::vector<HoravoTask>&& tasks, const Range& range, const DayCalc& calc) {
    // Moving a task out leaves its entries behind empty, and the walk reads
    // task i's entries before moving task i.
    return summarize(tasks, range, calc, [&](std::size_t i) -> HoravoTask&& { return std::move(tasks[i]); });
}

}  // namespace horavo::Analytics
