#pragma once
// The platform's date value: seconds since 1970-01-01 UTC as a double.

#include <compare>
#include <cstdint>

namespace horavo {

struct Date {
    double secondsSince1970 = 0;

    // Seconds times 1000, rounded half away from zero; saturates outside
    // 64 bits and gives 0 for NaN.
    int64_t ms() const;
    static Date fromMs(int64_t ms) { return Date{static_cast<double>(ms) / 1000.0}; }

    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace horavo
