/*
 * Each transport method turns its arguments into a line of text and hands it to call or callVoid,
 * which suspend in waitForRelease with an entry in a shared queue. On the test's side, the reply
 * and fail methods go through finish, which takes the oldest entry, stores the outcome in it and
 * resumes its Wake. The coroutine then returns the stored value or rethrows the stored exception.
 * The outcome has to be of the kind the waiting call returns, though an empty one also serves for
 * a bool or a list of events.
 */
#pragma once
// A TimerTransport whose calls wait until the test releases them, one by one
// and oldest first, with a reply or a failure. Every call is recorded as text,
// e.g. "timerAdjust(t1,5000)" or "timerStop(t1,9000,-)" ('-' for absent).
// Like real requests, the calls do not observe the caller's cancellation.

#include <boost/asio/this_coro.hpp>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "kit/model/APIError.h"
#include "kit/sync/TimerTransport.h"
#include "platform/runtime/Actor.h"
#include "platform/runtime/Wake.h"

namespace horavo::test {

class ReleasedTransport final : public TimerTransport {
public:
    ReleasedTransport() : state_(std::make_shared<State>()) {}

    // The calls made so far, in order.
    std::vector<std::string> calls() const {
        std::lock_guard guard(state_->lock);
        return state_->calls;
    }
    // Calls waiting for a release.
    std::size_t pending() const {
        // A call counts only once its coroutine has started and queued itself, so the test has to
        // run the executor before it looks here or replies.
        std::lock_guard guard(state_->lock);
        return state_->pending.size();
    }

    // Ends the oldest waiting call with this server timer (the calls that
    // return one) or with nothing (timerStop, legacyTimerDelete).
    bool reply(ServerTimerState timer = {}) { return finish(Outcome(std::move(timer))); }
    // Also answers createEvent with true and events with an empty list; a call that returns a
    // timer fails on it with std::logic_error.
    bool replyNothing() { return finish(Outcome(std::monostate{})); }
    bool replyEvents(std::vector<TimeEvent> events) { return finish(Outcome(std::move(events))); }
    bool replyCreated(bool created) { return finish(Outcome(created)); }
    bool fail(APIError error) { return finish(Outcome(std::make_exception_ptr(std::move(error)))); }
    // The pointer must hold an exception, since it is handed to std::rethrow_exception.
    bool fail(std::exception_ptr error) { return finish(Outcome(std::move(error))); }

    // TimerTransport
    boost::asio::awaitable<ServerTimerState> timerSwitch(std::string taskId, int64_t at) override {
        // The text is built at once, but the call is recorded only when the returned awaitable is
        // awaited, because an asio coroutine starts suspended.
        return call<ServerTimerState>(state_, "timerSwitch(" + taskId + "," + std::to_string(at) + ")");
    }
    boost::asio::awaitable<void> timerStop(std::optional<std::string> taskId, std::optional<int64_t> endTime,
                                           std::optional<int64_t> startTime) override {
        return callVoid(state_, "timerStop(" + text(taskId) + "," + text(endTime) + "," + text(startTime) + ")");
    }
    boost::asio::awaitable<ServerTimerState> timerAdjust(std::string taskId, int64_t newStart) override {
        return call<ServerTimerState>(state_, "timerAdjust(" + taskId + "," + std::to_string(newStart) + ")");
    }
    boost::asio::awaitable<ServerTimerState> timer() override { return call<ServerTimerState>(state_, "timer()"); }
    boost::asio::awaitable<bool> createEvent(std::string taskId, Date from, Date to, std::string name,
                                             bool manual) override {
        // Dates are written in milliseconds and the flag as a word, e.g.
        // "createEvent(t1,1000,2000,Work,manual)", with '-' in the last place when it is false.
        return call<bool>(state_, "createEvent(" + taskId + "," + std::to_string(from.ms()) + "," +
                                      std::to_string(to.ms()) + "," + name + "," + (manual ? "manual" : "-") + ")");
    }
    boost::asio::awaitable<std::vector<TimeEvent>> events(std::optional<std::string> taskId) override {
        return call<std::vector<TimeEvent>>(state_, "events(" + text(taskId) + ")");
    }
    boost::asio::awaitable<ServerTimerState> legacyTimerStart(std::string taskId, int64_t startTime) override {
        return call<ServerTimerState>(state_, "legacyTimerStart(" + taskId + "," + std::to_string(startTime) + ")");
    }
    boost::asio::awaitable<void> legacyTimerDelete(std::optional<std::string> taskId) override {
        return callVoid(state_, "legacyTimerDelete(" + text(taskId) + ")");
    }

private:
    using Outcome = std::variant<std::monostate, ServerTimerState, std::vector<TimeEvent>, bool, std::exception_ptr>;
    // Owned by both the queue and the suspended coroutine, so it lives on after finish has taken
    // it out of the queue.
    struct Pending {
        std::shared_ptr<Wake> wake;
        Outcome outcome;
    };
    // The mutex guards the two lists. An entry's outcome is not under it: finish writes it before
    // the resume and the coroutine reads it after the wait.
    struct State {
        std::mutex lock;
        std::vector<std::string> calls;
        std::deque<std::shared_ptr<Pending>> pending;
    };

    static std::string text(const std::optional<std::string>& value) { return value ? *value : "-"; }
    static std::string text(const std::optional<int64_t>& value) { return value ? std::to_string(*value) : "-"; }

    // True means that a call was released, not that the outcome suited it: a reply of the wrong
    // kind still uses up the oldest call and shows as an exception in its coroutine. With no call
    // waiting the outcome is dropped, not kept for a later one.
    bool finish(Outcome outcome) {
        std::shared_ptr<Pending> entry;
        {
            std::lock_guard guard(state_->lock);
            if (state_->pending.empty()) return false;
            entry = state_->pending.front();
            state_->pending.pop_front();
        }
        // Must come before the resume, as the coroutine reads the outcome once its wait ends. The
        // lock is already free here, so code that runs on from the resume can make or count calls.
        entry->outcome = std::move(outcome);
        entry->wake->resume();
        return true;
    }

    // Records the call and waits for its release; rethrows a failure.
    static boost::asio::awaitable<Outcome> wait(std::shared_ptr<State> state, std::string description) {
        // The queue relies on this: only finish takes entries out, and nothing here removes one
        // whose wait was cut short.
        co_return co_await uncancellable(waitForRelease(std::move(state), std::move(description)));
    }
    static boost::asio::awaitable<Outcome> waitForRelease(std::shared_ptr<State> state, std::string description) {
        auto entry = std::make_shared<Pending>();
        // Set before the entry is queued, because finish uses the Wake of whatever entry it finds
        // without a check.
        entry->wake = Wake::create(co_await boost::asio::this_coro::executor);
        {
            // Both lists change under one lock, so a recorded call is also there to be released.
            // The block ends before the wait: a lock held while suspended would keep finish from
            // ever getting in.
            std::lock_guard guard(state->lock);
            state->calls.push_back(std::move(description));
            state->pending.push_back(entry);
        }
        co_await entry->wake->wait();
        // Failures leave here, so call and callVoid only have to sort out values.
        if (auto* error = std::get_if<std::exception_ptr>(&entry->outcome)) std::rethrow_exception(*error);
        co_return std::move(entry->outcome);
    }

    template <class T>
    static boost::asio::awaitable<T> call(std::shared_ptr<State> state, std::string description) {
        Outcome outcome = co_await wait(std::move(state), std::move(description));
        if (auto* value = std::get_if<T>(&outcome)) co_return std::move(*value);
        // An empty reply counts as success for a bool call; a false has to be given through
        // replyCreated(false).
        if constexpr (std::is_same_v<T, bool>) {
            if (std::holds_alternative<std::monostate>(outcome)) co_return true;
        }
        if constexpr (std::is_same_v<T, std::vector<TimeEvent>>) {
            if (std::holds_alternative<std::monostate>(outcome)) co_return T{};
        }
        throw std::logic_error("released with a reply of another kind");
    }

    // Stricter than call: only an empty outcome will do, so reply() on a waiting timerStop throws
    // std::logic_error in the caller's coroutine.
    static boost::asio::awaitable<void> callVoid(std::shared_ptr<State> state, std::string description) {
        Outcome outcome = co_await wait(std::move(state), std::move(description));
        if (!std::holds_alternative<std::monostate>(outcome)) {
            throw std::logic_error("released with a reply of another kind");
        }
    }

    // Each call's coroutine gets its own copy of this pointer and does not use the transport
    // object itself, so a call still waiting keeps the state alive.
    std::shared_ptr<State> state_;
};

}  // namespace horavo::test
