#pragma once
// Integer helpers shared by the calendar sources.

#include <cstdint>

namespace horavo::calendar_detail {

// Division rounding toward negative infinity (b > 0).
inline int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

inline int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

}  // namespace horavo::calendar_detail
