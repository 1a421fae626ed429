#pragma once
// The team widget's input: who in the team has tracked time on one day and
// who is tracking now, as a presence answer reported it. Coded with the
// plain JSON coders.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/model/DayCalc.h"
#include "kit/model/Presence.h"
#include "kit/widgetdata/WidgetSnapshot.h"

namespace horavo {

struct TeamSnapshot {
    struct Member {
        std::string userId;
        std::string name;
        int64_t todayMs = 0;  // without the running timer's live part
        std::optional<int64_t> startTime = std::nullopt;  // present while tracking
        std::optional<std::string> taskName = std::nullopt;

        bool live() const { return startTime.has_value(); }
        // todayMs plus the running timer's part inside now's day.
        int64_t todayLive(Date now, const DayCalc& calc) const;

        friend bool operator==(const Member&, const Member&) = default;

        static constexpr auto fields = std::tuple{
            field("userId", &Member::userId),
            field("name", &Member::name),
            field("todayMs", &Member::todayMs),
            optional("startTime", &Member::startTime),
            optional("taskName", &Member::taskName),
        };
    };

    std::string day;       // day key of the answer's day
    int64_t fetchedAt = 0;  // epoch milliseconds; 0 for never
    std::optional<std::string> myId = std::nullopt;
    std::vector<Member> members{};  // the server's leaderboard order

    friend bool operator==(const TeamSnapshot&, const TeamSnapshot&) = default;

    static constexpr auto fields = std::tuple{
        field("day", &TeamSnapshot::day),
        field("fetchedAt", &TeamSnapshot::fetchedAt),
        optional("myId", &TeamSnapshot::myId),
        field("members", &TeamSnapshot::members),
    };

    // Nothing fetched. Made once.
    static const TeamSnapshot& empty();
    bool loaded() const { return fetchedAt > 0; }

    // The answer's leaderboard as members, fetched now.
    static TeamSnapshot from(const PresenceResponse& response, std::string day, std::optional<std::string> myId,
                             Date now);

    // Members with time today or tracking, most time first, then by name
    // (case ignored, in the user's locale); none when the snapshot is of
    // another day than now's.
    std::vector<Member> rows(Date now, const DayCalc& calc) const;
    int64_t totalMs(Date now, const DayCalc& calc) const;
    int64_t trackingCount(Date now, const DayCalc& calc) const;

    // The user's own row after a timer change: the stretch tracked so far is
    // banked into todayMs and the new timer, if any, shown. Unchanged unless
    // the snapshot is loaded, of now's day, and the user (myId, else userId)
    // is a member.
    TeamSnapshot applying(const std::optional<WidgetSnapshot::Running>& running,
                          const std::optional<std::string>& userId, Date now, const DayCalc& calc) const;
};

}  // namespace horavo

template <>
struct std::hash<horavo::TeamSnapshot::Member> : horavo::Hasher {};
