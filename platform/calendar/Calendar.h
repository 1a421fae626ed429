#pragma once
// A Gregorian calendar on the OS tz database: wall-clock components,
// calendar arithmetic and day boundaries in one time zone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/calendar/Date.h"
#include "platform/calendar/TimeZone.h"

namespace horavo {

enum class CalendarUnit { year, month, day, hour, minute, second };

// Components of a wall-clock time. Fields that are absent when building a
// date take year 1, month 1, day 1 and zero for the time of day.
struct DateComponents {
    std::optional<int64_t> year{};
    std::optional<int64_t> month{};        // 1 to 12
    std::optional<int64_t> day{};          // 1 to 31
    std::optional<int64_t> hour{};         // 0 to 23
    std::optional<int64_t> minute{};
    std::optional<int64_t> second{};
    std::optional<int64_t> millisecond{};
    std::optional<int64_t> weekday{};      // 1 Sunday ... 7 Saturday; ignored when building

    friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

// The calendar covers the years -32767 to 32767; a step that leaves that
// range gives no date, and a date outside it has no components.
class Calendar {
public:
    explicit Calendar(TimeZone timeZone) : timeZone_(std::move(timeZone)) {}

    static constexpr const char* identifier = "gregorian";
    const TimeZone& timeZone() const { return timeZone_; }
    void setTimeZone(TimeZone zone) { timeZone_ = std::move(zone); }
    int firstWeekday() const { return 2; }            // Monday
    int minimumDaysInFirstWeek() const { return 4; }
    const std::string& localeIdentifier() const;      // "en_US_POSIX"

    // All components of d in this zone; all absent outside the range.
    DateComponents components(Date d) const;
    // The date of the components, resolved in this zone. Out-of-range
    // values carry into the larger units (month 13 is January of the next
    // year, day 0 the last day of the previous month). A wall time in a gap
    // moves forward by the gap; a repeated one gives its first occurrence.
    std::optional<Date> date(const DateComponents& components) const;
    // Years, months and days keep the wall-clock time (a missing day of the
    // month becomes the month's last day); hours, minutes and seconds add
    // elapsed time.
    std::optional<Date> adding(CalendarUnit unit, int64_t value, Date d) const;
    // The first instant of d's day; d itself outside the range.
    Date startOfDay(Date d) const;
    bool isSameDay(Date a, Date b) const;
    // Local calendar dates from a's day to b's day (23- and 25-hour days
    // count as one).
    std::optional<int64_t> daysBetween(Date a, Date b) const;

    // Local milliseconds of d (wall time since 1970-01-01 00:00), when in range.
    std::optional<int64_t> localMs(Date d) const;

    // The same as localMs for many dates in a row: it remembers the offset
    // spans of its last few lookups, so dates in a span already seen need no
    // zone lookup. Holds the calendar by reference; one per walk.
    class LocalTimes {
    public:
        explicit LocalTimes(const Calendar& calendar) : calendar_(calendar) {}
        // Inline for the instants of the span met last, which is where a
        // walk over entries mostly stays.
        std::optional<int64_t> localMs(Date d) {
            const int64_t ms = d.ms();
            if (ms >= hitFromMs_ && ms < hitUntilMs_) return ms + hitOffsetMs_;
            return lookup(ms);
        }
        // The local day of d (days since 1970-01-01 in local time) and the
        // instants [fromMs, untilMs) around d that are in that day at d's
        // offset, so that all of them are known to share it; none outside
        // the range. Bounded by the offset's span rather than by the day's
        // start, since a clock set back across midnight leaves a day again.
        struct DaySpan {
            int64_t day = 0;
            int64_t fromMs = 0;
            int64_t untilMs = 0;
        };
        std::optional<DaySpan> daySpan(Date d);

    private:
        std::optional<int64_t> lookup(int64_t ms);

        static constexpr std::size_t kSpans = 4;
        const Calendar& calendar_;
        TimeZone::OffsetSpan spans_[kSpans]{};
        std::size_t used_ = 0;
        std::size_t next_ = 0;
        // The last span used, in milliseconds, narrowed to the instants whose
        // local time lies in the calendar's range; empty at first.
        int64_t hitFromMs_ = 0;
        int64_t hitUntilMs_ = 0;
        int64_t hitOffsetMs_ = 0;
    };

private:
    TimeZone timeZone_;
};

}  // namespace horavo
