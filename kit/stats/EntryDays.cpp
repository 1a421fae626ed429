#include "kit/stats/EntryDays.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "kit/model/Saturating.h"

namespace horavo::stats_detail {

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
        const auto past = nexts.begin() + static_cast<std::ptrdiff_t>(stepEnd);
        return static_cast<std::size_t>(std::upper_bound(nexts.begin(), past, from) - nexts.begin());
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
