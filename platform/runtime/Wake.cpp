#include "platform/runtime/Wake.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/runtime/BackgroundTask.h"

namespace horavo {

namespace asio = boost::asio;

// The wait is an async wait on a timer that never expires by itself; resuming
// cancels it. A cancelled wait without resume() came from the waiter's own
// cancellation.
struct Wake::Impl {
    explicit Impl(const asio::any_io_executor& executor) : timer(executor) {
        timer.expires_at(asio::steady_timer::time_point::max());
    }
    asio::steady_timer timer;
    bool resumed = false;
};

Wake::Wake(const asio::any_io_executor& executor) : impl_(std::make_unique<Impl>(executor)) {}
Wake::~Wake() = default;

std::shared_ptr<Wake> Wake::create(const asio::any_io_executor& executor) {
    return std::shared_ptr<Wake>(new Wake(executor));
}

asio::awaitable<void> Wake::wait() { return waitOn(shared_from_this()); }

// Holds the wake by value: a member coroutine would only hold `this`.
asio::awaitable<void> Wake::waitOn(std::shared_ptr<Wake> self) {
    while (!self->impl_->resumed) {
        boost::system::error_code ec;
        co_await self->impl_->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (self->impl_->resumed) break;
        if (ec == asio::error::operation_aborted) {
            throw boost::system::system_error(asio::error::operation_aborted, "wake");
        }
    }
}

void Wake::resume() {
    asio::dispatch(impl_->timer.get_executor(), [self = shared_from_this()] {
        if (self->impl_->resumed) return;
        self->impl_->resumed = true;
        self->impl_->timer.cancel();
    });
}

bool Wake::resumed() const { return impl_->resumed; }

namespace {

asio::awaitable<void> sleepThenResume(std::shared_ptr<Wake> wake, Sleeper sleeper, std::uint64_t nanoseconds) {
    try {
        co_await sleeper(nanoseconds);
    } catch (...) {
        // A failing sleeper only ends the wait; our own cancellation is tested below.
    }
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    wake->resume();
}

}  // namespace

asio::awaitable<void> sleepOrWake(std::shared_ptr<Wake> wake, Sleeper sleeper, std::uint64_t nanoseconds) {
    const auto executor = co_await asio::this_coro::executor;
    auto sleep = BackgroundTask::spawn(executor, [wake, sleeper = std::move(sleeper), nanoseconds] {
        return sleepThenResume(wake, sleeper, nanoseconds);
    });
    bool aborted = false;
    try {
        co_await wake->wait();
    } catch (...) {
        aborted = true;
    }
    sleep.cancel();
    if (aborted) throw boost::system::system_error(asio::error::operation_aborted, "sleepOrWake");
}

}  // namespace horavo
