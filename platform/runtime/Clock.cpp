#include "platform/runtime/Clock.h"

#include <chrono>

namespace horavo {

std::int64_t systemNowMs() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Integer division truncates toward zero; shift by half first to round halves away from it.
    constexpr std::int64_t HALF = 500000;
    return ns >= 0 ? (ns + HALF) / 1000000 : (ns - HALF) / 1000000;
}

Clock systemClock() { return [] { return systemNowMs(); }; }

}  // namespace horavo
