#pragma once
// A one-shot wake: a task parks on it until someone resumes it. Resuming
// before the wait makes the wait return at once; resuming again does nothing.
// Also `sleepOrWake`, a sleep that resuming the wake ends early.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "platform/runtime/Sleeper.h"

namespace horavo {

class Wake : public std::enable_shared_from_this<Wake> {
public:
    // The wake's state lives on `executor`; use the executor of its waiter.
    static std::shared_ptr<Wake> create(const boost::asio::any_io_executor& executor);
    ~Wake();
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

    // Returns once resume() has been called. Cancellation of the waiting task
    // ends the wait early with boost::system::system_error (operation_aborted).
    boost::asio::awaitable<void> wait();

    // Safe from any thread; runs at once when called on the wake's executor.
    void resume();

    // Whether resume() has taken effect; read it on the wake's executor.
    bool resumed() const;

private:
    struct Impl;
    explicit Wake(const boost::asio::any_io_executor& executor);
    static boost::asio::awaitable<void> waitOn(std::shared_ptr<Wake> self);
    std::unique_ptr<Impl> impl_;
};

// Parks on `wake` until it is resumed or `nanoseconds` have passed on
// `sleeper`, whichever comes first. The sleep runs as a separate task on the
// caller's executor and is cancelled when the wake ends the wait first, so a
// stale sleep never resumes anything. A failure of the sleeper only ends the
// wait. Cancellation of the caller ends the wait at once (it throws) and
// cancels the sleep.
boost::asio::awaitable<void> sleepOrWake(std::shared_ptr<Wake> wake, Sleeper sleeper, std::uint64_t nanoseconds);

}  // namespace horavo
