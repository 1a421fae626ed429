#pragma once
// "Now" as signed 64-bit milliseconds since 1970-01-01 UTC. Clocks are
// injected so that tests can hold time still or move it by hand.

#include <cstdint>
#include <functional>

namespace horavo {

// Must be safe to call from any thread.
using Clock = std::function<std::int64_t()>;

// The system's current time, to the nearest millisecond (halves away from zero).
std::int64_t systemNowMs();

// A clock reading systemNowMs().
Clock systemClock();

}  // namespace horavo
