#pragma once
// Runs one coroutine to its end on a test's io_context and hands back its
// result (or rethrows its exception).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

namespace horavo::test {

template <typename T>
T runAwaitable(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
    std::future<T> result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.restart();
    io.run();
    return result.get();
}

}  // namespace horavo::test
