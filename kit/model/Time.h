#pragma once
// Instants and durations are signed 64-bit milliseconds since 1970-01-01 UTC.
// `Date` (platform/calendar) is the calendar-side value: seconds since 1970.

#include <algorithm>
#include <cstdint>

#include "kit/model/Saturating.h"
#include "platform/calendar/Date.h"

namespace horavo {

inline constexpr int64_t MINUTE_MS = 60000;
inline constexpr int64_t HOUR_MS = 3600000;
inline constexpr int64_t DAY_MS = 86400000;
inline constexpr int64_t MIN_EVENT_MS = 60000;
inline constexpr int64_t MAX_LOOKBACK_MS = 144000000;

// Overlap of the half-open intervals [aStart, aEnd) and [bStart, bEnd); never
// negative. Inline: the statistics take it for every entry.
inline int64_t overlapMs(int64_t aStart, int64_t aEnd, int64_t bStart, int64_t bEnd) {
    if (bStart >= aEnd || aStart >= bEnd) return 0;
    return std::max<int64_t>(saturatingSub(std::min(aEnd, bEnd), std::max(aStart, bStart)), 0);
}

// The part of a running timer's elapsed time [startTime, now) inside [rangeStart, rangeEnd).
int64_t liveOverlapMs(int64_t startTime, int64_t now, int64_t rangeStart, int64_t rangeEnd);

// Like liveOverlapMs for a range whose end date is its last millisecond.
int64_t liveRangeMs(int64_t startTime, int64_t now, Date rangeStart, Date rangeEnd);

// min(max(a, b), c): the upper bound wins over the lower one.
int64_t clampMs(int64_t a, int64_t b, int64_t c);

// The nearest whole minute, halves upward.
int64_t snapMinute(int64_t ms);

}  // namespace horavo
