#include "platform/runtime/BackgroundTask.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <vector>

#include "platform/runtime/Wake.h"

namespace horavo {

namespace asio = boost::asio;

// Touched only on the task's executor (cancel() dispatches there).
struct BackgroundTask::State {
    explicit State(const asio::any_io_executor& executor) : executor(executor) {}
    asio::any_io_executor executor;
    asio::cancellation_signal signal;
    bool finished = false;
    bool cancelRequested = false;
    std::vector<std::shared_ptr<Wake>> joiners;
};

BackgroundTask BackgroundTask::spawn(const asio::any_io_executor& executor,
                                     std::function<asio::awaitable<void>()> body) {
    auto state = std::make_shared<State>(executor);
    asio::co_spawn(executor, std::move(body),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
                       state->finished = true;
                       auto joiners = std::move(state->joiners);
                       for (auto& joiner : joiners) joiner->resume();
                   }));
    return BackgroundTask(state);
}

void BackgroundTask::cancel() const {
    if (!state_) return;
    asio::dispatch(state_->executor, [state = state_] {
        if (state->finished) return;
        state->cancelRequested = true;
        state->signal.emit(asio::cancellation_type::terminal);
    });
}

bool BackgroundTask::finished() const { return !state_ || state_->finished; }

bool BackgroundTask::cancelRequested() const { return state_ && state_->cancelRequested; }

namespace {

// A free coroutine holding the state by value: the handle that started the
// join may be gone before the join first runs.
template <class State>
asio::awaitable<void> joinState(std::shared_ptr<State> state) {
    if (!state) co_return;
    auto wake = Wake::create(co_await asio::this_coro::executor);
    // The joiner may run elsewhere; the task's state is only touched on its executor.
    asio::dispatch(state->executor, [state, wake] {
        if (state->finished) wake->resume();
        else state->joiners.push_back(wake);
    });
    co_await wake->wait();
}

}  // namespace

asio::awaitable<void> BackgroundTask::join() const { return joinState(state_); }

}  // namespace horavo
