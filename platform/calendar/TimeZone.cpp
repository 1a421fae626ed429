#include "platform/calendar/TimeZone.h"

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include "platform/calendar/Arith.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

namespace horavo {

namespace calendar_detail {
struct Zone {
    absl::TimeZone zone;
};
}  // namespace calendar_detail

namespace {

using calendar_detail::floorDiv;
using calendar_detail::Zone;

constexpr std::size_t kMaxName = 255;

// A zone name is a relative path of plain components inside the database
// directory: letters, digits, "_", "-" and "+". Paths, dot segments and the
// loader's own prefixes ("file:", fixed offsets with ":") are not names.
bool isZoneName(std::string_view name) {
    if (name.empty() || name.size() > kMaxName || name == "localtime") return false;
    std::size_t componentLength = 0;
    for (const char c : name) {
        if (c == '/') {
            if (componentLength == 0) return false;
            componentLength = 0;
            continue;
        }
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '+';
        if (!plain) return false;
        ++componentLength;
    }
    return componentLength != 0;
}

// Loaded zones, by name. abseil keeps every loaded zone for the process as
// well; this gives each a stable address and skips its lookup lock's string
// work on repeated names.
const Zone* locate(std::string_view identifier) {
    if (!isZoneName(identifier)) return nullptr;
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<Zone>, std::less<>> zones;
    std::lock_guard guard(lock);
    if (auto it = zones.find(identifier); it != zones.end()) return it->second.get();
    absl::TimeZone zone;
    // A failed load (unknown name, no readable database) gives UTC: refuse it.
    if (!absl::LoadTimeZone(std::string(identifier), &zone)) return nullptr;
    auto made = std::make_unique<Zone>(Zone{zone});
    const Zone* out = made.get();
    zones.emplace(std::string(identifier), std::move(made));
    return out;
}

// The name after ".../zoneinfo/" in a path, or none.
std::optional<std::string_view> nameInZoneDirectory(std::string_view path) {
    constexpr std::string_view dir = "zoneinfo/";
    const auto at = path.rfind(dir);
    if (path.empty() || path.front() != '/' || at == std::string_view::npos) return std::nullopt;
    return path.substr(at + dir.size());
}

// The system's zone: the link /etc/localtime, else Debian's /etc/timezone.
std::optional<TimeZone> systemZone() {
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/etc/localtime", error);
    if (!error) {
        const std::string path = target.is_absolute() ? target.string() : ("/etc" / target).lexically_normal().string();
        if (auto name = nameInZoneDirectory(path))
            if (auto zone = TimeZone::named(*name)) return zone;
    }
    std::ifstream file("/etc/timezone");
    std::string line;
    if (file && std::getline(file, line)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
        if (auto zone = TimeZone::named(line)) return zone;
    }
    return std::nullopt;
}

absl::Time instantOfSeconds(int64_t seconds) { return absl::FromUnixSeconds(seconds); }

absl::CivilSecond civilOfLocalSeconds(int64_t seconds) { return absl::CivilSecond(1970, 1, 1, 0, 0, 0) + seconds; }

int64_t msOf(absl::Time t) { return absl::ToUnixMillis(t); }

}  // namespace

TimeZone TimeZone::utc() { return TimeZone(nullptr, "UTC"); }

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
        if (auto inside = nameInZoneDirectory(name)) name = *inside;
        if (auto zone = named(name)) return *zone;
    }
    try {
        if (auto zone = systemZone()) return *zone;
    } catch (...) {
        // An unreadable system setting: fall through to UTC.
    }
    return utc();
}

int64_t TimeZone::offsetSeconds(int64_t instantMs) const {
    if (!zone_) return 0;
    return zone_->zone.At(instantOfSeconds(floorDiv(instantMs, 1000))).offset;
}

TimeZone::OffsetSpan TimeZone::offsetSpan(int64_t instantMs) const {
    constexpr int64_t kReachSeconds = 366 * 86400;
    const int64_t seconds = floorDiv(instantMs, 1000);
    // Within a year of the instant and of the 64-bit range.
    const int64_t low = seconds > INT64_MIN + kReachSeconds ? seconds - kReachSeconds : INT64_MIN;
    const int64_t high = seconds < INT64_MAX - kReachSeconds ? seconds + kReachSeconds + 1 : INT64_MAX;
    if (!zone_) return {0, low, high};
    const int64_t offset = zone_->zone.At(instantOfSeconds(seconds)).offset;
    const OffsetSpan one{offset, seconds, seconds + 1};
    if (seconds == INT64_MAX) return one;
    // Transitions fall on whole seconds: the latest one before the next
    // second is the latest at or before this one.
    int64_t from = low;
    int64_t until = high;
    absl::TimeZone::CivilTransition transition;
    if (zone_->zone.PrevTransition(instantOfSeconds(seconds + 1), &transition)) {
        from = std::max(from, absl::ToUnixSeconds(zone_->zone.At(transition.to).trans));
    }
    if (zone_->zone.NextTransition(instantOfSeconds(seconds), &transition)) {
        until = std::min(until, absl::ToUnixSeconds(zone_->zone.At(transition.to).trans));
    }
    // The enumeration is unspecified far from the recorded transitions: a
    // span that does not hold the instant, or whose ends disagree with the
    // offset, is not trusted.
    if (from > seconds || until <= seconds) return one;
    if (zone_->zone.At(instantOfSeconds(from)).offset != offset) return one;
    if (zone_->zone.At(instantOfSeconds(until - 1)).offset != offset) return one;
    return {offset, from, until};
}

int64_t TimeZone::instantForLocal(int64_t localMs) const {
    if (!zone_) return localMs;
    const int64_t seconds = floorDiv(localMs, 1000);
    // For every outcome the offset in force before the wall time gives the
    // answer (abseil's `pre`): unique times map directly, a gap is crossed
    // forward by its length, and the first of two repeated times is the
    // earlier one.
    const auto info = zone_->zone.At(civilOfLocalSeconds(seconds));
    return msOf(info.pre) + (localMs - seconds * 1000);
}

int64_t TimeZone::startOfLocalDay(int64_t localMidnightMs) const {
    if (!zone_) return localMidnightMs;
    const int64_t seconds = floorDiv(localMidnightMs, 1000);
    const auto info = zone_->zone.At(civilOfLocalSeconds(seconds));
    // A skipped midnight: the day begins at the transition.
    if (info.kind == absl::TimeZone::TimeInfo::SKIPPED) return msOf(info.trans);
    return msOf(info.pre) + (localMidnightMs - seconds * 1000);
}

}  // namespace horavo
