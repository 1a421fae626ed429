/*
 * Suspends the caller on a timer in the coroutine's own frame, which therefore lives as long as
 * the wait.
 */
#include "platform/runtime/Sleeper.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <limits>

namespace horavo {

boost::asio::awaitable<void> sleepFor(std::uint64_t nanoseconds) {
    // The timer's duration is signed; longer sleeps are capped (Asio saturates the deadline).
    constexpr auto cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Converted without the cap, 2^64 - 1 would become -1, a deadline already past; capped, it is
    // 2^63 - 1, about 292 years.
    const auto ns = std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds < cap ? nanoseconds : cap));
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_after(std::chrono::duration_cast<boost::asio::steady_timer::duration>(ns));
    co_await timer.async_wait(boost::asio::use_awaitable);
}

Sleeper taskSleeper() { return [](std::uint64_t nanoseconds) { return sleepFor(nanoseconds); }; }

}  // namespace horavo
