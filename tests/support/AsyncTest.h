#pragma once
// Driving coroutines from tests on a single-threaded io_context: start one,
// let the context run what is ready (poll), and look at the outcome.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace horavo::test {

template <class T>
struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;

    // Rethrows the coroutine's failure, if any.
    void rethrow() const {
        if (error) std::rethrow_exception(error);
    }
};

// Starts `work` on `executor`; the outcome fills in when it ends.
template <class T, class Executor>
std::shared_ptr<Outcome<T>> start(const Executor& executor, boost::asio::awaitable<T> work) {
    auto outcome = std::make_shared<Outcome<T>>();
    auto wrapped = [](boost::asio::awaitable<T> work, std::shared_ptr<Outcome<T>> outcome) -> boost::asio::awaitable<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(work);
                outcome->value.emplace(true);
            } else {
                outcome->value.emplace(co_await std::move(work));
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->done = true;
    };
    boost::asio::co_spawn(executor, wrapped(std::move(work), outcome), boost::asio::detached);
    return outcome;
}

// Runs everything that is ready on the context, then resets it for the next poll.
inline std::size_t settle(boost::asio::io_context& context) {
    const auto count = context.poll();
    context.restart();
    return count;
}

// Starts `work`, settles the context and returns the value; fails the calling
// test (by throwing) when the work did not finish or failed.
template <class T>
auto runNow(boost::asio::io_context& context, boost::asio::awaitable<T> work) {
    auto outcome = start(context.get_executor(), std::move(work));
    settle(context);
    if (!outcome->done) throw std::logic_error("the coroutine did not finish");
    outcome->rethrow();
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace horavo::test
