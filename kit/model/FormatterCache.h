#pragma once
// The process-wide cache of date formatters, one per pattern and time zone.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/calendar/Calendar.h"
#include "platform/calendar/DateFormatter.h"

namespace horavo {

class FormatterCache {
public:
    // Made on first use and never destroyed, so formatters handed out stay
    // valid until the process ends.
    static FormatterCache& shared();

    FormatterCache() = default;
    FormatterCache(const FormatterCache&) = delete;
    FormatterCache& operator=(const FormatterCache&) = delete;

    // The formatter for the pattern in the calendar's zone (key: pattern,
    // "|", zone identifier). Two calendars of one zone share a formatter,
    // which keeps the calendar of the first request. Entries are never
    // evicted; the formatter is safe to use from any thread.
    const DateFormatter& formatter(std::string_view pattern, const Calendar& calendar);

private:
    std::mutex lock;
    std::unordered_map<std::string, std::unique_ptr<DateFormatter>> cache;
};

}  // namespace horavo
