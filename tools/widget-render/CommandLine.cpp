/*
 * Reads the numbers, instants and time zone typed on a command line, and says in words what is
 * wrong with a refused instant or zone. instantProblem checks an instant's shape and the range of
 * its fields; instant asks it first and lets ISODate parse only a text without a problem.
 * zoneAndNow sets the process's zone and then gets the current instant from the option or the
 * clock. Mind the meaning of an empty result: from instantProblem it says the text is fine, from
 * number, instant and zoneAndNow that there is no usable value.
 */
#include "tools/widget-render/CommandLine.h"

#include <cmath>
#include <cstdlib>

#include "kit/model/ISODate.h"
#include "platform/calendar/TimeZone.h"
#include "platform/runtime/Clock.h"
#include "tools/widget-render/SampleStates.h"

namespace horavo::render {

// The empty text needs its own test: strtod reads nothing from it and leaves `end` at the start,
// which is also the end, so it would pass as 0. isfinite refuses "inf" and "nan" as well as
// "1e999", which overflows to infinity.
std::optional<double> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

namespace {

// Compares characters directly, so the locale has no say and a negative char is no problem, unlike
// with std::isdigit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `count` digits at `at` as a number; none when they are not all there.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    // This bounds test lets callers ask for a field without checking the length of the text first.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!isDigit(text[i])) return std::nullopt;
        // "2026" builds up as 2, 20, 202, 2026. Callers ask for four digits at most, far from
        // overflowing an int.
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The month must be from 1 to 12, as it indexes the table; instantProblem checks it first. 2024
// and 2000 are leap years, 1900 is not.
int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// For values from 0 to 99: 7 gives "07".
std::string twoDigits(int value) { return std::string(1, char('0' + value / 10)) + char('0' + value % 10); }

// The problem with a field that lies outside [low, high]; none when it is inside.
std::optional<std::string> outOfRange(const char* field, int value, int low, int high) {
    if (value >= low && value <= high) return std::nullopt;
    // Month 13 gives "month 13 is not from 01 to 12". The remainder keeps the value within what
    // twoDigits can write.
    return std::string(field) + " " + twoDigits(value % 100) + " is not from " + twoDigits(low) + " to " +
           twoDigits(high);
}

}  // namespace

std::optional<std::string> instantProblem(std::string_view text) {
    const std::string shape = "not YYYY-MM-DDThh:mm[:ss[.fff]][Z|+hh:mm]";
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    // The digits come first: a day that was found means at least ten characters, so text[4] and
    // text[7] exist.
    if (!year || !month || !day || text[4] != '-' || text[7] != '-') return shape;
    if (auto problem = outOfRange("month", *month, 1, 12)) return problem;
    // Comes after the month check, which daysInMonth relies on. "2026-02-30" gives "2026-02 has no
    // day 30".
    if (*day < 1 || *day > daysInMonth(*year, *month)) {
        return std::string(text.substr(0, 7)) + " has no day " + twoDigits(*day);
    }
    // A date alone is accepted.
    if (text.size() == 10) return std::nullopt;
    if (text[10] != 'T' && text[10] != ' ') return shape;
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2);
    if (!hour || !minute || text.size() < 16 || text[13] != ':') return shape;
    if (auto problem = outOfRange("hour", *hour, 0, 23)) return problem;
    if (auto problem = outOfRange("minute", *minute, 0, 59)) return problem;
    // The first position after the minutes. From here on parts are optional, so p moves along with
    // what is found.
    std::size_t p = 16;
    if (p < text.size() && text[p] == ':') {
        const auto second = digits(text, p + 1, 2);
        if (!second) return shape;
        // Stops at 59, so a leap second written as 60 is refused.
        if (auto problem = outOfRange("second", *second, 0, 59)) return problem;
        p += 3;
        if (p < text.size() && text[p] == '.') {
            const std::size_t from = ++p;
            while (p < text.size() && isDigit(text[p])) ++p;
            // The fraction may have any length but needs at least one digit: "14:00:00." is
            // refused.
            if (p == from) return shape;
        }
    }
    // A time without a zone is accepted.
    if (p == text.size()) return std::nullopt;
    if (text[p] == 'Z') return p + 1 == text.size() ? std::nullopt : std::optional<std::string>(shape);
    if (text[p] != '+' && text[p] != '-') return shape;
    const auto offsetHours = digits(text, p + 1, 2);
    if (!offsetHours) return shape;
    // The offset may be written +01, +0100 or +01:00. After a colon the minutes are required, and
    // nothing may follow them.
    std::size_t q = p + 3;
    int offsetMinutes = 0;
    if (q < text.size()) {
        if (text[q] == ':') ++q;
        const auto m = digits(text, q, 2);
        if (!m || q + 2 != text.size()) return shape;
        offsetMinutes = *m;
    }
    // Ranges are checked once the shape is known to be right, so +24:00 is told about its hour,
    // not its shape.
    if (auto problem = outOfRange("offset hour", *offsetHours, 0, 23)) return problem;
    return outOfRange("offset minute", offsetMinutes, 0, 59);
}

std::string sampleStateList(bool withTeamStates) {
    std::string names;
    // The separator goes before each name but the first; the team names continue the same list.
    for (const auto& name : sampleStateNames()) names += (names.empty() ? "" : ", ") + name;
    if (withTeamStates) {
        for (const auto& name : teamSampleStateNames()) names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

std::optional<Date> zoneAndNow(const std::optional<std::string>& zone, const std::optional<std::string>& nowText,
                               std::string& error) {
    // The name is checked before TZ is set, so an unknown zone leaves the environment as it was.
    // TZ holds for the whole process and stays set even when the --now text is then refused.
    if (zone) {
        if (!TimeZone::named(*zone)) {
            error = "unknown time zone \"" + *zone + "\"";
            return std::nullopt;
        }
        ::setenv("TZ", zone->c_str(), 1);
    }
    if (!nowText) return Date::fromMs(systemNowMs());
    return instant("--now", *nowText, error);
}

std::optional<Date> instant(std::string_view option, const std::string& text, std::string& error) {
    // The shared reader rolls impossible fields over (the server's texts are
    // read that way); a date typed here is taken only as it stands.
    std::optional<std::string> problem = instantProblem(text);
    const std::optional<Date> parsed = problem ? std::nullopt : ISODate::parse(text);
    if (!parsed) {
        // The fallback text is for an instant that passes instantProblem but that ISODate still
        // cannot read. On success `error` is left untouched.
        error = std::string(option) + " " + text + ": " + problem.value_or("not an instant") +
                " (an ISO 8601 instant such as 2026-12-16T14:00:00+01:00)";
    }
    return parsed;
}

}  // namespace horavo::render
