#pragma once
// Racing work against a time box: the work and a sleep run side by side.
// When the work ends first its result (or exception) is the race's. When the
// sleep ends first the work is cancelled and still awaited to its end (work
// that does not observe cancellation runs on), and its outcome is dropped.
// Both run on the caller's executor.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/runtime/Sleeper.h"

namespace horavo {

// True when the work ended first.
boost::asio::awaitable<bool> raceTimeBox(boost::asio::awaitable<void> work, Sleeper sleeper, std::uint64_t nanoseconds);

// The work's value when it ended first; none when the time box ended first.
template <class T>
boost::asio::awaitable<std::optional<T>> raceTimeBox(boost::asio::awaitable<T> work, Sleeper sleeper,
                                                     std::uint64_t nanoseconds) {
    auto out = std::make_shared<std::optional<T>>();
    auto store = [](boost::asio::awaitable<T> work, std::shared_ptr<std::optional<T>> out) -> boost::asio::awaitable<void> {
        out->emplace(co_await std::move(work));
    };
    const bool workFirst = co_await raceTimeBox(store(std::move(work), out), std::move(sleeper), nanoseconds);
    if (!workFirst) co_return std::nullopt;
    co_return std::move(*out);
}

}  // namespace horavo
