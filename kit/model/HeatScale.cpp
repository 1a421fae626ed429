/*
 * Turns tracked minutes into a level and its colour. Fixed thresholds give a base level, and
 * percentiles of the ascending list from workingDayMinutes can raise it but never lower it.
 */
#include "kit/model/HeatScale.h"

#include <algorithm>
#include <cmath>

#include "kit/model/Saturating.h"

namespace horavo::HeatScale {

namespace {

int fixedLevel(double minutes) {
    if (minutes >= 480) return 4;
    if (minutes >= 330) return 3;
    if (minutes >= 180) return 2;
    return 1;
}

}  // namespace

int level(double minutes, std::span<const double> working) {
    if (minutes <= 0) return 0;
    const int fixed = fixedLevel(minutes);
    if (working.size() < 8) return fixed;
    const double p75 = percentile(working, 0.75);
    const double p90 = percentile(working, 0.9);
    // With p75 = 200 and p90 = 300, 310 minutes give 4 and 250 give 3, where the fixed scale gives
    // 2 for both. The checks against 0 skip a percentile that is not positive.
    if (p90 > 0 && minutes >= p90) return 4;
    if (p75 > 0 && minutes >= p75) return minutes >= 480 ? 4 : 3;
    return fixed;
}

std::string_view color(double minutes, std::span<const double> working) {
    return colors[static_cast<std::size_t>(level(minutes, working))];
}

std::vector<double> workingDayMinutes(const std::vector<std::vector<double>>& grid) {
    std::vector<double> out;
    for (const auto& row : grid)
        for (double m : row)
            if (m > 0) out.push_back(m);
    std::sort(out.begin(), out.end());
    return out;
}

double percentile(std::span<const double> ascending, double p) {
    if (ascending.empty()) return 0;
    const auto n = static_cast<int64_t>(ascending.size());
    // A fraction outside 0...1 (or NaN) still lands on an entry.
    const int64_t c = saturatingInt64(std::ceil(static_cast<double>(n) * p));
    // Eight entries: p = 0.75 gives ceil(6) - 1 = 5, p = 0.9 gives ceil(7.2) - 1 = 7, the last.
    const int64_t index = std::min(std::max(saturatingSub(c, 1), int64_t{0}), n - 1);
    return ascending[static_cast<std::size_t>(index)];
}

}  // namespace horavo::HeatScale
