#pragma once
// The host runs everything on its one io_context, a command at a time.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>

namespace horavo::host {

// Waits on the host's one io_context until the work has ended.
template <class T>
T await(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
    std::future<T> result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.restart();
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
    return result.get();
}

}  // namespace horavo::host
