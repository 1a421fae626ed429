/*
 * Runs the work and the sleep as two coroutines on the caller's executor and reports which
 * completed first, rethrowing the work's exception only if the work won.
 */
#include "platform/runtime/TimeBox.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace horavo {

namespace asio = boost::asio;

asio::awaitable<bool> raceTimeBox(asio::awaitable<void> work, Sleeper sleeper, std::uint64_t nanoseconds) {
    const auto executor = co_await asio::this_coro::executor;
    // wait_for_one cancels the other side when either ends, then waits for both.
    auto [order, workError, sleepError] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(work), asio::deferred),
                                                         asio::co_spawn(executor, sleeper(nanoseconds), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)sleepError;
    // order[0] is the index of the first to complete: 0 for the work, 1 for the sleep. A sleeper
    // that throws first also yields false.
    if (order[0] != 0) co_return false;
    if (workError) std::rethrow_exception(workError);
    co_return true;
}

}  // namespace horavo
