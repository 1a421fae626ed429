#pragma once
// The platform's date value: seconds since 1970-01-01 UTC as a double.

#include <compare>
#include <cstdint>
#include <limits>

namespace horavo {

struct Date {
    double secondsSince1970 = 0;

    // Seconds times 1000, rounded half away from zero; saturates outside
    // 64 bits and gives 0 for NaN. Inline and without a call to round: the
    // statistics read it for every entry.
    constexpr int64_t ms() const noexcept {
        const double value = secondsSince1970 * 1000.0;
        if (value != value) return 0;  // NaN
        // 2^63 is exactly representable, and every double this large is a
        // whole number, so the bounds hold before and after rounding alike.
        if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
        if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        // The cast drops the fraction toward zero; the fraction left over is
        // exact, so halves go away from zero as std::round takes them.
        const int64_t whole = static_cast<int64_t>(value);
        const double fraction = value - static_cast<double>(whole);
        if (fraction >= 0.5) return whole + 1;
        if (fraction <= -0.5) return whole - 1;
        return whole;
    }
    static constexpr Date fromMs(int64_t ms) noexcept { return Date{static_cast<double>(ms) / 1000.0}; }

    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace horavo
