#pragma once
// An awaitable sleep of a number of nanoseconds. It fails (throws) when the
// sleeping task is cancelled; otherwise it returns once the time has passed.
// Injected so that tests can record sleeps and end them by hand.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>

namespace horavo {

// Must be safe to call from any thread; the sleep runs on the caller's
// executor. A sleeper should hand what it needs to its coroutine as arguments:
// a coroutine lambda's captures live in the lambda object, which may be gone
// before the sleep ends (rule 4 of Coroutines.h).
using Sleeper = std::function<boost::asio::awaitable<void>(std::uint64_t nanoseconds)>;

// A sleep on a steady timer of the caller's executor. Cancellation ends it
// with boost::system::system_error (operation_aborted).
boost::asio::awaitable<void> sleepFor(std::uint64_t nanoseconds);

// A sleeper made of sleepFor.
Sleeper taskSleeper();

}  // namespace horavo
