#pragma once
// The timeline entries of the two widgets: the whole input of their views.
// Their JSON, for hosts, uses the plain coders (dates as epoch milliseconds).

#include <cstdint>
#include <tuple>

#include "kit/model/Codec.h"
#include "kit/model/Time.h"
#include "kit/widgetdata/TeamSnapshot.h"
#include "kit/widgetdata/WidgetSnapshot.h"

namespace horavo {

struct TimerWidgetData {
    WidgetSnapshot snapshot;  // merged with the engine's saved state
    TeamSnapshot team;
    int64_t pageRaw = 0;
    int64_t pageDirection = 1;  // -1 or 1: the direction of the last paging
    // The widget snapshot could not be read from the shared suite (the
    // snapshot is then the signed-out one, which says nothing of the user).
    bool storeUnreadable = false;

    friend bool operator==(const TimerWidgetData&, const TimerWidgetData&) = default;

    static constexpr auto fields = std::tuple{
        field("snapshot", &TimerWidgetData::snapshot),
        field("team", &TimerWidgetData::team),
        field("pageRaw", &TimerWidgetData::pageRaw),
        field("pageDirection", &TimerWidgetData::pageDirection),
        field("storeUnreadable", &TimerWidgetData::storeUnreadable),
    };
};

struct TimerEntry {
    Date date;
    TimerWidgetData data;

    friend bool operator==(const TimerEntry&, const TimerEntry&) = default;

    static constexpr auto fields = std::tuple{
        field("date", &TimerEntry::date),
        field("data", &TimerEntry::data),
    };
};

struct TeamEntry {
    Date date;
    TeamSnapshot team;
    bool signedIn = false;
    // As TimerWidgetData's: signedIn then says nothing of the user.
    bool storeUnreadable = false;

    friend bool operator==(const TeamEntry&, const TeamEntry&) = default;

    static constexpr auto fields = std::tuple{
        field("date", &TeamEntry::date),
        field("team", &TeamEntry::team),
        field("signedIn", &TeamEntry::signedIn),
        field("storeUnreadable", &TeamEntry::storeUnreadable),
    };
};

}  // namespace horavo
