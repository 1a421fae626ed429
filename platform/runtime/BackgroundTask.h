#pragma once
// A handle of a coroutine started in the background on an executor: it can be
// cancelled, tested for its end and awaited. Copies name the same task; two
// handles compare equal exactly when they name the same task.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>

namespace horavo {

class BackgroundTask {
public:
    // No task.
    BackgroundTask() = default;

    // Starts `body` on `executor`. What the body captures lives until it ends.
    // A failure of the body is dropped: a background task never fails.
    static BackgroundTask spawn(const boost::asio::any_io_executor& executor,
                                std::function<boost::asio::awaitable<void>()> body);

    explicit operator bool() const { return state_ != nullptr; }

    // Requests terminal cancellation; the body sees it at its next wait, or
    // through this_coro::cancellation_state. Safe from any thread; runs at
    // once on the task's executor. Nothing once the task has finished.
    void cancel() const;

    // Read these on the task's executor.
    bool finished() const;
    bool cancelRequested() const;

    // Returns when the task has finished (at once when it has); may be awaited
    // from any executor. Cancellation
    // of the waiting task ends the wait early with operation_aborted.
    boost::asio::awaitable<void> join() const;

    friend bool operator==(const BackgroundTask&, const BackgroundTask&) = default;

private:
    struct State;
    explicit BackgroundTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace horavo
