#include "platform/calendar/TimeZone.h"

#include <date/tz.h>

#include "platform/calendar/Arith.h"

#include <chrono>
#include <cstdlib>

namespace horavo {
namespace {

using calendar_detail::floorDiv;

const date::time_zone* locate(std::string_view identifier) {
    if (identifier.empty()) return nullptr;
    try {
        return date::locate_zone(identifier);
    } catch (...) {
        // Unknown name, or no readable tz database at all.
        return nullptr;
    }
}

}  // namespace

TimeZone TimeZone::utc() {
    for (const char* name : {"UTC", "Etc/UTC"}) {
        if (const auto* zone = locate(name)) return TimeZone(zone, "UTC");
    }
    return TimeZone(nullptr, "UTC");
}

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
    const auto* zone = locate(identifier);
    if (!zone) return std::nullopt;
    return TimeZone(zone, std::string(identifier));
}

TimeZone TimeZone::current() {
    if (const char* tz = std::getenv("TZ")) {
        std::string_view name(tz);
        if (!name.empty() && name.front() == ':') name.remove_prefix(1);
        // A path into the zone directory names the zone after it.
        constexpr std::string_view dir = "zoneinfo/";
        if (auto at = name.rfind(dir); !name.empty() && name.front() == '/' && at != std::string_view::npos) {
            name.remove_prefix(at + dir.size());
        }
        if (auto zone = named(name)) return *zone;
    }
    try {
        if (const auto* zone = date::current_zone()) return TimeZone(zone, std::string(zone->name()));
    } catch (...) {
        // No /etc/localtime or no database: fall through to UTC.
    }
    return utc();
}

int64_t TimeZone::offsetSeconds(int64_t instantMs) const {
    if (!zone_) return 0;
    const date::sys_seconds at{std::chrono::seconds{floorDiv(instantMs, 1000)}};
    return zone_->get_info(at).offset.count();
}

int64_t TimeZone::instantForLocal(int64_t localMs) const {
    if (!zone_) return localMs;
    const date::local_seconds at{std::chrono::seconds{floorDiv(localMs, 1000)}};
    // For every outcome the offset in force before the wall time gives the
    // answer: unique times map directly, a gap is crossed forward by its
    // length, and the first of two repeated times is the earlier one.
    const auto info = zone_->get_info(at);
    return localMs - info.first.offset.count() * 1000;
}

int64_t TimeZone::startOfLocalDay(int64_t localMidnightMs) const {
    if (!zone_) return localMidnightMs;
    const date::local_seconds at{std::chrono::seconds{floorDiv(localMidnightMs, 1000)}};
    const auto info = zone_->get_info(at);
    if (info.result == date::local_info::nonexistent) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(info.second.begin.time_since_epoch()).count();
    }
    return localMidnightMs - info.first.offset.count() * 1000;
}

}  // namespace horavo
