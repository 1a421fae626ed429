/*
 * Turns starts, stops, start corrections and server replies into edits of one saved timer state. A
 * public operation hands its body to the actor's strand, and that body passes an edit to apply,
 * which runs it on the engine's own state or, over a shared store, on the stored one. Commands go
 * through command, which throws when the store fails, while replies and pushes go through change,
 * which lets such a failure pass. A command that queued work then calls doKick to get it sent.
 * Work that waits for the server notes the generation first and compares it afterwards, because
 * bind and reset may replace the state meanwhile.
 */
#include "kit/sync/TimerEngine.h"

#include <algorithm>

#include "kit/model/APIError.h"
#include "kit/model/JSONError.h"
#include "platform/text/TextCompare.h"
#include "platform/text/Unicode.h"

namespace horavo {

namespace asio = boost::asio;

std::shared_ptr<TimerEngine> TimerEngine::create(const asio::any_io_executor& executor,
                                                 std::shared_ptr<TimerTransport> transport,
                                                 std::shared_ptr<TimerStateStore> store, Clock clock, Sleeper sleeper) {
    // make_shared needs a public constructor; the Token parameter, whose type is private, keeps
    // outside code from calling it this way.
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
    // Without a stored state the stamp is 0, so doReloadFromStore later takes any stored state
    // with a stamp above 0 as newer.
    if (auto loaded = store_->load()) {
        state_ = std::move(*loaded);
    } else {
        state_ = TimerEngineState::empty(std::nullopt, 0);
    }
}

// ---------------------------------------------------------------------------
// Public operations: each runs its body on the strand.

asio::awaitable<TimerEngineState> TimerEngine::state() {
    return isolated([](TimerEngine& self) { return self.state_; });
}

asio::awaitable<void> TimerEngine::setListener(Listener listener) {
    // The lambda is mutable so that the captured listener can be moved out of it; a const capture
    // would be copied instead.
    return isolated([listener = std::move(listener)](TimerEngine& self) mutable { self.listener_ = std::move(listener); });
}

asio::awaitable<void> TimerEngine::setAutoSync(bool enabled) {
    return isolated([enabled](TimerEngine& self) { self.autoSync_ = enabled; });
}

asio::awaitable<bool> TimerEngine::isSyncing() {
    return isolated([](TimerEngine& self) { return static_cast<bool>(self.syncTask_); });
}

asio::awaitable<void> TimerEngine::bind(std::optional<std::string> userId) {
    // The argument moves into the closure because an asio awaitable starts only when awaited, and
    // by then this function's own parameter may be gone.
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

asio::awaitable<void> TimerEngine::toggle(std::string taskId) {
    return isolated([taskId = std::move(taskId)](TimerEngine& self) { self.doToggle(taskId); });
}

asio::awaitable<void> TimerEngine::stop(int64_t at, std::optional<int64_t> startOverride) {
    return isolated([at, startOverride](TimerEngine& self) { self.doStopAt(at, startOverride); });
}

asio::awaitable<void> TimerEngine::adjustStart(int64_t newStart) {
    // This body is itself a coroutine: it suspends while the server answers, so other operations
    // can run on the strand between its steps.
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
    // The stamp comes first so that the saved state and the reported one carry the same time, and
    // the save precedes the report so that a listener hears of a state already handed to the
    // store.
    state_.stamp(clock_());
    store_->save(state_);
    report(TimerEngineEvent::stateChanged(state_));
}

namespace {

std::string storeReason(std::string problem) {
    return problem.empty() ? std::string("the timer's state could not be stored") : std::move(problem);
}

}  // namespace

// Without sharing, the edit works directly on state_ and there is no rollback, which is why an
// edit answering false must have changed nothing. Over a shared store it works on a copy, and
// state_ is assigned only after update has returned.
TimerEngine::Applied TimerEngine::apply(const Edit& edit) {
    Applied applied;
    if (!store_->isShared()) {
        if (!edit || !edit(state_)) return applied;
        applied.changed = true;
        commit();
        return applied;
    }
    // `read` is the state as found and `next` the state after the edit. Which of them is set tells
    // the code below how far the callback came.
    std::optional<TimerEngineState> read, next;
    std::string problem;
    const bool done = store_->update(
        [&](std::optional<TimerEngineState>& stored) {
            // Nothing stored: this engine's own state.
            TimerEngineState state = stored ? *stored : state_;
            if (state.userId != state_.userId) {
                // Another engine bound the state to its user since: that
                // user's queue is not this engine's to touch.
                applied.foreign = true;
                return false;
            }
            // Copied before the edit runs, so that after a failed write the engine can fall back
            // to what is stored, without the edit's changes.
            read = state;
            if (!edit || !edit(state)) return false;
            state.stamp(clock_());
            next = state;
            stored = std::move(state);
            return true;
        },
        &problem);
    // Tested before `done`, so that another user's state is neither taken over nor reported as a
    // store failure.
    if (applied.foreign) return applied;
    if (!done) {
        // Not made: the engine holds what it read, if it read anything.
        applied.failed = storeReason(std::move(problem));
        // Reported only when it differs from what the engine held, so a store that keeps failing
        // does not repeat the same event.
        if (read && !(*read == state_)) {
            state_ = std::move(*read);
            report(TimerEngineEvent::stateChanged(state_));
        }
        return applied;
    }
    if (next) {
        applied.changed = true;
        state_ = std::move(*next);
        report(TimerEngineEvent::stateChanged(state_));
    } else if (read) {
        state_ = std::move(*read);
    }
    return applied;
}

bool TimerEngine::command(const Edit& edit) {
    const Applied applied = apply(edit);
    // A foreign state does not throw: it comes back as false, like an edit that had nothing to do,
    // and the callers then skip their kick.
    if (applied.failed) throw TimerStoreError(*applied.failed);
    return applied.changed;
}

TimerEngine::Applied TimerEngine::changeTogether(const Edit& first, const std::function<void()>& between,
                                                 const Edit& second) {
    // Here the listener hears of the first edit, then `between` runs, then the second edit is
    // saved and reported by itself. In the shared case a single write and event cover both, and
    // `between` follows whatever came of the write. Neither edit may be null, since `both` calls
    // them untested.
    if (!store_->isShared()) {
        const Applied applied = apply(first);
        between();
        apply(second);
        return applied;
    }
    const Applied applied = apply(both(first, second));
    between();
    return applied;
}

TimerEngine::Edit TimerEngine::both(Edit first, Edit second) {
    return [first = std::move(first), second = std::move(second)](TimerEngineState& state) {
        // Two separate statements on purpose: `first(state) || second(state)` would skip the
        // second edit whenever the first one changed something.
        const bool a = first(state);
        const bool b = second(state);
        return a || b;
    };
}

void TimerEngine::report(const TimerEngineEvent& event) {
    if (listener_) listener_(event);
}

void TimerEngine::newGeneration() {
    ++generation_;
    // A send still out belongs to the state that went: its sender holds
    // nothing from now on, and the new state's sends take the right afresh.
    claim_.reset();
    // Sender numbers start at 1, so 0 matches no sender, not even one still waiting for its
    // answer.
    claimHolder_ = 0;
}

// The store is written before the engine's own fields, so a throw leaves the state and generation
// as they were. The caller supplies the stamp, and no event is sent.
void TimerEngine::replaceState(TimerEngineState state) {
    if (store_->isShared()) {
        std::string problem;
        const bool written = store_->update(
            [&](std::optional<TimerEngineState>& stored) {
                // Overwrites whatever is stored, whichever user it belongs to. It is a copy
                // because `state` is still needed for state_ below.
                stored = state;
                return true;
            },
            &problem);
        if (!written) throw TimerStoreError(storeReason(std::move(problem)));
    } else {
        store_->save(state);
    }
    state_ = std::move(state);
    newGeneration();
}

void TimerEngine::doAdopt(const ServerTimerState& server) {
    change([server](TimerEngineState& state) { return state.adopt(server); });
}

void TimerEngine::doKick() {
    // These two steps also serve a loop that is already running: its parked wait ends and its
    // count of failures starts again from 0. The tests below concern only the start of a new loop.
    backoffAttempt_ = 0;
    wakeUp();
    if (!autoSync_ || syncTask_ || state_.queue.empty()) return;
    retryForever_ = true;
    startSyncTask();
}

// ---------------------------------------------------------------------------
// Binding and reloading.

void TimerEngine::doBind(std::optional<std::string> userId) {
    if (!store_->isShared()) {
        // Binding the same user again keeps the queue and the running timer.
        if (userId == state_.userId) return;
        replaceState(TimerEngineState::empty(std::move(userId), clock_()));
        return;
    }
    // Decided on the stored state: another process may have bound it to
    // this user and queued work since this engine loaded it.
    std::optional<TimerEngineState> taken;
    // Says whether the stored state had to give way. If the store already holds user u1 while this
    // engine holds no user, bind(u1) leaves it false and takes the stored state with its queue,
    // yet a new generation starts because the engine's own user changes.
    bool replaced = false;
    std::string problem;
    const bool done = store_->update(
        [&](std::optional<TimerEngineState>& stored) {
            taken = stored ? *stored : state_;
            replaced = taken->userId != userId;
            if (!replaced) return false;
            taken = TimerEngineState::empty(userId, clock_());
            stored = taken;
            return true;
        },
        &problem);
    if (!done) throw TimerStoreError(storeReason(std::move(problem)));
    // Another user's state, or a new one: nothing of the old one goes on.
    if (replaced || userId != state_.userId) newGeneration();
    // Assigned last, because the test above still needs the user the engine had before.
    state_ = std::move(*taken);
}

void TimerEngine::doReset() {
    // Throws before the sync task is touched, so a failed reset leaves the loop running.
    replaceState(TimerEngineState::empty(std::nullopt, clock_()));
    if (syncTask_) {
        syncTask_.cancel();
        syncTask_ = {};
    }
}

void TimerEngine::doReloadFromStore() {
    // Equal stamps do not count as newer: a stored 1000 against a held 1000 changes nothing, so
    // the engine's own save is not reported back to it.
    auto stored = store_->load();
    // Only a newer state; over a shared store only one of this engine's user.
    if (!stored || stored->updatedAt <= state_.updatedAt) return;
    if (store_->isShared() && stored->userId != state_.userId) return;
    state_ = std::move(*stored);
    report(TimerEngineEvent::stateChanged(state_));
    if (!state_.queue.empty()) doKick();
}

// ---------------------------------------------------------------------------
// Commands.

// The instants of a command are read inside its change, so that with a
// shared store the operations of all processes queue in the order of their
// instants. Each change decides on the state it changes.

namespace {

// What a queued operation brings to the state at once: it is queued and the
// running timer shows what the server will make of it.
bool queueInto(TimerEngineState& state, const TimerOp& op) {
    // Example: with A running, a switch to B at 5000 appends one operation and shows B running
    // since 5000 as pending; no separate stop is queued for A.
    state.queue.push_back(op);
    if (const auto* start = op.asSwitchTo()) {
        // A timer of another task is simply replaced: the server's switch ends it.
        state.running = RunningTimer{start->taskId, start->at, true};
    } else if (op.asStop()) {
        // Task ids are compared exactly here, so a stop must carry the id as the running timer
        // holds it.
        if (state.running && state.running->taskId == op.taskId()) state.running.reset();
    } else if (const auto* adjust = op.asAdjustStart()) {
        if (state.running && state.running->taskId == op.taskId()) {
            state.running->startTime = adjust->newStart;
            state.running->pending = true;
        }
    }
    return true;
}

void requireText(const std::string& taskId) {
    // A text that is not UTF-8 cannot be stored: refused before anything is changed.
    if (!text::isValidUtf8(taskId)) throw EncodingError("The task id is not valid UTF-8.");
}

}  // namespace

void TimerEngine::doStart(const std::string& taskId) {
    requireText(taskId);
    const bool queued = command([&](TimerEngineState& state) {
        // Starting the running task again queues nothing and keeps its start time.
        if (state.running && state.running->taskId == taskId) return false;
        return queueInto(state, TimerOp::switchTo(newTimerOpId(), taskId, clock_()));
    });
    if (queued) doKick();
}

void TimerEngine::doStop() {
    const bool queued = command([&](TimerEngineState& state) {
        if (!state.running) return false;
        return queueInto(state, TimerOp::stop(newTimerOpId(), state.running->taskId, clock_(), std::nullopt));
    });
    if (queued) doKick();
}

void TimerEngine::doToggle(const std::string& taskId) {
    requireText(taskId);
    const bool queued = command([&](TimerEngineState& state) {
        // Stop or switch is decided here, on the state this step changes.
        const int64_t at = clock_();
        if (state.running && text::textEqual(state.running->taskId, taskId)) {
            // Uses the running timer's id, not the tapped one: the two may differ in bytes though
            // textEqual matches them, and queueInto would then leave the timer running.
            return queueInto(state, TimerOp::stop(newTimerOpId(), state.running->taskId, at, std::nullopt));
        }
        return queueInto(state, TimerOp::switchTo(newTimerOpId(), taskId, at));
    });
    if (queued) doKick();
}

void TimerEngine::doStopAt(int64_t at, std::optional<int64_t> startOverride) {
    const bool queued = command([&](TimerEngineState& state) {
        if (!state.running) return false;
        // An end in the future is cut to now: with the clock at 8000, `at` 9000 gives 8000. A
        // start of 8000 or later is then refused below, so no empty or negative span is queued.
        const int64_t end = std::min(clock_(), at);
        const int64_t start = startOverride.value_or(state.running->startTime);
        if (start >= end) return false;
        std::optional<int64_t> override = startOverride;
        // An override equal to the known start adds nothing, so the stop is queued as a plain one.
        if (override == state.running->startTime) override.reset();
        return queueInto(state, TimerOp::stop(newTimerOpId(), state.running->taskId, end, override));
    });
    if (queued) doKick();
}

asio::awaitable<void> TimerEngine::doAdjustStart(int64_t newStart) {
    std::string taskId;
    int64_t oldStart = 0;
    bool queued = false;
    // The edit fills taskId, oldStart and queued from the state it changes, which over a shared
    // store may be newer than state_. They are meaningful only when it answers true.
    const bool applies = command([&](TimerEngineState& state) {
        if (!state.running) return false;
        taskId = state.running->taskId;
        oldStart = state.running->startTime;
        // With work queued the change travels with the queue.
        queued = !state.queue.empty();
        if (queued) return queueInto(state, TimerOp::adjustStart(newTimerOpId(), taskId, newStart));
        state.running->startTime = newStart;
        state.running->pending = true;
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
                    command([&](TimerEngineState& state) {
                        // Appended directly, without queueInto: the running timer was already
                        // moved and marked pending before the request went out.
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
                    // Undoes the early move, say from 700 back to 1000, but only while the same
                    // task runs; otherwise another timer would get this one's old start. Using
                    // change keeps a store failure from hiding the server's error, which is
                    // rethrown.
                    change([taskId, oldStart](TimerEngineState& state) {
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
        // The reply is adopted only if no work was queued during the wait; otherwise the queued
        // operations would be overruled by an older view of the timer.
        change([reply](TimerEngineState& state) { return state.queue.empty() && state.adopt(reply); });
    }
    // Reported even when the reply was not adopted, since the server did accept the change. The
    // fixed id marks an operation that never stood in the queue.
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
    // Both conditions from the top are tested again, as a command or a loop may have started
    // during the wait. The queue is tested inside the edit so that work queued by another process
    // counts too.
    if (isCurrent(asked) && !syncTask_) {
        change([reply](TimerEngineState& state) { return state.queue.empty() && state.adopt(reply); });
    }
}

void TimerEngine::doHandleSocket(const SocketTimerEvent& event) {
    // A push never overrides the engine's own outstanding work.
    if (!state_.queue.empty() || syncTask_) return;
    // Tested again on the stored state, where another process may have queued work.
    change([event](TimerEngineState& state) {
        if (!state.queue.empty()) return false;
        return std::visit(
            [&](const auto& push) {
                using Push = std::decay_t<decltype(push)>;
                if constexpr (std::is_same_v<Push, SocketTimerEvent::Started> ||
                              std::is_same_v<Push, SocketTimerEvent::State>) {
                    // Both kinds describe a complete running timer, so they may replace one of
                    // another task, unlike the two cases below.
                    return state.adopt(ServerTimerState{true, push.taskId, push.startTime});
                } else if constexpr (std::is_same_v<Push, SocketTimerEvent::Stopped>) {
                    // A late stop for A must not end B, which has started since.
                    if (!state.running || state.running->taskId != push.taskId) return false;
                    state.running.reset();
                    return true;
                } else {
                    // No timer is created for another task.
                    if (!state.running || state.running->taskId != push.taskId) return false;
                    // Not pending, because this start time comes from the server.
                    state.running = RunningTimer{push.taskId, push.startTime, false};
                    return true;
                }
            },
            event.value());
    });
}

}  // namespace horavo
