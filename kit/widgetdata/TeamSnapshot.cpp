/*
 * Turns a presence answer into a snapshot and works out what the team widget shows from it at a
 * given moment. Stored times leave the running timer out; todayLive adds its part up to now. rows
 * filters and sorts by that sum, and totalMs and trackingCount go through rows, so a snapshot of
 * another day gives no rows and zero for both. applying edits one member's row locally after a
 * timer change.
 */
#include "kit/widgetdata/TeamSnapshot.h"

#include <algorithm>

#include "kit/model/Saturating.h"
#include "platform/text/TextCompare.h"

namespace horavo {
namespace {

// Clips the stretch to now's day: a timer started at 23:00 yesterday and read at 01:00 gives one
// hour, not two.
int64_t todayPart(int64_t startTime, int64_t until, Date now, const DayCalc& calc) {
    return liveRangeMs(startTime, until, calc.startOfDay(now), calc.endOfDay(now));
}

}  // namespace

int64_t TeamSnapshot::Member::todayLive(Date now, const DayCalc& calc) const {
    if (!startTime) return todayMs;
    return saturatingAdd(todayMs, todayPart(*startTime, now.ms(), now, calc));
}

const TeamSnapshot& TeamSnapshot::empty() {
    static const TeamSnapshot value{};
    return value;
}

TeamSnapshot TeamSnapshot::from(const PresenceResponse& response, std::string day, std::optional<std::string> myId,
                                Date now) {
    TeamSnapshot out{std::move(day), now.ms(), std::move(myId), {}};
    out.members.reserve(response.leaderboard.size());
    for (const LeaderboardEntry& entry : response.leaderboard)
        out.members.push_back({entry.userId, entry.name, entry.todayMs, entry.startTime, entry.taskName});
    return out;
}

std::vector<TeamSnapshot::Member> TeamSnapshot::rows(Date now, const DayCalc& calc) const {
    if (day != calc.dayKey(now)) return {};
    struct Row {
        int64_t live;
        const Member* member;
    };
    // Live time is worked out once per member, so the sort compares fixed numbers; the pointers go
    // into `members`, which this const method leaves alone.
    std::vector<Row> visible;
    for (const Member& member : members)
        if (member.todayMs > 0 || member.live()) visible.push_back({member.todayLive(now, calc), &member});
    // Stable, so members with equal time and equal names keep the leaderboard order.
    std::stable_sort(visible.begin(), visible.end(), [](const Row& a, const Row& b) {
        if (a.live != b.live) return a.live > b.live;
        return text::localizedCaseInsensitiveCompare(a.member->name, b.member->name) < 0;
    });
    std::vector<Member> out;
    out.reserve(visible.size());
    for (const Row& row : visible) out.push_back(*row.member);
    return out;
}

int64_t TeamSnapshot::totalMs(Date now, const DayCalc& calc) const {
    int64_t sum = 0;
    for (const Member& member : rows(now, calc)) sum = saturatingAdd(sum, member.todayLive(now, calc));
    return sum;
}

int64_t TeamSnapshot::trackingCount(Date now, const DayCalc& calc) const {
    const auto visible = rows(now, calc);
    return std::count_if(visible.begin(), visible.end(), [](const Member& member) { return member.live(); });
}

TeamSnapshot TeamSnapshot::applying(const std::optional<WidgetSnapshot::Running>& running,
                                    const std::optional<std::string>& userId, Date now, const DayCalc& calc) const {
    if (!loaded() || day != calc.dayKey(now)) return *this;
    const std::optional<std::string>& me = myId ? myId : userId;
    if (!me) return *this;
    const auto found = std::find_if(members.begin(), members.end(),
                                    [&](const Member& member) { return sameId(member.userId, *me); });
    if (found == members.end()) return *this;
    const Member& m = *found;

    // A live row with the same start but no task name goes on: the stretch banked below is then
    // empty and only the name changes.
    if (running && m.live() && *m.startTime == running->startTime && m.taskName &&
        text::textEqual(*m.taskName, running->taskName))
        return *this;
    if (!running && !m.live()) return *this;

    // The stretch so far ends where the new timer starts, or now.
    int64_t banked = 0;
    if (m.live()) {
        // With the old timer from 9:00, a new one from 10:00 and now 10:05, one hour is banked;
        // todayLive adds the other five minutes from the new start, and banking up to now would
        // count them twice. A start ahead of now is cut to now.
        const int64_t until = running ? std::min(running->startTime, now.ms()) : now.ms();
        banked = todayPart(*m.startTime, until, now, calc);
    }
    TeamSnapshot out = *this;
    Member& changed = out.members[static_cast<std::size_t>(found - members.begin())];
    changed.todayMs = saturatingAdd(m.todayMs, banked);
    changed.startTime = running ? std::optional<int64_t>(running->startTime) : std::nullopt;
    changed.taskName = running ? std::optional<std::string>(running->taskName) : std::nullopt;
    return out;
}

}  // namespace horavo
