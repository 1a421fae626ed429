#include "platform/calendar/Date.h"

#include <cmath>
#include <limits>

namespace horavo {

int64_t Date::ms() const {
    // std::round rounds halves away from zero.
    const double value = std::round(secondsSince1970 * 1000.0);
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

}  // namespace horavo
