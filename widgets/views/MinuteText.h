#pragma once
// The minute text every timer-widget view shows for a millisecond count:
// "0m" under a minute (negative counts too), else hours and minutes.

#include <cstdint>
#include <string>

namespace horavo {

std::string minuteText(int64_t ms);

}  // namespace horavo
