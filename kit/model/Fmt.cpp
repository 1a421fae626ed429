#include "kit/model/Fmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "kit/model/Saturating.h"

namespace horavo::Fmt {

namespace {

constexpr int64_t HOUR = 3600000;
constexpr int64_t MINUTE = 60000;
constexpr int64_t SECOND = 1000;

std::string num(int64_t value) { return std::to_string(value); }

// At least two digits ("%02d"); only used on values that are never negative.
std::string pad2(int64_t value) {
    std::string text = std::to_string(value);
    if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
    return text;
}

// A double in fixed notation: with `decimals` digits after the point, or the
// shortest text that reads back the same when `decimals` is negative.
// Locale-independent, unlike printf.
std::string fixed(double x, int decimals) {
    // Large enough for any double in fixed notation (309 digits and a sign)
    // plus the few decimals used here.
    char buffer[400];
    std::to_chars_result result = decimals < 0
        ? std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed)
        : std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

// Removes trailing zeros and then a trailing point, only from a text that has
// a decimal point: integer texts such as "10" keep their zeros.
std::string trimFraction(std::string text) {
    if (text.find('.') == std::string::npos) return text;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text == "-0") return "0";
    return text;
}

}  // namespace

double jsRound(double x) { return std::floor(x + 0.5); }

std::string duration(int64_t ms) {
    const int64_t m = std::max<int64_t>(ms, 0);
    return pad2(m / HOUR) + ":" + pad2((m / MINUTE) % 60) + ":" + pad2((m / SECOND) % 60);
}

std::string hoursMinutes(int64_t ms) {
    const int64_t m = std::max<int64_t>(ms, 0);
    return num(m / HOUR) + ":" + pad2((m / MINUTE) % 60);
}

std::string playClock(int64_t ms) {
    const int64_t s = std::max<int64_t>(ms / SECOND, 0);
    return num(s / 60) + ":" + pad2(s % 60);
}

std::string durationWords(int64_t ms, bool seconds) {
    if (ms == 0) return "0s";
    const int64_t h = ms / HOUR;
    const int64_t m = (ms / MINUTE) % 60;
    const int64_t s = (ms / SECOND) % 60;
    if (!seconds) {
        if (h != 0 && m != 0) return num(h) + "h " + num(m) + "m";
        if (h != 0) return num(h) + "h";
        if (m != 0) return num(m) + "m";
        return num(s) + "s";
    }
    if (h != 0 && m != 0) return num(h) + "h " + num(m) + "m " + num(s) + "s";
    if (h != 0) return num(h) + "h " + num(s) + "s";
    if (m != 0) return num(m) + "m " + num(s) + "s";
    return num(s) + "s";
}

std::string durationMinutes(double minutes) {
    // NaN reads as 0 and infinities saturate.
    const int64_t a = saturatingInt64(jsRound(minutes));
    const int64_t n = std::max<int64_t>(a, 0);
    if (a <= 59) return num(n) + "m";
    if (n % 60 != 0) return num(n / 60) + "h " + num(n % 60) + "m";
    return num(n / 60) + "h";
}

std::string raceDuration(int64_t ms) {
    if (ms < 1) return "0m";
    if (ms < MINUTE) return num(ms / SECOND) + "s";
    const int64_t m = (ms / MINUTE) % 60;
    if (ms < HOUR) return num(m) + "m";
    const int64_t h = ms / HOUR;
    if (m != 0) return num(h) + "h " + num(m) + "m";
    return num(h) + "h";
}

std::string agoLabel(int64_t thenMs, int64_t nowMs) {
    const double minutes = static_cast<double>(saturatingSub(nowMs, thenMs)) / 60000.0;
    const int64_t n = saturatingInt64(jsRound(minutes));
    if (n < 1) return "now";
    if (n <= 59) return num(n) + " min ago";
    if (n % 60 != 0) return num(n / 60) + "h " + num(n % 60) + "m ago";
    if (n == 60) return "1 hour ago";
    return num(n / 60) + " hours ago";
}

std::string chatDuration(int64_t ms) {
    const int64_t r = ms % HOUR;
    const int64_t b = r / MINUTE;
    if (ms < HOUR) return num(b) + "m";
    if (r < MINUTE) return num(ms / HOUR) + "h";
    return num(ms / HOUR) + "h " + num(b) + "m";
}

std::string fmtMs(int64_t ms) {
    if (ms < 1) return "0s";
    const int64_t s = ms / SECOND;
    const int64_t b = s % 3600;
    if (ms >= HOUR) {
        if (b >= 60) return num(ms / HOUR) + "h " + num(b / 60) + "m";
        return num(ms / HOUR) + "h";
    }
    if (b >= 60 && s % 60 != 0) return num(b / 60) + "m " + num(s % 60) + "s";
    if (b >= 60) return num(b / 60) + "m";
    return num(s % 60) + "s";
}

std::string heatMinutes(double minutes) {
    if (!(minutes > 0) || !std::isfinite(minutes)) return "0s";
    const double t = minutes * 60;
    // Huge inputs saturate at the largest whole-second count.
    const int64_t s = saturatingInt64(jsRound(t));
    if (s != 0) {
        if (s < 60) return num(s) + "s";
        if (s < 3600) return num(s / 60) + "m " + num(s % 60) + "s";
        return num(s / 3600) + "h " + num((s % 3600) / 60) + "m " + num(s % 60) + "s";
    }
    const int decimals = t >= 0.1 ? 2 : (t >= 0.01 ? 3 : 4);
    const std::string text = fixed(t, decimals);
    double rounded = 0;
    std::from_chars(text.data(), text.data() + text.size(), rounded, std::chars_format::fixed);
    return trimNumber(rounded) + "s";
}

std::string trimNumber(double x) {
    // NaN reads as 0; infinities and integral values beyond 64 bits saturate.
    if (std::isnan(x) || std::isinf(x) || x == std::trunc(x)) return num(saturatingInt64(x));
    if (std::fabs(x) < 0.0001) return trimFraction(fixed(x, 4));
    return trimFraction(fixed(x, -1));
}

}  // namespace horavo::Fmt
