/*
 * Clips a running timer's elapsed time to a range and rounds instants to minutes, saturating so
 * that extreme values stop at the 64-bit limits instead of wrapping.
 */
#include "kit/model/Time.h"

#include <algorithm>
#include <cmath>

#include "kit/model/Saturating.h"

namespace horavo {

int64_t liveOverlapMs(int64_t startTime, int64_t now, int64_t rangeStart, int64_t rangeEnd) {
    return overlapMs(startTime, now, rangeStart, rangeEnd);
}

int64_t liveRangeMs(int64_t startTime, int64_t now, Date rangeStart, Date rangeEnd) {
    const int64_t s = rangeStart.ms();
    const int64_t e = saturatingAdd(rangeEnd.ms(), 1);
    if (!(s < now && startTime < e)) return 0;
    return std::max<int64_t>(saturatingSub(std::min(e, now), std::max(startTime, s)), 0);
}

int64_t clampMs(int64_t a, int64_t b, int64_t c) { return std::min(std::max(a, b), c); }

int64_t snapMinute(int64_t ms) {
    // Adding a half before the floor sends 90000 to 120000 and -90000 to -60000.
    const double minutes = std::floor(static_cast<double>(ms) / 60000.0 + 0.5);
    return saturatingInt64(minutes * 60000.0);
}

}  // namespace horavo
