#pragma once
// The team leaderboard of a day, week or month: which period a day key
// names, its bounds, stepping between periods, the screen's texts, and the
// rows with their ranks and live time. A key that does not parse stands for
// the present instant, which is an argument like everything else that
// depends on time (the system's clock only when a caller leaves it out).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/model/DayCalc.h"
#include "kit/model/Presence.h"
#include "platform/runtime/Clock.h"

namespace horavo::Leaderboard {

struct Row {
    LeaderboardEntry entry;
    int64_t rank = 0;  // from 1
    bool isLive = false;
    int64_t liveMs = 0;     // the running timer's part of the period
    int64_t sessionMs = 0;  // how long the running timer has run
    int64_t totalMs = 0;    // entry.todayMs + liveMs
    bool isYou = false;

    const std::string& id() const { return entry.userId; }
    friend bool operator==(const Row&, const Row&) = default;
};

inline void hashAppend(HashState& h, const Row& row) noexcept {
    hashAppend(h, row.entry);
    hashAppend(h, row.rank);
    hashAppend(h, row.isLive);
    hashAppend(h, row.liveMs);
    hashAppend(h, row.sessionMs);
    hashAppend(h, row.totalMs);
    hashAppend(h, row.isYou);
}

// First instant and last millisecond of a period.
struct Bounds {
    Date start;
    Date end;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Whether the two day keys lie in the same period; for a key that does not
// parse, whether the texts are equal.
bool isCurrent(LeaderboardRange range, std::string_view day, std::string_view today, const DayCalc& calc);

// The period of the key; of the day of `now` when the key does not parse.
Bounds bounds(LeaderboardRange range, std::string_view day, const DayCalc& calc, int64_t now = systemNowMs());

// The key `direction` periods away (days, weeks of 7 days or months) from the
// key's date, or from `now` when the key does not parse.
std::string step(LeaderboardRange range, std::string_view day, int64_t direction, const DayCalc& calc,
                 int64_t now = systemNowMs());

// The earlier of the two keys: a key in the future gives today's.
std::string pick(std::string_view day, std::string_view today);

// "day", "week" or "month".
std::string_view noun(LeaderboardRange range);
std::string title(LeaderboardRange range, bool isCurrent);
std::string subtitle(LeaderboardRange range, bool isCurrent, bool anyoneLive);
std::string yourLabel(LeaderboardRange range, bool isCurrent);
// "Today", "Mon 3 Feb"; "This week", "3–9 Feb", "27 Jan – 2 Feb"; "This month", "Feb 2025".
std::string periodLabel(LeaderboardRange range, std::string_view day, bool isCurrent, const DayCalc& calc,
                        int64_t now = systemNowMs());

// The entries with time (and, in the current period, those tracking now), in
// the server's order, ranked from 1, with the live time of running timers.
std::vector<Row> rows(const std::vector<LeaderboardEntry>& entries, LeaderboardRange range, std::string_view day,
                      bool isCurrent, std::optional<std::string_view> me, int64_t now, const DayCalc& calc);

}  // namespace horavo::Leaderboard

template <>
struct std::hash<horavo::Leaderboard::Row> : horavo::Hasher {};
