#include "kit/model/ISODate.h"

#include <cstdio>

#include "kit/model/Saturating.h"

namespace horavo::ISODate {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Two (or four) ASCII digits at p, as a number; -1 when they are not there.
int digitsAt(std::string_view s, std::size_t p, std::size_t count) {
    if (p + count > s.size()) return -1;
    int value = 0;
    for (std::size_t i = p; i < p + count; ++i) {
        if (!isDigit(s[i])) return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t floorMod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

}  // namespace

std::optional<Date> parse(std::string_view s) {
    const int year = digitsAt(s, 0, 4);
    if (year < 0 || s.size() < 10 || s[4] != '-') return std::nullopt;
    const int month = digitsAt(s, 5, 2);
    if (month < 0 || s[7] != '-') return std::nullopt;
    const int day = digitsAt(s, 8, 2);
    if (day < 0) return std::nullopt;

    int hour = 0, minute = 0, seconds = 0;
    int64_t offset = 0;
    double fraction = 0;
    if (s.size() != 10) {
        if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
        if (s.size() < 14) return std::nullopt;
        hour = digitsAt(s, 11, 2);
        if (hour < 0 || s[13] != ':') return std::nullopt;
        minute = digitsAt(s, 14, 2);
        if (minute < 0) return std::nullopt;

        // Everything past the minutes is optional and a missing designator
        // means UTC; only a sign without offset hours rejects the text.
        const bool accepted = [&] {
            if (s.size() < 17) return true;
            std::size_t p = 16;
            if (s[16] == ':' && digitsAt(s, 17, 2) >= 0) {
                seconds = digitsAt(s, 17, 2);
                if (s.size() < 20) return true;
                p = 19;
            }
            if (s[p] == '.') {
                if (p + 1 == s.size()) return true;
                double weight = 0.1;
                std::size_t q = p + 1;
                for (; q < s.size() && isDigit(s[q]); ++q) {
                    fraction += (s[q] - '0') * weight;
                    weight /= 10;
                }
                if (q == s.size()) return true;
                p = q;
            }
            if (s[p] != '+' && s[p] != '-') return true;
            const int offsetHours = digitsAt(s, p + 1, 2);
            if (offsetHours < 0) return false;
            int offsetMinutes = 0;
            if (p + 3 < s.size()) {
                offsetMinutes = digitsAt(s, s[p + 3] == ':' ? p + 4 : p + 3, 2);
                if (offsetMinutes < 0) offsetMinutes = 0;
            }
            offset = (s[p] == '-' ? -1 : 1) * (int64_t{offsetHours} * 3600 + int64_t{offsetMinutes} * 60);
            return true;
        }();
        if (!accepted) return std::nullopt;
    }

    const int64_t days = daysFromCivil(year, month, day);
    const int64_t s2 = int64_t{hour} * 3600 + int64_t{minute} * 60 + seconds - offset;
    return Date{(static_cast<double>(days) * 86400.0 + static_cast<double>(s2)) + fraction};
}

std::string string(Date date) {
    const int64_t m = date.ms();
    const int64_t millisecond = floorMod(m, 1000);
    const int64_t s = floorDiv(m, 1000);
    const int64_t day = floorDiv(s, 86400);
    const int64_t t = s - day * 86400;
    const CivilDate c = civilFromDays(day);
    char buf[96];
    const int n = std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                                static_cast<long long>(c.year), static_cast<long long>(c.month),
                                static_cast<long long>(c.day), static_cast<long long>(t / 3600),
                                static_cast<long long>((t % 3600) / 60), static_cast<long long>(t % 60),
                                static_cast<long long>(millisecond));
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string string(int64_t ms) { return string(Date::fromMs(ms)); }

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    if (m <= 2) y = saturatingSub(y, 1);
    const int64_t era = (y >= 0 ? y : saturatingSub(y, 399)) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = floorMod(saturatingAdd(m, 9), 12);
    const int64_t doy = saturatingAdd(saturatingAdd((153 * mp + 2) / 5, d), -1);
    const int64_t doe = saturatingAdd(yoe * 365 + yoe / 4 - yoe / 100, doy);
    return saturatingSub(saturatingAdd(saturatingMul(era, 146097), doe), 719468);
}

CivilDate civilFromDays(int64_t z) {
    z = saturatingAdd(z, 719468);
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {saturatingAdd(yoe, era * 400) + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace horavo::ISODate
