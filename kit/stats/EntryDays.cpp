#include "kit/stats/EntryDays.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "kit/model/Saturating.h"

namespace horavo::stats_detail {

namespace {

int64_t utcDay(int64_t ms) { return ms / DAY_MS - (ms % DAY_MS < 0 ? 1 : 0); }

// A stretch of time that the day table must cover: the day of `from` and
// every day on through the one holding `reach`.
struct Probe {
    int64_t from;
    int64_t reach;
};

// Probes in ascending order of `from`. Entries are grouped by UTC day, which
// needs no sorting while the entries lie within a span of days comparable to
// their number; scattered outliers are sorted instead, so that one entry
// decades away never makes the table hold every day in between.
std::vector<Probe> coverage(const std::vector<EntryRef>& refs) {
    int64_t lo = INT64_MAX_V;
    int64_t hi = INT64_MIN_V;
    for (const EntryRef& ref : refs) {
        const int64_t day = utcDay(ref.from);
        lo = std::min(lo, day);
        hi = std::max(hi, day);
    }
    std::vector<Probe> out;
    const auto span = static_cast<uint64_t>(hi - lo) + 1;  // day numbers stay far from the 64-bit limits
    if (span <= 2 * static_cast<uint64_t>(refs.size()) + 1024) {
        std::vector<Probe> buckets(span, Probe{INT64_MAX_V, INT64_MIN_V});
        for (const EntryRef& ref : refs) {
            Probe& bucket = buckets[static_cast<std::size_t>(utcDay(ref.from) - lo)];
            bucket.from = std::min(bucket.from, ref.from);
            bucket.reach = std::max({bucket.reach, ref.from, ref.to});
        }
        for (const Probe& bucket : buckets) {
            if (bucket.from != INT64_MAX_V) out.push_back(bucket);
        }
        return out;
    }
    out.reserve(refs.size());
    for (const EntryRef& ref : refs) out.push_back({ref.from, std::max(ref.from, ref.to)});
    std::sort(out.begin(), out.end(), [](const Probe& a, const Probe& b) { return a.from < b.from; });
    return out;
}

class Lister {
public:
    explicit Lister(const DayCalc& calc) : calc_(calc) {}

    // The days that hold the probes, in runs of consecutive days.
    void buildTable(const std::vector<Probe>& probes) {
        for (const Probe& probe : probes) {
            if (starts_.empty() || probe.from >= nexts_.back()) {
                const int64_t start = calc_.startOfDay(Date::fromMs(probe.from)).ms();
                // Only ever append in order; anything else is left to the
                // calendar walk of the entries concerned.
                if (!starts_.empty() && (start <= starts_.back() || start < nexts_.back())) continue;
                addDay(start);
            }
            while (nexts_.back() > starts_.back() && nexts_.back() <= probe.reach) addDay(nexts_.back());
        }
    }

    // Lists every entry in two passes: one counts each list's length, so
    // that the second writes them in place without growing anything.
    DayLists list(const std::vector<EntryRef>& refs) {
        first_.resize(refs.size());
        for (std::size_t k = 0; k < refs.size(); ++k) {
            first_[k] = locate(refs[k]);
            walk(refs[k], first_[k], [&](std::size_t slot) { ++counts_[slot]; });
        }
        out_.offsets.assign(out_.keys.size() + 1, 0);
        for (std::size_t slot = 0; slot < out_.keys.size(); ++slot) {
            out_.offsets[slot + 1] = out_.offsets[slot] + counts_[slot];
        }
        out_.listed.resize(out_.offsets.back());
        std::vector<std::size_t> cursor(out_.offsets.begin(), out_.offsets.end() - 1);
        for (std::size_t k = 0; k < refs.size(); ++k) {
            walk(refs[k], first_[k], [&](std::size_t slot) { out_.listed[cursor[slot]++] = refs[k]; });
        }
        return std::move(out_);
    }

private:
    static constexpr std::size_t NOWHERE = SIZE_MAX;

    // The table day that holds the entry's start, or NOWHERE.
    std::size_t locate(const EntryRef& ref) const {
        const std::size_t after = upperBoundNearStep(starts_, ref.from, DAY_MS);
        if (after == 0) return NOWHERE;
        const std::size_t i = after - 1;
        return ref.from < nexts_[i] ? i : NOWHERE;
    }

    // Calls visit(slot) for each day the entry is listed under, in order.
    template <class Visit>
    void walk(const EntryRef& ref, std::size_t i, Visit visit) {
        if (i == NOWHERE) return walkFrom(calc_.startOfDay(Date::fromMs(ref.from)).ms(), ref, visit);
        while (!(ref.to < starts_[i])) {
            visit(slots_[i]);
            if (!(nexts_[i] > starts_[i])) return;
            if (i + 1 < starts_.size() && starts_[i + 1] == nexts_[i]) {
                ++i;
            } else {
                return walkFrom(nexts_[i], ref, visit);
            }
        }
    }

    // The day-by-day calendar walk, for what the table does not hold.
    template <class Visit>
    void walkFrom(int64_t day, const EntryRef& ref, Visit visit) {
        while (!(ref.to < day)) {
            const Date date = Date::fromMs(day);
            visit(slotFor(calc_.dayKey(date)));
            const int64_t next = nextDayStart(calc_, date).ms();
            if (!(next > day)) return;
            day = next;
        }
    }

    void addDay(int64_t start) {
        const Date day = Date::fromMs(start);
        starts_.push_back(start);
        nexts_.push_back(nextDayStart(calc_, day).ms());
        slots_.push_back(slotFor(calc_.dayKey(day)));
    }

    std::size_t slotFor(std::string key) {
        const auto [found, added] = slotOf_.try_emplace(key, out_.keys.size());
        if (added) {
            out_.keys.push_back(std::move(key));
            counts_.push_back(0);
        }
        return found->second;
    }

    const DayCalc& calc_;
    std::vector<int64_t> starts_;
    std::vector<int64_t> nexts_;  // equal to the start where the calendar cannot step
    std::vector<std::size_t> slots_;
    std::unordered_map<std::string, std::size_t> slotOf_;
    std::vector<std::size_t> counts_;
    std::vector<std::size_t> first_;
    DayLists out_;
};

}  // namespace

std::size_t upperBoundNearStep(std::span<const int64_t> sorted, int64_t x, int64_t step) {
    const std::size_t n = sorted.size();
    if (n == 0 || x < sorted[0]) return 0;
    const int64_t steps = saturatingSub(x, sorted[0]) / step;
    auto i = static_cast<std::size_t>(std::min<int64_t>(steps, static_cast<int64_t>(n - 1))) + 1;
    // The answer i has sorted[i - 1] <= x < sorted[i] (or i == n).
    for (int tries = 0; tries < 4; ++tries) {
        if (i < n && sorted[i] <= x) {
            ++i;
        } else if (sorted[i - 1] > x) {
            --i;
        } else {
            return i;
        }
    }
    return static_cast<std::size_t>(std::upper_bound(sorted.begin(), sorted.end(), x) - sorted.begin());
}

Date nextDayStart(const DayCalc& calc, Date dayStart) { return calc.startOfDay(calc.addDays(dayStart, 1)); }

DayLists listEntriesByDay(const std::vector<HoravoTask>& tasks, const DayCalc& calc) {
    std::vector<EntryRef> refs;
    std::size_t count = 0;
    for (const HoravoTask& task : tasks) count += task.events.size();
    refs.reserve(count);
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        const auto& events = tasks[t].events;
        for (std::size_t e = 0; e < events.size(); ++e) refs.push_back({t, e, events[e].from.ms(), events[e].to.ms()});
    }
    if (refs.empty()) return {};
    Lister lister(calc);
    lister.buildTable(coverage(refs));
    return lister.list(refs);
}

WindowLists listEntriesOnDays(const std::vector<HoravoTask>& tasks, std::span<const Date> days, const DayCalc& calc) {
    WindowLists out;
    DayLists& lists = out.lists;
    // The day table: start, next day's start (the start itself where the
    // calendar cannot step, which ends every walk there) and list.
    // A day given twice (a calendar date that does not exist gives the
    // next one's start) is one day of the table, its list shared.
    std::vector<int64_t> starts;
    std::vector<int64_t> nexts;
    std::vector<std::size_t> slots;
    starts.reserve(days.size());
    nexts.reserve(days.size());
    slots.reserve(days.size());
    out.slotOfDay.reserve(days.size());
    // Keys of ascending days ascend, and then they are told apart by
    // comparing with the last one; a map is made only if they ever do not.
    std::unordered_map<std::string, std::size_t> slotOf;
    bool ascending = true;
    const auto slotFor = [&](std::string key) {
        if (ascending && (lists.keys.empty() || key > lists.keys.back())) {
            lists.keys.push_back(std::move(key));
            return lists.keys.size() - 1;
        }
        if (ascending) {
            const auto at = std::lower_bound(lists.keys.begin(), lists.keys.end(), key);
            if (at != lists.keys.end() && *at == key) return static_cast<std::size_t>(at - lists.keys.begin());
            ascending = false;
            for (std::size_t k = 0; k < lists.keys.size(); ++k) slotOf.emplace(lists.keys[k], k);
        }
        const auto [found, added] = slotOf.try_emplace(key, lists.keys.size());
        if (added) lists.keys.push_back(std::move(key));
        return found->second;
    };
    for (const Date day : days) {
        const std::size_t slot = slotFor(calc.dayKey(day));
        out.slotOfDay.push_back(slot);
        if (!starts.empty() && !(day.ms() > starts.back())) continue;
        starts.push_back(day.ms());
        nexts.push_back(nextDayStart(calc, day).ms());
        slots.push_back(slot);
    }
    // Walks of the calendar past a day where it cannot step stop there.
    std::size_t stepEnd = starts.size();
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (!(nexts[i] > starts[i])) {
            stepEnd = i + 1;
            break;
        }
    }
    // An entry's walk from the start of its first day reaches day i exactly
    // when the day ends after the entry's start and starts no later than its
    // end: days are found by search, never stepped through from the entry's
    // own first day.
    const auto firstDay = [&](int64_t from) {
        return static_cast<std::size_t>(std::upper_bound(nexts.begin(), nexts.begin() + static_cast<std::ptrdiff_t>(stepEnd), from) -
                                        nexts.begin());
    };
    std::vector<std::size_t> counts(lists.keys.size(), 0);
    // Entries wholly before the first day or after the last touch none.
    const int64_t windowFirst = stepEnd > 0 ? starts.front() : 0;
    const int64_t windowPast = stepEnd > 0 ? nexts[stepEnd - 1] : 0;
    const auto walk = [&](const EntryRef& ref, auto visit) {
        if (stepEnd == 0 || ref.to < windowFirst || !(ref.from < windowPast)) return;
        for (std::size_t i = firstDay(ref.from); i < stepEnd && !(ref.to < starts[i]); ++i) visit(slots[i]);
    };
    std::vector<EntryRef> refs;
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        const auto& events = tasks[t].events;
        for (std::size_t e = 0; e < events.size(); ++e) {
            const EntryRef ref{t, e, events[e].from.ms(), events[e].to.ms()};
            bool listed = false;
            walk(ref, [&](std::size_t slot) {
                ++counts[slot];
                listed = true;
            });
            if (listed) refs.push_back(ref);
        }
    }
    lists.offsets.assign(lists.keys.size() + 1, 0);
    for (std::size_t slot = 0; slot < lists.keys.size(); ++slot) {
        lists.offsets[slot + 1] = lists.offsets[slot] + counts[slot];
    }
    lists.listed.resize(lists.offsets.back());
    std::vector<std::size_t> cursor(lists.offsets.begin(), lists.offsets.end() - 1);
    for (const EntryRef& ref : refs) walk(ref, [&](std::size_t slot) { lists.listed[cursor[slot]++] = ref; });
    return out;
}

}  // namespace horavo::stats_detail
