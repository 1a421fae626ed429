#include "kit/model/ISODate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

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

// The weights of fraction digits: 0.1, then each the one before divided by 10,
// exactly as the reader would compute them one by one (IEEE division is
// exact to the bit, at compile time too); this keeps divisions out of the loop.
constexpr std::size_t TABULATED_DIGITS = 24;
constexpr auto FRACTION_WEIGHTS = [] {
    std::array<double, TABULATED_DIGITS> w{};
    w[0] = 0.1;
    for (std::size_t i = 1; i < w.size(); ++i) w[i] = w[i - 1] / 10;
    return w;
}();

inline int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline int64_t floorMod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Days since 1970-01-01 in 400-year eras of 146097 days, the year starting in
// March; exact for inputs of magnitude up to 2^40.
inline int64_t civilDays(int64_t y, int64_t m, int64_t d) {
    if (m <= 2) y -= 1;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * floorMod(m + 9, 12) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Two digits at p, known to be digits.
inline unsigned two(const char* p) { return unsigned(p[0] - '0') * 10 + unsigned(p[1] - '0'); }

// civilDays for a year of four digits and a month and day of two, in
// unsigned arithmetic (which spares the general divisions).
inline int64_t civilDaysOfDigits(unsigned year, unsigned month, unsigned day) {
    const bool early = month <= 2;
    // The year before year 0 is the only negative one: its era is -1.
    const bool yearBefore0 = early && year == 0;
    const int64_t era = yearBefore0 ? int64_t{-1} : int64_t{(year - early) / 400};
    const unsigned yoe = yearBefore0 ? 399 : (year - early) % 400;
    // The day may be 0, so the day of the year may be -1.
    const int64_t doy = int64_t{(153 * ((month + 9) % 12) + 2) / 5} + day - 1;
    const int64_t doe = int64_t{yoe * 365 + yoe / 4 - yoe / 100} + doy;
    return era * 146097 + doe - 719468;
}

// The shape every server date has; D stands for a digit.
constexpr std::string_view CANONICAL = "DDDD-DD-DDTDD:DD:DD.DDDZ";

// For eight bytes of the shape from `at`, as a little-endian word: the mask
// of the digit bytes (digits) or of the fixed ones, and the fixed bytes.
constexpr uint64_t canonicalMask(std::size_t at, bool digits) {
    uint64_t mask = 0;
    for (std::size_t i = 0; i < 8; ++i)
        if ((CANONICAL[at + i] == 'D') == digits) mask |= uint64_t{0xFF} << (8 * i);
    return mask;
}
constexpr uint64_t canonicalFixed(std::size_t at) {
    uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i)
        if (CANONICAL[at + i] != 'D') word |= uint64_t{static_cast<unsigned char>(CANONICAL[at + i])} << (8 * i);
    return word;
}

// Whether eight bytes of text match the shape from `at`. A byte is a digit
// when its high nibble is 3 and its low nibble plus 6 stays below 16; no sum
// carries into the next byte.
template <std::size_t at>
bool matchesCanonical(const char* p) {
    uint64_t word;
    std::memcpy(&word, p + at, sizeof word);
    constexpr uint64_t HIGH = 0xF0F0F0F0F0F0F0F0;
    constexpr uint64_t LOW = 0x0F0F0F0F0F0F0F0F;
    constexpr uint64_t digits = canonicalMask(at, true);
    constexpr uint64_t fixed = canonicalMask(at, false);
    constexpr uint64_t fixedBytes = canonicalFixed(at);
    return (word & fixed) == fixedBytes && (word & digits & HIGH) == (0x3030303030303030 & digits) &&
           (((word & digits & LOW) + (0x0606060606060606 & digits)) & HIGH) == 0;
}

// The canonical shape read without the general reader's steps; none for any
// other text. The fraction is summed digit by digit with the same weights,
// so the value is the one the general reader gives.
std::optional<Date> parseCanonical(std::string_view s) {
    if constexpr (std::endian::native != std::endian::little) return std::nullopt;
    if (s.size() != CANONICAL.size()) return std::nullopt;
    const char* p = s.data();
    // All three words are checked, without a branch between them.
    const unsigned matched = unsigned{matchesCanonical<0>(p)} & unsigned{matchesCanonical<8>(p)} &
                             unsigned{matchesCanonical<16>(p)};
    if (!matched) return std::nullopt;
    double fraction = 0;
    fraction += (p[20] - '0') * FRACTION_WEIGHTS[0];
    fraction += (p[21] - '0') * FRACTION_WEIGHTS[1];
    fraction += (p[22] - '0') * FRACTION_WEIGHTS[2];
    const int64_t days = civilDaysOfDigits(two(p) * 100 + two(p + 2), two(p + 5), two(p + 8));
    const int64_t s2 = int64_t{two(p + 11)} * 3600 + int64_t{two(p + 14)} * 60 + two(p + 17);
    return Date{(static_cast<double>(days) * 86400.0 + static_cast<double>(s2)) + fraction};
}

}  // namespace

std::optional<Date> parse(std::string_view s) {
    if (auto canonical = parseCanonical(s)) return canonical;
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
                std::size_t q = p + 1;
                double weight = 0;
                for (std::size_t k = 0; q < s.size() && isDigit(s[q]); ++q, ++k) {
                    weight = k < TABULATED_DIGITS ? FRACTION_WEIGHTS[k] : weight / 10;
                    fraction += (s[q] - '0') * weight;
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

    const int64_t days = civilDays(year, month, day);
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
    const int64_t hour = t / 3600, minute = (t % 3600) / 60, second = t % 60;
    if (c.year >= 0 && c.year <= 9999) {
        // The common case, without a formatter.
        char buf[24];
        auto put = [&](std::size_t at, int64_t value, int width) {
            for (int i = width - 1; i >= 0; --i, value /= 10) buf[at + static_cast<std::size_t>(i)] = char('0' + value % 10);
        };
        put(0, c.year, 4);
        buf[4] = '-';
        put(5, c.month, 2);
        buf[7] = '-';
        put(8, c.day, 2);
        buf[10] = 'T';
        put(11, hour, 2);
        buf[13] = ':';
        put(14, minute, 2);
        buf[16] = ':';
        put(17, second, 2);
        buf[19] = '.';
        put(20, millisecond, 3);
        buf[23] = 'Z';
        return std::string(buf, sizeof buf);
    }
    char buf[96];
    const int n = std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                                static_cast<long long>(c.year), static_cast<long long>(c.month),
                                static_cast<long long>(c.day), static_cast<long long>(hour),
                                static_cast<long long>(minute), static_cast<long long>(second),
                                static_cast<long long>(millisecond));
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string string(int64_t ms) { return string(Date::fromMs(ms)); }

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Far outside any real date the inputs are clamped, which keeps the
    // arithmetic below within 64 bits.
    constexpr int64_t LIMIT = int64_t{1} << 40;
    return civilDays(std::clamp(y, -LIMIT, LIMIT), std::clamp(m, -LIMIT, LIMIT), std::clamp(d, -LIMIT, LIMIT));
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
