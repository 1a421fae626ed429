#pragma once
// The team race: the day range of a preset, each member's tracked intervals
// merged, the standing at any moment of the replay, and the replay speeds.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/model/DayCalc.h"
#include "kit/model/Race.h"
#include "platform/text/TextCompare.h"

namespace horavo::Race {

enum class Preset { pastWeek, thisWeek, thisMonth, lastMonth, custom };

constexpr auto rawValues(Preset) {
    using enum Preset;
    return std::array{RawValue{pastWeek, "pastWeek"}, RawValue{thisWeek, "thisWeek"},
                      RawValue{thisMonth, "thisMonth"}, RawValue{lastMonth, "lastMonth"},
                      RawValue{custom, "custom"}};
}

// "Past week", "This week", "This month", "Last month", "Custom".
std::string_view label(Preset preset);

// One participant's standing.
struct Row {
    std::string id;
    std::string name;
    std::string color;  // the server's colour, else the palette colour of the id
    int64_t ms = 0;

    friend bool operator==(const Row&, const Row&) = default;
};

inline void hashAppend(HashState& h, const Row& row) noexcept {
    hashAppend(h, row.id);
    hashAppend(h, row.name);
    hashAppend(h, row.color);
    hashAppend(h, row.ms);
}

struct Speed {
    std::string_view label;
    int64_t ms = 0;
    friend bool operator==(const Speed&, const Speed&) = default;
};

inline constexpr std::array<Speed, 3> speeds{Speed{"30s", 30000}, Speed{"1 min", 60000}, Speed{"2 min", 120000}};

// First and last day key of a race request.
struct Keys {
    std::string from;
    std::string to;
    friend bool operator==(const Keys&, const Keys&) = default;
};

Keys keys(Preset preset, std::optional<Date> customFrom, std::optional<Date> customTo, Date now,
          const DayCalc& calc);

// User id to that user's intervals, overlapping or touching ones merged, in time order.
using MergedIntervals = std::map<std::string, std::vector<RaceResponse::Event>, text::TextLess>;

MergedIntervals mergeIntervals(const std::vector<RaceResponse::Event>& events);

// Every user's time in [rangeStart, at), most first, then by name in the
// current locale's order, then in the users' order.
std::vector<Row> totalsAt(const MergedIntervals& merged, const std::vector<RaceResponse::User>& users,
                          int64_t rangeStart, int64_t at);

}  // namespace horavo::Race

template <>
struct std::hash<horavo::Race::Row> : horavo::Hasher {};
