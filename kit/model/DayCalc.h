#pragma once
// The one calendar service: day, week, month, quarter and year boundaries,
// day keys, day lists and counts, clock times and date text, all in one
// configured Gregorian calendar (Monday first, 4 days in the first week,
// locale "en_US_POSIX").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/Time.h"
#include "platform/calendar/Calendar.h"
#include "platform/calendar/TimeZone.h"

namespace horavo {

struct DayCalc {
    Calendar calendar;

    explicit DayCalc(TimeZone timeZone) : calendar(std::move(timeZone)) {}
    // A new value for the system's current zone, read afresh on every call.
    static DayCalc current() { return DayCalc(TimeZone::current()); }

    Date startOfDay(Date d) const;
    Date endOfDay(Date d) const;
    Date startOfWeek(Date d) const;
    Date endOfWeek(Date d) const;
    Date startOfMonth(Date d) const;
    Date endOfMonth(Date d) const;
    Date startOfQuarter(Date d) const;
    Date endOfQuarter(Date d) const;
    Date startOfYear(Date d) const;
    Date endOfYear(Date d) const;

    // "%04d-%02d-%02d" of d's local date.
    std::string dayKey(Date d) const;
    // The start of the day a key names; none unless it holds exactly three numbers.
    std::optional<Date> dateFromKey(std::string_view key) const;

    // The start of every day from `from`'s day through `through`'s day.
    std::vector<Date> days(Date from, Date through) const;
    int64_t daysBetween(Date a, Date b) const;
    Date addDays(Date d, int64_t n) const;
    Date addHours(Date d, int64_t n) const;
    Date addMonths(Date d, int64_t n) const;
    bool isSameDay(Date a, Date b) const;
    int64_t hour(Date d) const;
    int64_t minute(Date d) const;
    // Monday 0 ... Sunday 6.
    int64_t weekdayIndex(Date d) const;
    // hour:minute:00 on the day dayOffset calendar days from d's day.
    Date dateAt(Date d, int64_t hour, int64_t minute, int64_t dayOffset) const;

    // d in an LDML pattern, through FormatterCache::shared().
    std::string format(Date d, std::string_view pattern) const;

private:
    // The start of the day `unit * value` after `start`, or `fallback`.
    Date nextStart(Date start, CalendarUnit unit, int64_t value, Date fallback) const;
    Date firstDayStart(Date d, int64_t (*monthOf)(int64_t), Date fallback) const;
};

}  // namespace horavo
