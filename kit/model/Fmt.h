#pragma once
// Fixed English display texts of durations, clocks and relative times, and
// the display rounding rule. Durations are signed 64-bit milliseconds; number
// parts are plain decimal integers without grouping. Division and remainder
// truncate toward zero, so negative durations give negative parts wherever a
// rule does not clamp first.

#include <cstdint>
#include <string>

namespace horavo::Fmt {

// floor(x + 0.5): halves go up, also for negative numbers (-2.5 gives -2).
double jsRound(double x);

// "HH:MM:SS" of the duration clamped at 0; hours are not limited to two digits.
std::string duration(int64_t ms);
// "H:MM" of the duration clamped at 0.
std::string hoursMinutes(int64_t ms);
// "M:SS" of the whole seconds clamped at 0; minutes do not wrap into hours.
std::string playClock(int64_t ms);

// "1h 5m", "45s"; with seconds "1h 2m 3s", "1h 5s". Zero gives "0s".
std::string durationWords(int64_t ms, bool seconds = false);
// Rounded minutes as "2h 5m", "1h", "59m"; negative gives "0m".
std::string durationMinutes(double minutes);
// "0m" under 1 ms, seconds under a minute, then minutes, then "1h 1m".
std::string raceDuration(int64_t ms);
// "now", "5 min ago", "1h 30m ago", "1 hour ago", "3 hours ago".
std::string agoLabel(int64_t thenMs, int64_t nowMs);
// Minutes under an hour ("0m" under a minute), else "2h" or "2h 1m".
std::string chatDuration(int64_t ms);
// "0s" under 1 ms, else "1h", "1h 1m", "1m", "1m 1s" or "5s".
std::string fmtMs(int64_t ms);
// Minutes as "1h 1m 15s" / "1m 0s" / "12s"; under half a second a fractional
// seconds text ("0.24s"); "0s" for zero, negative or non-finite input.
std::string heatMinutes(double minutes);
// The shortest text of a number: "3", "0.25", "0.30000000000000004"; four
// decimals below 0.0001, trailing zeros after the decimal point removed.
std::string trimNumber(double x);

}  // namespace horavo::Fmt
