#pragma once
// Runs one coroutine to its end on a test's io_context and hands back its
// result (or rethrows its exception).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>

namespace horavo::test {

template <typename T>
T runAwaitable(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
    std::future<T> result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.restart();
    io.run();
    return result.get();
}

// The same, but the context runs only until the coroutine has ended: what
// else it still has to do (a stream's transfer left open) waits for its next
// run.
template <typename T>
T runUntilDone(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
    std::future<T> result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.restart();
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready && io.run_one() != 0) {
    }
    return result.get();
}

}  // namespace horavo::test
