#include "kit/sync/TimerEngine.h"

#include <algorithm>

#include "kit/model/APIError.h"
#include "kit/model/Saturating.h"

namespace horavo {

namespace asio = boost::asio;

std::shared_ptr<TimerEngine> TimerEngine::create(const asio::any_io_executor& executor,
                                                 std::shared_ptr<TimerTransport> transport,
                                                 std::shared_ptr<TimerStateStore> store, Clock clock, Sleeper sleeper) {
    return std::make_shared<TimerEngine>(Token{}, executor, std::move(transport), std::move(store), std::move(clock),
                                         std::move(sleeper));
}

TimerEngine::TimerEngine(Token, const asio::any_io_executor& executor, std::shared_ptr<TimerTransport> transport,
                         std::shared_ptr<TimerStateStore> store, Clock clock, Sleeper sleeper)
    : Actor(executor),
      transport_(std::move(transport)),
      store_(std::move(store)),
      clock_(std::move(clock)),
      sleeper_(std::move(sleeper)) {
    if (auto loaded = store_->load()) state_ = std::move(*loaded);
    else state_ = TimerEngineState::empty(std::nullopt, 0);
}

// ---------------------------------------------------------------------------
// Public operations: each runs its body on the strand.

asio::awaitable<TimerEngineState> TimerEngine::state() {
    return isolated([](TimerEngine& self) { return self.state_; });
}

asio::awaitable<void> TimerEngine::setListener(Listener listener) {
    return isolated([listener = std::move(listener)](TimerEngine& self) mutable { self.listener_ = std::move(listener); });
}

asio::awaitable<void> TimerEngine::setAutoSync(bool enabled) {
    return isolated([enabled](TimerEngine& self) { self.autoSync_ = enabled; });
}

asio::awaitable<bool> TimerEngine::isSyncing() {
    return isolated([](TimerEngine& self) { return static_cast<bool>(self.syncTask_); });
}

asio::awaitable<void> TimerEngine::bind(std::optional<std::string> userId) {
    return isolated([userId = std::move(userId)](TimerEngine& self) { self.doBind(userId); });
}

asio::awaitable<void> TimerEngine::reset() {
    return isolated([](TimerEngine& self) { self.doReset(); });
}

asio::awaitable<void> TimerEngine::reloadFromStore() {
    return isolated([](TimerEngine& self) { self.doReloadFromStore(); });
}

asio::awaitable<void> TimerEngine::start(std::string taskId) {
    return isolated([taskId = std::move(taskId)](TimerEngine& self) { self.doStart(taskId); });
}

asio::awaitable<void> TimerEngine::stop() {
    return isolated([](TimerEngine& self) { self.doStop(); });
}

asio::awaitable<void> TimerEngine::stop(int64_t at, std::optional<int64_t> startOverride) {
    return isolated([at, startOverride](TimerEngine& self) { self.doStopAt(at, startOverride); });
}

asio::awaitable<void> TimerEngine::adjustStart(int64_t newStart) {
    return isolated([newStart](TimerEngine& self) { return self.doAdjustStart(newStart); });
}

asio::awaitable<void> TimerEngine::refreshTruth() {
    return isolated([](TimerEngine& self) { return self.doRefreshTruth(); });
}

asio::awaitable<void> TimerEngine::handleSocket(SocketTimerEvent event) {
    return isolated([event = std::move(event)](TimerEngine& self) { self.doHandleSocket(event); });
}

asio::awaitable<void> TimerEngine::adopt(ServerTimerState server) {
    return isolated([server = std::move(server)](TimerEngine& self) { self.doAdopt(server); });
}

asio::awaitable<void> TimerEngine::kick() {
    return isolated([](TimerEngine& self) { self.doKick(); });
}

// ---------------------------------------------------------------------------
// Shared steps.

void TimerEngine::commit() {
    // Strictly above the old stamp even when the clock stands still or went
    // back; at the 64-bit limit the stamp stays there.
    state_.updatedAt = std::max(clock_(), saturatingAdd(state_.updatedAt, 1));
    store_->save(state_);
    report(TimerEngineEvent::stateChanged(state_));
}

bool TimerEngine::change(const Edit& edit) {
    if (store_->isShared()) {
        bool asked = false, changed = false;
        std::optional<TimerEngineState> taken;
        const bool written = store_->update([&](std::optional<TimerEngineState>& stored) {
            asked = true;
            // After a lost save this engine's own state is the truth.
            const bool fromStore = stored && !lostSave_;
            TimerEngineState next = fromStore ? *stored : state_;
            changed = edit(next);
            if (!changed) {
                if (fromStore) taken = std::move(next);
                return false;
            }
            next.updatedAt = std::max(clock_(), saturatingAdd(next.updatedAt, 1));
            taken = next;
            stored = std::move(next);
            return true;
        });
        if (asked) {
            if (taken) state_ = std::move(*taken);
            if (!changed) return false;
            lostSave_ = !written;
            report(TimerEngineEvent::stateChanged(state_));
            return true;
        }
        // The store could not even be read: the change is kept in memory.
        lostSave_ = true;
    }
    if (!edit(state_)) return false;
    commit();
    return true;
}

void TimerEngine::mergeStored() {
    if (!store_->isShared() || lostSave_) return;
    if (auto stored = store_->load()) state_ = std::move(*stored);
}

void TimerEngine::report(const TimerEngineEvent& event) {
    if (listener_) listener_(event);
}

void TimerEngine::replaceState(TimerEngineState state) {
    state_ = std::move(state);
    ++generation_;
    store_->save(state_);
}

bool TimerEngine::adoptInto(TimerEngineState& state, const ServerTimerState& server) {
    std::optional<RunningTimer> target;
    if (server.running && server.taskId && server.startTime) {
        target = RunningTimer{*server.taskId, *server.startTime, false};
    }
    const auto& running = state.running;
    if (!target && !running) return false;
    if (target && running && target->taskId == running->taskId && target->startTime == running->startTime &&
        !running->pending) {
        return false;
    }
    state.running = std::move(target);
    return true;
}

void TimerEngine::doAdopt(const ServerTimerState& server) {
    change([&](TimerEngineState& state) { return adoptInto(state, server); });
}

void TimerEngine::doKick() {
    backoffAttempt_ = 0;
    wakeUp();
    if (!autoSync_ || syncTask_ || state_.queue.empty()) return;
    retryForever_ = true;
    startSyncTask();
}

// ---------------------------------------------------------------------------
// Binding and reloading.

void TimerEngine::doBind(std::optional<std::string> userId) {
    if (store_->isShared() && !lostSave_) {
        // Decided on the stored state: another process may have bound it to
        // this user and queued work since this engine loaded it.
        bool asked = false, replaced = false;
        std::optional<TimerEngineState> taken;
        store_->update([&](std::optional<TimerEngineState>& stored) {
            asked = true;
            const TimerEngineState current = stored ? *stored : state_;
            if (current.userId == userId) {
                taken = current;
                return false;
            }
            stored = TimerEngineState::empty(userId, clock_());
            taken = stored;
            replaced = true;
            return true;
        });
        if (asked) {
            if (taken) state_ = std::move(*taken);
            if (replaced) ++generation_;
            return;
        }
    }
    if (userId == state_.userId) return;
    replaceState(TimerEngineState::empty(std::move(userId), clock_()));
}

void TimerEngine::doReset() {
    if (syncTask_) {
        syncTask_.cancel();
        syncTask_ = {};
    }
    replaceState(TimerEngineState::empty(std::nullopt, clock_()));
}

void TimerEngine::doReloadFromStore() {
    auto stored = store_->load();
    if (!stored || stored->updatedAt <= state_.updatedAt) return;
    state_ = std::move(*stored);
    report(TimerEngineEvent::stateChanged(state_));
    if (!state_.queue.empty()) doKick();
}

// ---------------------------------------------------------------------------
// Commands.

// The instants of a command are read inside its change, so that with a
// shared store the operations of all processes queue in the order of their
// instants.

void TimerEngine::doStart(const std::string& taskId) {
    const bool queued = change([&](TimerEngineState& state) {
        if (state.running && state.running->taskId == taskId) return false;
        const int64_t now = clock_();
        // A timer of another task is simply replaced: the server's switch ends it.
        state.running = RunningTimer{taskId, now, true};
        state.queue.push_back(TimerOp::switchTo(newTimerOpId(), taskId, now));
        return true;
    });
    if (queued) doKick();
}

void TimerEngine::doStop() {
    const bool queued = change([&](TimerEngineState& state) {
        if (!state.running) return false;
        state.queue.push_back(TimerOp::stop(newTimerOpId(), state.running->taskId, clock_(), std::nullopt));
        state.running.reset();
        return true;
    });
    if (queued) doKick();
}

void TimerEngine::doStopAt(int64_t at, std::optional<int64_t> startOverride) {
    const bool queued = change([&](TimerEngineState& state) {
        if (!state.running) return false;
        const int64_t end = std::min(clock_(), at);
        const int64_t start = startOverride.value_or(state.running->startTime);
        if (start >= end) return false;
        std::optional<int64_t> override = startOverride;
        if (override == state.running->startTime) override.reset();
        state.queue.push_back(TimerOp::stop(newTimerOpId(), state.running->taskId, end, override));
        state.running.reset();
        return true;
    });
    if (queued) doKick();
}

asio::awaitable<void> TimerEngine::doAdjustStart(int64_t newStart) {
    std::string taskId;
    int64_t oldStart = 0;
    bool queued = false;
    const bool applies = change([&](TimerEngineState& state) {
        if (!state.running) return false;
        taskId = state.running->taskId;
        oldStart = state.running->startTime;
        state.running->startTime = newStart;
        state.running->pending = true;
        // With work queued the change travels with the queue.
        queued = !state.queue.empty();
        if (queued) state.queue.push_back(TimerOp::adjustStart(newTimerOpId(), taskId, newStart));
        return true;
    });
    if (!applies) co_return;
    if (queued) {
        doKick();
        co_return;
    }

    // Sent at once. While the server answers, other operations may run; a
    // state replaced meanwhile (bind, reset) is not touched by the outcome.
    const Generation asked = generation();
    ServerTimerState reply;
    try {
        reply = co_await transport_->timerAdjust(taskId, newStart);
    } catch (const APIError& error) {
        const bool sameState = isCurrent(asked);
        switch (error.kind) {
            case APIError::Kind::network:
            case APIError::Kind::retryable:
                // Retried with the queue.
                if (sameState) {
                    change([&](TimerEngineState& state) {
                        state.queue.push_back(TimerOp::adjustStart(newTimerOpId(), taskId, newStart));
                        return true;
                    });
                    doKick();
                }
                co_return;
            case APIError::Kind::unauthorized:
                report(TimerEngineEvent::unauthorized());
                throw;
            case APIError::Kind::client:
            case APIError::Kind::decoding:
                if (sameState) {
                    change([&](TimerEngineState& state) {
                        if (!state.running || state.running->taskId != taskId) return false;
                        state.running->startTime = oldStart;
                        state.running->pending = false;
                        return true;
                    });
                }
                throw;
        }
        throw;
    }
    if (isCurrent(asked)) {
        change([&](TimerEngineState& state) { return state.queue.empty() && adoptInto(state, reply); });
    }
    report(TimerEngineEvent::opSucceeded(TimerOp::adjustStart(std::string(DIRECT_OP_ID), taskId, newStart)));
}

// ---------------------------------------------------------------------------
// The server's view.

asio::awaitable<void> TimerEngine::doRefreshTruth() {
    if (!state_.queue.empty() || syncTask_) co_return;
    const Generation asked = generation();
    ServerTimerState reply;
    try {
        reply = co_await transport_->timer();
    } catch (const APIError& error) {
        if (error.kind == APIError::Kind::unauthorized) report(TimerEngineEvent::unauthorized());
        co_return;
    } catch (...) {
        co_return;
    }
    if (isCurrent(asked) && !syncTask_) {
        change([&](TimerEngineState& state) { return state.queue.empty() && adoptInto(state, reply); });
    }
}

void TimerEngine::doHandleSocket(const SocketTimerEvent& event) {
    // A push never overrides the engine's own outstanding work.
    if (!state_.queue.empty() || syncTask_) return;
    // Tested again on the stored state, where another process may have queued work.
    change([&](TimerEngineState& state) {
        if (!state.queue.empty()) return false;
        return std::visit(
            [&](const auto& push) {
                using Push = std::decay_t<decltype(push)>;
                if constexpr (std::is_same_v<Push, SocketTimerEvent::Started> ||
                              std::is_same_v<Push, SocketTimerEvent::State>) {
                    return adoptInto(state, ServerTimerState{true, push.taskId, push.startTime});
                } else if constexpr (std::is_same_v<Push, SocketTimerEvent::Stopped>) {
                    if (!state.running || state.running->taskId != push.taskId) return false;
                    state.running.reset();
                    return true;
                } else {
                    // No timer is created for another task.
                    if (!state.running || state.running->taskId != push.taskId) return false;
                    state.running = RunningTimer{push.taskId, push.startTime, false};
                    return true;
                }
            },
            event.value());
    });
}

}  // namespace horavo
