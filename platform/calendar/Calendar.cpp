/*
 * Converts between instants and wall-clock time in one zone by way of local milliseconds: the
 * instant plus the zone's offset, counted as if the wall clock were UTC. Floor division splits
 * that number into a day number and a time within the day, before 1970 too. The reading methods go
 * from instant to local through localMs; date and adding build a local value and let the zone turn
 * it back into an instant. Results outside the year range, and sums that overflow, give no value
 * instead of a wrapped one. LocalTimes does the same reading with remembered offsets.
 */
#include "platform/calendar/Calendar.h"

#include <date/date.h>

#include <algorithm>

#include "platform/calendar/Arith.h"

namespace horavo {
namespace {

using calendar_detail::floorDiv;
using calendar_detail::floorMod;

constexpr int64_t kSecondMs = 1000;
constexpr int64_t kMinuteMs = 60 * kSecondMs;
constexpr int64_t kHourMs = 60 * kMinuteMs;
// Days on the local scale are 24 hours long even when clocks change; the 23- and 25-hour days
// exist only between instants, which the zone accounts for.
constexpr int64_t kDayMs = 24 * kHourMs;

// These are the limits of date::year, so a day inside them converts to a civil date and back.
constexpr int64_t kMinYear = -32767;
constexpr int64_t kMaxYear = 32767;

// Days since 1970-01-01, negative before it.
constexpr int64_t dayNumber(int64_t y, unsigned m, unsigned d) {
    return date::sys_days{date::year{static_cast<int>(y)} / date::month{m} / date::day{d}}
        .time_since_epoch()
        .count();
}

constexpr int64_t kMinDay = dayNumber(kMinYear, 1, 1);
constexpr int64_t kMaxDay = dayNumber(kMaxYear, 12, 31);
// Instants this far beyond the day range cannot reach it with any offset.
constexpr int64_t kMinInstantMs = (kMinDay - 2) * kDayMs;
// The last day ends at kMaxDay + 1, so + 3 leaves the same two days of margin as the lower bound.
constexpr int64_t kMaxInstantMs = (kMaxDay + 3) * kDayMs;

bool dayInRange(int64_t day) { return day >= kMinDay && day <= kMaxDay; }

// The day must have passed dayInRange or come from monthStartDay, since it is narrowed to int.
date::year_month_day civil(int64_t day) {
    return date::year_month_day{date::sys_days{date::days{static_cast<int>(day)}}};
}

bool checkedAdd(int64_t a, int64_t b, int64_t& out) { return !__builtin_add_overflow(a, b, &out); }
// Computes a * b + c. c is taken by value, so out may be the same variable as the one passed for
// c, as date does with its running sum.
bool checkedMulAdd(int64_t a, int64_t b, int64_t c, int64_t& out) {
    int64_t product;
    return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, &out);
}

// The first day of the month `months` months after January of year 0, or none.
std::optional<int64_t> monthStartDay(int64_t year, int64_t monthIndex) {
    int64_t total;
    if (!checkedMulAdd(year, 12, monthIndex, total)) return std::nullopt;
    // Floor division carries months both ways: year 2023 with index 12 gives 24288, which is
    // January 2024, and with index -1 gives 24275, which is December 2022.
    const int64_t y = floorDiv(total, 12);
    if (y < kMinYear || y > kMaxYear) return std::nullopt;
    return dayNumber(y, static_cast<unsigned>(floorMod(total, 12) + 1), 1);
}

}  // namespace

const std::string& Calendar::localeIdentifier() const {
    static const std::string posix = "en_US_POSIX";
    return posix;
}

std::optional<int64_t> Calendar::localMs(Date d) const {
    const int64_t ms = d.ms();
    // Tested before the offset is added, so that a saturated instant cannot overflow the sum.
    if (ms < kMinInstantMs || ms > kMaxInstantMs) return std::nullopt;
    const int64_t local = ms + timeZone_.offsetSeconds(ms) * kSecondMs;
    if (!dayInRange(floorDiv(local, kDayMs))) return std::nullopt;
    return local;
}

std::optional<int64_t> Calendar::LocalTimes::lookup(int64_t ms) {
    if (ms < kMinInstantMs || ms > kMaxInstantMs) return std::nullopt;
    const int64_t seconds = floorDiv(ms, kSecondMs);
    const TimeZone::OffsetSpan* span = nullptr;
    for (std::size_t i = 0; i < used_; ++i) {
        if (seconds >= spans_[i].fromSeconds && seconds < spans_[i].untilSeconds) {
            span = &spans_[i];
            break;
        }
    }
    if (!span) {
        // A miss overwrites the slots in turn, so the oldest span goes first once all four are in
        // use.
        spans_[next_] = calendar_.timeZone_.offsetSpan(ms);
        span = &spans_[next_];
        next_ = (next_ + 1) % kSpans;
        used_ = std::min(used_ + 1, kSpans);
    }
    const int64_t offsetMs = span->offsetSeconds * kSecondMs;
    // Whole seconds in [from, until) are the milliseconds in [from, until)
    // times 1000; the instant and day bounds keep every product in range.
    constexpr int64_t kMinSeconds = kMinInstantMs / kSecondMs;
    constexpr int64_t kMaxSeconds = kMaxInstantMs / kSecondMs + 1;
    // The window is cut to the span, the instant bounds and the day range at this offset, so the
    // inline localMs can add the offset with no further test. The clamp comes before the
    // multiplication because a span's ends may lie far outside the range.
    hitFromMs_ = std::max({std::clamp(span->fromSeconds, kMinSeconds, kMaxSeconds) * kSecondMs, kMinInstantMs,
                           kMinDay * kDayMs - offsetMs});
    hitUntilMs_ = std::min({std::clamp(span->untilSeconds, kMinSeconds, kMaxSeconds) * kSecondMs, kMaxInstantMs + 1,
                            (kMaxDay + 1) * kDayMs - offsetMs});
    hitOffsetMs_ = offsetMs;
    const int64_t local = ms + offsetMs;
    // Such an instant also lies outside the window just set, so asking again comes back here and
    // gives none again.
    if (!dayInRange(floorDiv(local, kDayMs))) return std::nullopt;
    return local;
}

std::optional<Calendar::LocalTimes::DaySpan> Calendar::LocalTimes::daySpan(Date d) {
    const auto local = localMs(d);
    if (!local) return std::nullopt;
    // localMs leaves the span of d's offset as the one hit last.
    const int64_t day = floorDiv(*local, kDayMs);
    // The day's local bounds become instants by taking off the offset, then are cut to the window.
    // At an offset of one hour, day 0 runs from -3600000 to 82800000.
    return DaySpan{day, std::max(hitFromMs_, day * kDayMs - hitOffsetMs_),
                   std::min(hitUntilMs_, (day + 1) * kDayMs - hitOffsetMs_)};
}

DateComponents Calendar::components(Date d) const {
    const auto local = localMs(d);
    if (!local) return {};
    const int64_t day = floorDiv(*local, kDayMs);
    // Not negative, thanks to the floor: a local time of -1 is day -1 with 86399999 left, or
    // 23:59:59.999.
    const int64_t inDay = *local - day * kDayMs;
    const auto ymd = civil(day);
    DateComponents out;
    out.year = static_cast<int>(ymd.year());
    out.month = static_cast<unsigned>(ymd.month());
    out.day = static_cast<unsigned>(ymd.day());
    out.hour = inDay / kHourMs;
    out.minute = inDay % kHourMs / kMinuteMs;
    out.second = inDay % kMinuteMs / kSecondMs;
    out.millisecond = inDay % kSecondMs;
    // c_encoding counts from Sunday as 0, the components from Sunday as 1.
    out.weekday = date::weekday{date::sys_days{date::days{static_cast<int>(day)}}}.c_encoding() + 1;
    return out;
}

std::optional<Date> Calendar::date(const DateComponents& c) const {
    int64_t monthIndex;
    if (!checkedAdd(c.month.value_or(1), -1, monthIndex)) return std::nullopt;
    const auto first = monthStartDay(c.year.value_or(1), monthIndex);
    if (!first) return std::nullopt;
    int64_t day;
    // Counts from the first of the month, so day 0 is the day before it and day 32 of January is 1
    // February.
    if (!checkedAdd(*first, c.day.value_or(1), day) || !checkedAdd(day, -1, day)) return std::nullopt;
    int64_t local = 0;
    // The fields are summed, not checked against their usual limits: hour 25 is 01:00 on the next
    // day. An overflow at one step gives none even if a later negative field would bring the sum
    // back.
    if (!checkedMulAdd(day, kDayMs, 0, local) ||
        !checkedMulAdd(c.hour.value_or(0), kHourMs, local, local) ||
        !checkedMulAdd(c.minute.value_or(0), kMinuteMs, local, local) ||
        !checkedMulAdd(c.second.value_or(0), kSecondMs, local, local) ||
        !checkedAdd(local, c.millisecond.value_or(0), local)) {
        return std::nullopt;
    }
    if (!dayInRange(floorDiv(local, kDayMs))) return std::nullopt;
    return Date::fromMs(timeZone_.instantForLocal(local));
}

std::optional<Date> Calendar::adding(CalendarUnit unit, int64_t value, Date d) const {
    // Returns d untouched. A round trip through local time would move an instant in the second
    // pass of a repeated hour to the first, and lose fractions of a millisecond.
    if (value == 0) return localMs(d) ? std::optional<Date>(d) : std::nullopt;
    int64_t stepMs = 0;
    switch (unit) {
        case CalendarUnit::hour: stepMs = kHourMs; break;
        case CalendarUnit::minute: stepMs = kMinuteMs; break;
        case CalendarUnit::second: stepMs = kSecondMs; break;
        default: break;
    }
    // Elapsed time is added to the instant itself, so an hour across a clock change is still 3600
    // seconds; both ends must be in range.
    if (stepMs != 0) {
        if (!localMs(d)) return std::nullopt;
        int64_t ms;
        if (!checkedMulAdd(value, stepMs, d.ms(), ms)) return std::nullopt;
        const Date out = Date::fromMs(ms);
        if (!localMs(out)) return std::nullopt;
        return out;
    }

    const auto local = localMs(d);
    if (!local) return std::nullopt;
    const int64_t day = floorDiv(*local, kDayMs);
    const int64_t inDay = *local - day * kDayMs;
    int64_t targetDay;
    if (unit == CalendarUnit::day) {
        if (!checkedAdd(day, value, targetDay)) return std::nullopt;
    } else {
        int64_t months = value;
        if (unit == CalendarUnit::year && __builtin_mul_overflow(value, 12, &months)) return std::nullopt;
        const auto ymd = civil(day);
        int64_t monthIndex;
        if (!checkedAdd(static_cast<unsigned>(ymd.month()) - 1, months, monthIndex)) return std::nullopt;
        const auto first = monthStartDay(static_cast<int>(ymd.year()), monthIndex);
        if (!first) return std::nullopt;
        const auto target = civil(*first);
        const auto last = date::year_month_day_last{target.year(), date::month_day_last{target.month()}};
        // 31 January 2023 plus one month has 1 February as first and min(31, 28) as day, giving 28
        // February. The 31 is not remembered, so another month from there gives 28 March.
        const int64_t dom = std::min<int64_t>(static_cast<unsigned>(ymd.day()), static_cast<unsigned>(last.day()));
        targetDay = *first + dom - 1;
    }
    if (!dayInRange(targetDay)) return std::nullopt;
    // The time of day is carried over on the wall clock, and the zone picks the offset valid on
    // the target day.
    return Date::fromMs(timeZone_.instantForLocal(targetDay * kDayMs + inDay));
}

Date Calendar::startOfDay(Date d) const {
    const auto local = localMs(d);
    if (!local) return d;
    // The zone looks up the start because the offset at midnight may differ from the one at d.
    return Date::fromMs(timeZone_.startOfLocalDay(floorDiv(*local, kDayMs) * kDayMs));
}

bool Calendar::isSameDay(Date a, Date b) const {
    const auto la = localMs(a);
    const auto lb = localMs(b);
    // Two dates outside the range are not the same day, even when equal.
    if (!la || !lb) return false;
    return floorDiv(*la, kDayMs) == floorDiv(*lb, kDayMs);
}

std::optional<int64_t> Calendar::daysBetween(Date a, Date b) const {
    const auto la = localMs(a);
    const auto lb = localMs(b);
    if (!la || !lb) return std::nullopt;
    // Compares day numbers, not elapsed time: 23:59 to 00:01 is 1, and the result is negative when
    // b's day is the earlier one.
    return floorDiv(*lb, kDayMs) - floorDiv(*la, kDayMs);
}

}  // namespace horavo
