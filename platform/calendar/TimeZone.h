#pragma once
// Time zones from the OS tz database (never ICU's built-in, stale data),
// read through abseil: each TZif file's transitions and the rule at its end,
// so daylight-saving time holds after 2037 and on "slim" files. TZDIR, when
// set, names the database directory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace horavo {

namespace calendar_detail {
struct Zone;  // a loaded zone; lives for the process
}

class TimeZone {
public:
    // UTC; works even without a tz database.
    static TimeZone utc();
    // An IANA zone such as "Europe/Prague"; none when the database lacks it
    // or the text is no zone name (an absolute or relative path, "localtime").
    static std::optional<TimeZone> named(std::string_view identifier);
    // The TZ variable (a leading ":" dropped), else the system's zone, else
    // UTC. Read afresh on every call; never throws.
    static TimeZone current();

    const std::string& identifier() const { return identifier_; }

    // Seconds east of UTC at the instant.
    int64_t offsetSeconds(int64_t instantMs) const;

    // The offset at the instant and a span of whole seconds around it,
    // [fromSeconds, untilSeconds), in which the offset is the same: callers
    // that place many instants look the zone up once per span. The span
    // reaches at most a year to either side.
    struct OffsetSpan {
        int64_t offsetSeconds = 0;
        int64_t fromSeconds = 0;
        int64_t untilSeconds = 0;
    };
    OffsetSpan offsetSpan(int64_t instantMs) const;
    // The instant of a wall-clock time (milliseconds of local time since
    // 1970-01-01 00:00). A time inside a gap moves forward by the gap; a
    // repeated time gives its first occurrence.
    int64_t instantForLocal(int64_t localMs) const;
    // The first instant of the local day whose midnight is localMidnightMs:
    // the transition itself when that midnight is skipped.
    int64_t startOfLocalDay(int64_t localMidnightMs) const;

    friend bool operator==(const TimeZone& a, const TimeZone& b) {
        return a.identifier_ == b.identifier_;
    }

private:
    TimeZone(const calendar_detail::Zone* zone, std::string identifier)
        : zone_(zone), identifier_(std::move(identifier)) {}

    const calendar_detail::Zone* zone_ = nullptr;  // null: fixed UTC
    std::string identifier_;
};

}  // namespace horavo
