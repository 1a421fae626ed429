#pragma once
// The timer engine's view of the server. Every operation is asynchronous; a
// failed server call throws APIError, and the engine treats any other
// exception as a failure of its own kind. APIClient implements it.
//
// Implementations are held by std::shared_ptr and must outlive their calls.
// Arguments are taken by value so that they live in the coroutine frame
// (platform/runtime/Coroutines.h).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/ServerTimerState.h"
#include "kit/model/Time.h"
#include "kit/model/TimeEvent.h"

namespace horavo {

class TimerTransport {
public:
    virtual ~TimerTransport() = default;

    // Runs this task's timer from `at`; the reply is the server's timer after the change.
    virtual boost::asio::awaitable<ServerTimerState> timerSwitch(std::string taskId, int64_t at) = 0;
    // Ends the timer at `endTime`, the span starting at `startTime` when given.
    virtual boost::asio::awaitable<void> timerStop(std::optional<std::string> taskId, std::optional<int64_t> endTime,
                                                   std::optional<int64_t> startTime) = 0;
    // Moves the running timer's start; the reply is the server's timer after the change.
    virtual boost::asio::awaitable<ServerTimerState> timerAdjust(std::string taskId, int64_t newStart) = 0;
    // The server's current timer.
    virtual boost::asio::awaitable<ServerTimerState> timer() = 0;
    // Creates a time entry; a failure with status 409 means a conflicting entry exists.
    virtual boost::asio::awaitable<bool> createEvent(std::string taskId, Date from, Date to, std::string name,
                                                     bool manual) = 0;
    // The time entries of a task.
    virtual boost::asio::awaitable<std::vector<TimeEvent>> events(std::optional<std::string> taskId) = 0;
    // The timer routes of older servers.
    virtual boost::asio::awaitable<ServerTimerState> legacyTimerStart(std::string taskId, int64_t startTime) = 0;
    virtual boost::asio::awaitable<void> legacyTimerDelete(std::optional<std::string> taskId) = 0;
};

// A transport that hands every call on to another, after `before` (which
// may refuse the call by throwing); a subclass overrides what it watches.
class ForwardingTimerTransport : public TimerTransport {
public:
    explicit ForwardingTimerTransport(std::shared_ptr<TimerTransport> inner) : inner_(std::move(inner)) {}

    boost::asio::awaitable<ServerTimerState> timerSwitch(std::string taskId, int64_t at) override {
        before();
        return inner_->timerSwitch(std::move(taskId), at);
    }
    boost::asio::awaitable<void> timerStop(std::optional<std::string> taskId, std::optional<int64_t> endTime,
                                           std::optional<int64_t> startTime) override {
        before();
        return inner_->timerStop(std::move(taskId), endTime, startTime);
    }
    boost::asio::awaitable<ServerTimerState> timerAdjust(std::string taskId, int64_t newStart) override {
        before();
        return inner_->timerAdjust(std::move(taskId), newStart);
    }
    boost::asio::awaitable<ServerTimerState> timer() override {
        before();
        return inner_->timer();
    }
    boost::asio::awaitable<bool> createEvent(std::string taskId, Date from, Date to, std::string name,
                                             bool manual) override {
        before();
        return inner_->createEvent(std::move(taskId), from, to, std::move(name), manual);
    }
    boost::asio::awaitable<std::vector<TimeEvent>> events(std::optional<std::string> taskId) override {
        before();
        return inner_->events(std::move(taskId));
    }
    boost::asio::awaitable<ServerTimerState> legacyTimerStart(std::string taskId, int64_t startTime) override {
        before();
        return inner_->legacyTimerStart(std::move(taskId), startTime);
    }
    boost::asio::awaitable<void> legacyTimerDelete(std::optional<std::string> taskId) override {
        before();
        return inner_->legacyTimerDelete(std::move(taskId));
    }

protected:
    // Runs as each call starts.
    virtual void before() {}
    TimerTransport& inner() const { return *inner_; }

private:
    std::shared_ptr<TimerTransport> inner_;
};

}  // namespace horavo
