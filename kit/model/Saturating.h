#pragma once
// Saturating arithmetic for values that come from outside (server, stores,
// users): overflow clamps to the 64-bit limits instead of being undefined.

#include <cmath>
#include <cstdint>
#include <limits>

namespace horavo {

inline constexpr int64_t INT64_MAX_V = std::numeric_limits<int64_t>::max();
inline constexpr int64_t INT64_MIN_V = std::numeric_limits<int64_t>::min();

// A double to a signed 64-bit integer, truncating toward zero; out-of-range
// values clamp to the limits and NaN becomes 0.
inline int64_t saturatingInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (value >= 9223372036854775808.0) return INT64_MAX_V;
    if (value < -9223372036854775808.0) return INT64_MIN_V;
    return static_cast<int64_t>(value);
}

inline int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t out;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX_V : INT64_MIN_V;
    return out;
}

inline int64_t saturatingSub(int64_t a, int64_t b) {
    int64_t out;
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX_V : INT64_MIN_V;
    return out;
}

inline int64_t saturatingMul(int64_t a, int64_t b) {
    int64_t out;
    if (__builtin_mul_overflow(a, b, &out)) return ((a < 0) != (b < 0)) ? INT64_MIN_V : INT64_MAX_V;
    return out;
}

}  // namespace horavo
