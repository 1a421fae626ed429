#pragma once
// Date text in LDML patterns ("EEE d MMM", "HH:mm"). ICU's own zone data is
// never consulted: each format() gives ICU a fixed-offset zone of our
// calendar's offset at that instant, so zone fields show that offset
// ("Z" +0200, "xxx" +02:00, "O" GMT+2), and zone names ("z", "v") take the
// GMT-offset form ("GMT+2") rather than a zone's name.
// format() and parse() may be called from many threads at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/calendar/Calendar.h"
#include "platform/calendar/Date.h"

namespace horavo {

class DateFormatter {
public:
    // The calendar gives the zone and the week rules (Monday first, 4 days).
    // An invalid pattern gives a formatter whose text is always "".
    DateFormatter(std::string_view pattern, Calendar calendar, std::string_view locale = "en_US_POSIX");
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    std::string format(Date d) const;
    // The whole text must match the pattern; the wall time is resolved in
    // the calendar's zone like a built date (gaps forward, repeats first).
    std::optional<Date> parse(std::string_view text) const;

    const std::string& pattern() const { return pattern_; }
    const Calendar& calendar() const { return calendar_; }
    const std::string& locale() const { return locale_; }

private:
    struct Impl;
    std::string pattern_;
    Calendar calendar_;
    std::string locale_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace horavo
