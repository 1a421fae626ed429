#pragma once
// The presence answer: who in the team is tracking now, and the leaderboard
// of a day, week or month. Instants are epoch milliseconds.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kit/model/Codec.h"

namespace horavo {

// In JSON and queries: its raw value. rawValue(), fromRawValue<LeaderboardRange>()
// and allCases<LeaderboardRange>() come from the codec.
enum class LeaderboardRange : uint8_t { day, week, month };

constexpr auto rawValues(LeaderboardRange) {
    using enum LeaderboardRange;
    return std::array{RawValue{day, "day"}, RawValue{week, "week"}, RawValue{month, "month"}};
}

constexpr std::string_view label(LeaderboardRange range) {
    switch (range) {
        case LeaderboardRange::day: return "Daily";
        case LeaderboardRange::week: return "Weekly";
        case LeaderboardRange::month: return "Monthly";
    }
    return {};
}

// A member whose timer runs now.
struct PresenceEntry {
    std::string userId;
    std::string name;
    std::string taskName;
    int64_t startTime = 0;
    int64_t todayMs = 0;

    friend bool operator==(const PresenceEntry&, const PresenceEntry&) = default;

    static constexpr auto fields = std::tuple{
        field("userId", &PresenceEntry::userId),
        field("name", &PresenceEntry::name),
        field("taskName", &PresenceEntry::taskName),
        field("startTime", &PresenceEntry::startTime),
        field("todayMs", &PresenceEntry::todayMs),
    };
};

// One member's row, in the server's ranking.
struct LeaderboardEntry {
    std::string userId;
    std::string name;
    int64_t todayMs = 0;  // tracked in the requested period, whatever its length
    std::optional<int64_t> startTime = std::nullopt;  // present while the member's timer runs
    std::optional<std::string> taskName = std::nullopt;

    friend bool operator==(const LeaderboardEntry&, const LeaderboardEntry&) = default;

    static constexpr auto fields = std::tuple{
        field("userId", &LeaderboardEntry::userId),
        field("name", &LeaderboardEntry::name),
        field("todayMs", &LeaderboardEntry::todayMs),
        optional("startTime", &LeaderboardEntry::startTime),
        optional("taskName", &LeaderboardEntry::taskName),
    };
};

struct PresenceResponse {
    std::vector<PresenceEntry> tracking;
    std::vector<LeaderboardEntry> leaderboard;
    std::optional<std::string> day = std::nullopt;  // day key
    std::optional<LeaderboardRange> range = std::nullopt;
    std::optional<bool> isToday = std::nullopt;
    std::optional<bool> isCurrent = std::nullopt;

    friend bool operator==(const PresenceResponse&, const PresenceResponse&) = default;

    static constexpr auto fields = std::tuple{
        field("tracking", &PresenceResponse::tracking),
        field("leaderboard", &PresenceResponse::leaderboard),
        optional("day", &PresenceResponse::day),
        optional("range", &PresenceResponse::range),
        optional("isToday", &PresenceResponse::isToday),
        optional("isCurrent", &PresenceResponse::isCurrent),
    };
};

}  // namespace horavo

template <>
struct std::hash<horavo::PresenceEntry> : horavo::Hasher {};
template <>
struct std::hash<horavo::LeaderboardEntry> : horavo::Hasher {};
