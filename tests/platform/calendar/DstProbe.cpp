// Prints the calendar's answers on the daylight-saving cases, one "name value"
// line each, reading the tz database from the directory given (or the
// system's with "-"). A process of its own, since loaded zones live for the
// process.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/calendar/Calendar.h"
#include "platform/calendar/DateFormatter.h"

namespace horavo {
namespace {

Date utc(int64_t y, int64_t mo, int64_t d, int64_t h = 0, int64_t mi = 0) {
    return *Calendar(TimeZone::utc()).date({.year = y, .month = mo, .day = d, .hour = h, .minute = mi});
}

void print(const char* name, const std::string& value) { std::printf("%s %s\n", name, value.c_str()); }
void print(const char* name, int64_t value) { print(name, std::to_string(value)); }

// Minutes from the start of the day of `noon` to the start of the next.
int64_t dayMinutes(const Calendar& cal, Date noon) {
    const Date start = cal.startOfDay(noon);
    const Date next = cal.startOfDay(*cal.adding(CalendarUnit::day, 1, noon));
    return (next.ms() - start.ms()) / 60000;
}

int probe() {
    const auto prague = TimeZone::named("Europe/Prague");
    const auto santiago = TimeZone::named("America/Santiago");
    const auto lordHowe = TimeZone::named("Australia/Lord_Howe");
    const auto newYork = TimeZone::named("America/New_York");
    if (!prague || !santiago || !lordHowe || !newYork) return 2;
    const Calendar p(*prague);
    print("prague-2024-03-31-minutes", dayMinutes(p, utc(2024, 3, 31, 12)));
    print("prague-2024-10-27-minutes", dayMinutes(p, utc(2024, 10, 27, 12)));
    print("santiago-2023-09-03-start", Calendar(*santiago).startOfDay(utc(2023, 9, 3, 12)).ms());
    print("lord-howe-2024-10-06-minutes", dayMinutes(Calendar(*lordHowe), utc(2024, 10, 6, 12)));
    print("prague-2040-07-01T12Z-hour", *p.components(utc(2040, 7, 1, 12)).hour);
    print("prague-gap-02:30", *p.date({.year = 2024, .month = 3, .day = 31, .hour = 2, .minute = 30}) == utc(2024, 3, 31, 1, 30) ? "forward" : "other");
    print("prague-repeat-02:30", *p.date({.year = 2024, .month = 10, .day = 27, .hour = 2, .minute = 30}) == utc(2024, 10, 27, 0, 30) ? "first" : "other");
    print("prague-2038-07-01T12Z", DateFormatter("HH:mm", p).format(utc(2038, 7, 1, 12)));
    print("new-york-2040-07-01T16Z", DateFormatter("HH:mm", Calendar(*newYork)).format(utc(2040, 7, 1, 16)));
    print("prague-2024-07-01T12Z-offset", DateFormatter("HH:mm xxx", p).format(utc(2024, 7, 1, 12)));
    return 0;
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (std::string(argv[1]) == "-") ::unsetenv("TZDIR");
    else ::setenv("TZDIR", argv[1], 1);
    return horavo::probe();
}
