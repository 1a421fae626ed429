/*
 * Turns an instant into the calendar periods around it, and converts days to and from text keys,
 * with all zone and calendar arithmetic left to the `calendar` member. Period starts come first:
 * each is snapped to the start of a day, and most ends are found by stepping to the next period's
 * start and going back one millisecond, so ends are inclusive. The calendar may give no answer,
 * and the date methods then fall back to a date they already hold instead of failing. Only parsing
 * a key reports failure, as an empty optional.
 */
#include "kit/model/DayCalc.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "kit/model/FormatterCache.h"
#include "kit/model/Saturating.h"

namespace horavo {
namespace {

// The last millisecond before `next`.
Date before(Date next) { return Date::fromMs(saturatingSub(next.ms(), 1)); }

}  // namespace

Date DayCalc::startOfDay(Date d) const { return calendar.startOfDay(d); }

// Period starts are day starts: in zones where a day begins after midnight
// (a transition at 00:00), adding whole days or months keeps the wall time
// of the start and would land after the next period's first instant.
Date DayCalc::nextStart(Date start, CalendarUnit unit, int64_t value, Date fallback) const {
    // A negative value steps backwards, which is how startOfWeek uses it. The fallback is returned
    // as it stands, without being moved to a day start.
    const auto next = calendar.adding(unit, value, start);
    return next ? calendar.startOfDay(*next) : fallback;
}

Date DayCalc::endOfDay(Date d) const {
    const Date start = startOfDay(d);
    return before(nextStart(start, CalendarUnit::day, 1, start));
}

Date DayCalc::startOfWeek(Date d) const {
    const Date start = startOfDay(d);
    // Weekdays count from 1 for Sunday, so (weekday + 5) % 7 is the number of days since Monday:
    // Monday 2 gives 0, Sunday 1 gives 6. An unknown weekday counts as Monday and moves nothing.
    const int64_t weekday = calendar.components(start).weekday.value_or(2);
    return nextStart(start, CalendarUnit::day, -((weekday + 5) % 7), start);
}

Date DayCalc::endOfWeek(Date d) const {
    const Date monday = startOfWeek(d);
    // The sixth day after Monday is Sunday; endOfDay finds its true start again, so the wall time
    // carried over by the addition does no harm.
    return endOfDay(calendar.adding(CalendarUnit::day, 6, monday).value_or(monday));
}

// The start of day 1 of a month of d's year chosen from d's month, or fallback.
Date DayCalc::firstDayStart(Date d, int64_t (*monthOf)(int64_t), Date fallback) const {
    const auto parts = calendar.components(d);
    if (!parts.year || !parts.month) return fallback;
    const auto built = calendar.date({.year = parts.year, .month = monthOf(*parts.month), .day = 1});
    return built ? startOfDay(*built) : fallback;
}

Date DayCalc::startOfMonth(Date d) const {
    return firstDayStart(d, [](int64_t month) { return month; }, startOfDay(d));
}

Date DayCalc::endOfMonth(Date d) const {
    const Date start = startOfMonth(d);
    return before(nextStart(start, CalendarUnit::month, 1, start));
}

Date DayCalc::startOfQuarter(Date d) const {
    // Integer division groups the months in threes: August gives (8 - 1) / 3 * 3 + 1 = 7, so July
    // opens its quarter.
    return firstDayStart(d, [](int64_t month) { return (month - 1) / 3 * 3 + 1; }, startOfMonth(d));
}

Date DayCalc::endOfQuarter(Date d) const {
    const Date start = startOfQuarter(d);
    return before(nextStart(start, CalendarUnit::month, 3, start));
}

Date DayCalc::startOfYear(Date d) const {
    return firstDayStart(d, [](int64_t) { return int64_t{1}; }, startOfDay(d));
}

Date DayCalc::endOfYear(Date d) const {
    return before(nextStart(startOfYear(d), CalendarUnit::year, 1, d));
}

std::string DayCalc::dayKey(Date d) const {
    const auto parts = calendar.components(d);
    // Three 64-bit numbers of up to 20 characters, two dashes and the terminator need 63 bytes, so
    // the text is not cut.
    char text[64];
    std::snprintf(text, sizeof text, "%04" PRId64 "-%02" PRId64 "-%02" PRId64, parts.year.value_or(0),
                  parts.month.value_or(0), parts.day.value_or(0));
    return text;
}

std::optional<Date> DayCalc::dateFromKey(std::string_view key) const {
    std::vector<int64_t> numbers;
    size_t at = 0;
    // `<=` lets the last piece be read; `at` then becomes size + 1 and ends the loop. Empty and
    // non-numeric pieces are skipped, so "2024--3-5" reads like "2024-3-5", but exactly three
    // numbers must remain.
    while (at <= key.size()) {
        size_t end = key.find('-', at);
        if (end == std::string_view::npos) end = key.size();
        std::string_view piece = key.substr(at, end - at);
        at = end + 1;
        if (piece.empty()) continue;
        if (piece.front() == '+') piece.remove_prefix(1);
        int64_t value = 0;
        const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // Digits only: from_chars would take a minus sign, which cannot occur
        // after splitting, and stops early at anything else.
        if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size()) continue;
        numbers.push_back(value);
        if (numbers.size() > 3) return std::nullopt;
    }
    if (numbers.size() != 3) return std::nullopt;
    const auto built = calendar.date({.year = numbers[0], .month = numbers[1], .day = numbers[2]});
    if (!built) return std::nullopt;
    return startOfDay(*built);
}

std::vector<Date> DayCalc::days(Date from, Date through) const {
    std::vector<Date> out;
    Date current = startOfDay(from);
    const Date last = startOfDay(through);
    // Both end days are included; the list is empty when `from` falls on a later day than
    // `through`.
    while (current <= last) {
        out.push_back(current);
        const Date next = nextStart(current, CalendarUnit::day, 1, current);
        if (!(next > current)) break;  // the calendar's end: stop rather than repeat
        current = next;
    }
    return out;
}

int64_t DayCalc::daysBetween(Date a, Date b) const { return calendar.daysBetween(a, b).value_or(0); }

Date DayCalc::addDays(Date d, int64_t n) const { return calendar.adding(CalendarUnit::day, n, d).value_or(d); }
Date DayCalc::addHours(Date d, int64_t n) const { return calendar.adding(CalendarUnit::hour, n, d).value_or(d); }
Date DayCalc::addMonths(Date d, int64_t n) const {
    return calendar.adding(CalendarUnit::month, n, d).value_or(d);
}

bool DayCalc::isSameDay(Date a, Date b) const { return calendar.isSameDay(a, b); }

int64_t DayCalc::hour(Date d) const { return calendar.components(d).hour.value_or(0); }
int64_t DayCalc::minute(Date d) const { return calendar.components(d).minute.value_or(0); }

int64_t DayCalc::weekdayIndex(Date d) const {
    const auto weekday = calendar.components(d).weekday;
    return weekday ? (*weekday + 5) % 7 : 0;
}

Date DayCalc::dateAt(Date d, int64_t hour, int64_t minute, int64_t dayOffset) const {
    // The offset is applied before the date is split into parts, so the calendar handles month
    // ends: January 31 plus one day gives February 1.
    const Date shifted = calendar.adding(CalendarUnit::day, dayOffset, d).value_or(d);
    const auto parts = calendar.components(shifted);
    if (!parts.year) return d;
    return calendar
        .date({.year = parts.year, .month = parts.month, .day = parts.day, .hour = hour, .minute = minute,
               .second = 0})
        .value_or(d);
}

std::string DayCalc::format(Date d, std::string_view pattern) const {
    return FormatterCache::shared().formatter(pattern, calendar).format(d);
}

}  // namespace horavo
