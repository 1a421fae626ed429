#pragma once
// ISO 8601 reading and writing on fixed byte positions and integer civil-date
// arithmetic: no calendar, time zone, locale or formatter is involved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/Time.h"

namespace horavo::ISODate {

// Lenient: "YYYY-MM-DD", then optionally "T" or a blank, "hh:mm", ":ss",
// a fraction and "Z" or an offset (+hh, +hhmm, +hh:mm). Fields are not
// range-checked (day 32 of January is 1 February). Anything else is none.
std::optional<Date> parse(std::string_view text);

// "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ" in UTC, the date rounded to the
// nearest millisecond (halves away from zero).
std::string string(Date date);
// The same text for a millisecond instant.
std::string string(int64_t ms);

struct CivilDate {
    int64_t year;
    int64_t month;
    int64_t day;
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
// Inputs far outside any real date (beyond 2^40) are clamped first.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);
CivilDate civilFromDays(int64_t days);

}  // namespace horavo::ISODate
