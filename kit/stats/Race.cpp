/*
 * Prepares the data of a race replay: keys turns a preset into the first and last day,
 * mergeIntervals joins each user's events into separate intervals, and totalsAt adds up their time
 * to a given moment. Merging has to come first, because totalsAt adds intervals as they stand and
 * would count an overlap twice. One merged map can serve many calls of totalsAt with different
 * moments.
 */
#include "kit/stats/Race.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kit/model/Accent.h"
#include "kit/model/Saturating.h"
#include "kit/model/Time.h"

namespace horavo::Race {

std::string_view label(Preset preset) {
    switch (preset) {
        case Preset::pastWeek: return "Past week";
        case Preset::thisWeek: return "This week";
        case Preset::thisMonth: return "This month";
        case Preset::lastMonth: return "Last month";
        case Preset::custom: return "Custom";
    }
    return {};
}

Keys keys(Preset preset, std::optional<Date> customFrom, std::optional<Date> customTo, Date now,
          const DayCalc& calc) {
    const Date today = calc.startOfDay(now);
    // Calendar days, not 144 hours: a day may be shorter or longer than 24 hours.
    const auto sixDaysBack = [&] { return calc.addDays(today, -6); };
    switch (preset) {
        // Six days back and today make seven days, both ends included.
        case Preset::pastWeek: return {calc.dayKey(sixDaysBack()), calc.dayKey(today)};
        case Preset::thisWeek: return {calc.dayKey(calc.startOfWeek(today)), calc.dayKey(today)};
        case Preset::thisMonth: return {calc.dayKey(calc.startOfMonth(today)), calc.dayKey(today)};
        case Preset::lastMonth: {
            const Date first = calc.startOfMonth(calc.addMonths(today, -1));
            return {calc.dayKey(first), calc.dayKey(calc.endOfMonth(first))};
        }
        case Preset::custom:
            // Each missing end has its own default, so one may be given without the other.
            return {calc.dayKey(customFrom.value_or(sixDaysBack())), calc.dayKey(customTo.value_or(today))};
    }
    return {calc.dayKey(today), calc.dayKey(today)};
}

MergedIntervals mergeIntervals(const std::vector<RaceResponse::Event>& events) {
    using Span = std::pair<int64_t, int64_t>;
    // Ids group as texts (the first spelling names the group); the exact
    // bytes are looked up by hash first, as a replay has many events per member.
    std::map<std::string, std::vector<Span>, text::TextLess> groups;
    // Holds views of the events' ids and pointers into groups. Both stay valid: the events are not
    // changed, and a std::map does not move its elements when others are added.
    std::unordered_map<std::string_view, std::vector<Span>*> byBytes;
    for (const RaceResponse::Event& event : events) {
        auto found = byBytes.find(event.userId);
        // A spelling with new bytes goes through the text comparison of groups, so text-equal
        // spellings end up sharing one vector.
        if (found == byBytes.end()) found = byBytes.emplace(event.userId, &groups[event.userId]).first;
        found->second->emplace_back(event.from, event.to);
    }
    MergedIntervals out;
    for (auto& [id, spans] : groups) {
        // By start, then end; spans equal in both are interchangeable, so no stable sort is needed.
        std::sort(spans.begin(), spans.end());
        std::vector<RaceResponse::Event> merged;
        for (const auto& [from, to] : spans) {
            // Touching intervals join too: 0 to 5 and 5 to 8 become 0 to 8.
            if (!merged.empty() && !(merged.back().to < from)) {
                // The maximum matters for an interval inside the one before: 0 to 10 followed by 2
                // to 5 stays 0 to 10.
                merged.back().to = std::max(merged.back().to, to);
            } else {
                merged.push_back(RaceResponse::Event{id, from, to});
            }
        }
        // groups has the same order as the result, so the end is the right hint for each
        // insertion.
        out.emplace_hint(out.end(), id, std::move(merged));
    }
    return out;
}

std::vector<Row> totalsAt(const MergedIntervals& merged, const std::vector<RaceResponse::User>& users,
                          int64_t rangeStart, int64_t at) {
    std::vector<Row> rows;
    rows.reserve(users.size());
    for (const RaceResponse::User& user : users) {
        int64_t total = 0;
        // A user without intervals keeps a total of 0 and still gets a row.
        if (const auto found = merged.find(user.id); found != merged.end())
            for (const RaceResponse::Event& interval : found->second)
                total = saturatingAdd(total, overlapMs(interval.from, interval.to, rangeStart, at));
        // An empty colour counts as sent.
        rows.push_back(Row{user.id, user.name, user.color ? *user.color : std::string(Accent::colorForId(user.id)),
                           total});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.ms != b.ms) return a.ms > b.ms;
        return text::localizedLess(a.name, b.name);
    });
    return rows;
}

}  // namespace horavo::Race
