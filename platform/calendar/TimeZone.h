#pragma once
// Time zones from the OS tz database (never ICU's built-in, stale data).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace horavo {

class TimeZone {
public:
    // UTC; works even without a tz database.
    static TimeZone utc();
    // An IANA zone such as "Europe/Prague"; none when the database lacks it.
    static std::optional<TimeZone> named(std::string_view identifier);
    // The TZ variable (a leading ":" dropped), else the system's zone, else
    // UTC. Read afresh on every call; never throws.
    static TimeZone current();

    const std::string& identifier() const { return identifier_; }

    // Seconds east of UTC at the instant.
    int64_t offsetSeconds(int64_t instantMs) const;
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
    TimeZone(const date::time_zone* zone, std::string identifier)
        : zone_(zone), identifier_(std::move(identifier)) {}

    const date::time_zone* zone_ = nullptr;  // null: fixed UTC
    std::string identifier_;
};

}  // namespace horavo
