#include "kit/sync/TimerEngine.h"

#include <algorithm>

#include "kit/model/APIError.h"
#include "kit/model/JSONError.h"
#include "kit/model/Saturating.h"
#include "platform/text/TextCompare.h"
#include "platform/text/Unicode.h"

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
    if (auto loaded = store_->load()) {
        state_ = std::move(*loaded);
        storedStamp_ = state_.updatedAt;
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

asio::awaitable<void> TimerEngine::toggle(std::string taskId) {
    return isolated([taskId = std::move(taskId)](TimerEngine& self) { self.doToggle(taskId); });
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
    storedStamp_ = state_.updatedAt;
    report(TimerEngineEvent::stateChanged(state_));
}

namespace {

// Appends the operation unless it is queued already (a step made again).
void appendOnce(TimerEngineState& state, const TimerOp& op) {
    const bool queued = std::any_of(state.queue.begin(), state.queue.end(),
                                    [&](const TimerOp& other) { return other.id() == op.id(); });
    if (!queued) state.queue.push_back(op);
}

}  // namespace

TimerEngine::Applied TimerEngine::apply(Edit edit, Edit lasting) {
    Applied applied;
    if (!store_->isShared()) {
        applied.inStore = true;
        if (!edit || !edit(state_)) return applied;
        applied.changed = true;
        commit();
        return applied;
    }
    bool asked = false;
    std::optional<int64_t> readStamp;
    std::optional<TimerEngineState> next;
    std::string problem;
    const bool written = store_->update(
        [&](std::optional<TimerEngineState>& stored) {
            asked = true;
            readStamp = stored ? std::optional(stored->updatedAt) : std::nullopt;
            // Nothing stored: this engine's own state, which holds its kept steps already.
            TimerEngineState state = stored ? *stored : state_;
            bool rebound = false;
            if (state.userId != state_.userId) {
                if (!bindUnsaved_) {
                    // Another engine bound the state to its user since: that
                    // user's queue is not this engine's to touch.
                    applied.foreign = true;
                    return false;
                }
                state = TimerEngineState::empty(state_.userId, state.updatedAt);
                rebound = true;
            }
            if (stored) replayKept(state, readStamp);
            // Kept steps that add nothing to the stored state need no write.
            const bool replayed = rebound || (stored && !(state == *stored)) || (!stored && !unsaved_.empty());
            applied.changed = edit && edit(state);
            if (!applied.changed && !replayed) {
                next = std::move(state);
                return false;
            }
            state.updatedAt = std::max(clock_(), saturatingAdd(state.updatedAt, 1));
            next = state;
            stored = std::move(state);
            return true;
        },
        &problem);
    if (applied.foreign) {
        // What this engine kept belonged to a state that is gone.
        unsaved_.clear();
        return applied;
    }
    if (!asked) {
        // Not even read: the change is made on this engine's own state and
        // kept for the next write, as decided on the state it last read.
        unsavedProblem_ = problem;
        if (!edit) return applied;
        TimerEngineState result = state_;
        if (!edit(result)) return applied;
        applied.changed = true;
        result.updatedAt = std::max(clock_(), saturatingAdd(result.updatedAt, 1));
        keep(std::move(edit), std::move(lasting), storedStamp_, result);
        state_ = std::move(result);
        report(TimerEngineEvent::stateChanged(state_));
        return applied;
    }
    if (written) {
        state_ = std::move(*next);
        storedStamp_ = state_.updatedAt;
        const bool flushed = !unsaved_.empty() || bindUnsaved_;
        unsaved_.clear();
        bindUnsaved_ = false;
        unsavedProblem_.clear();
        applied.inStore = true;
        if (applied.changed || flushed) report(TimerEngineEvent::stateChanged(state_));
        return applied;
    }
    if (!applied.changed && unsaved_.empty() && !bindUnsaved_) {
        // Only read, and nothing to write: the engine holds what is stored.
        state_ = std::move(*next);
        storedStamp_ = readStamp;
        applied.inStore = true;
        return applied;
    }
    // Read, but the write failed: the engine holds the stored state with its
    // steps, and makes them again on the next write.
    unsavedProblem_ = problem;
    if (readStamp) storedStamp_ = readStamp;
    if (applied.changed) {
        keep(std::move(edit), std::move(lasting), storedStamp_, *next);
        state_ = std::move(*next);
        report(TimerEngineEvent::stateChanged(state_));
    } else {
        state_ = std::move(*next);
    }
    return applied;
}

void TimerEngine::replayKept(TimerEngineState& state, std::optional<int64_t> readStamp) {
    for (auto& kept : unsaved_) {
        if (kept.decidedOn != readStamp) {
            // Decided on a state that another process has changed since:
            // only what still means the same is made again.
            kept.edit = kept.lasting;
            kept.decidedOn = readStamp;
        }
    }
    std::erase_if(unsaved_, [](const KeptStep& kept) { return !kept.edit; });
    for (auto& kept : unsaved_) kept.edit(state);
}

void TimerEngine::keep(Edit edit, Edit lasting, std::optional<int64_t> decidedOn, const TimerEngineState& result) {
    // A state that can never be stored would hold every later write back.
    encodeTimerEngineState(result);
    unsaved_.push_back(KeptStep{std::move(edit), std::move(lasting), decidedOn});
}

TimerEngine::Applied TimerEngine::changeTogether(Edit first, const std::function<void()>& between, Edit second) {
    if (!store_->isShared()) {
        const Applied applied = apply(std::move(first));
        between();
        apply(std::move(second));
        return applied;
    }
    Edit lasting = first;
    const Applied applied = apply(
        [first = std::move(first), second = std::move(second)](TimerEngineState& state) mutable {
            const bool a = first(state);
            const bool b = second(state);
            return a || b;
        },
        std::move(lasting));
    between();
    return applied;
}

void TimerEngine::report(const TimerEngineEvent& event) {
    if (listener_) listener_(event);
}

void TimerEngine::newGeneration() {
    ++generation_;
    // A send still out belongs to the state that went: its sender holds
    // nothing from now on, and the new state's sends take the right afresh.
    claim_.reset();
    claimHolder_ = 0;
}

void TimerEngine::replaceState(TimerEngineState state) {
    state_ = std::move(state);
    newGeneration();
    unsaved_.clear();
    bindUnsaved_ = false;
    unsavedProblem_.clear();
    store_->save(state_);
    storedStamp_ = state_.updatedAt;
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
    change([server](TimerEngineState& state) { return adoptInto(state, server); });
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
    if (store_->isShared()) {
        // Decided on the stored state: another process may have bound it to
        // this user and queued work since this engine loaded it.
        const bool sameUser = userId == state_.userId;
        bool asked = false, replaced = false;
        std::optional<TimerEngineState> taken;
        std::optional<int64_t> readStamp;
        const bool written = store_->update([&](std::optional<TimerEngineState>& stored) {
            asked = true;
            readStamp = stored ? std::optional(stored->updatedAt) : std::nullopt;
            TimerEngineState current = stored ? *stored : state_;
            if (current.userId != userId) {
                current = TimerEngineState::empty(userId, clock_());
                replaced = true;
            } else if (sameUser && !unsaved_.empty()) {
                // This engine's own steps of earlier failed writes (held
                // already by its own state when nothing is stored).
                if (stored) replayKept(current, readStamp);
                current.updatedAt = std::max(clock_(), saturatingAdd(current.updatedAt, 1));
            } else {
                taken = std::move(current);
                return false;
            }
            taken = current;
            stored = std::move(current);
            return true;
        });
        if (asked) {
            if (!sameUser || replaced) {
                // Another user's state, or a new one: nothing of the old one goes on.
                newGeneration();
                unsaved_.clear();
            }
            state_ = std::move(*taken);
            if (written) {
                unsaved_.clear();
                bindUnsaved_ = false;
                unsavedProblem_.clear();
                storedStamp_ = state_.updatedAt;
            } else {
                storedStamp_ = readStamp;
                if (replaced) bindUnsaved_ = true;
            }
            return;
        }
        // Not read: the binding waits for the next write, and nothing is
        // saved whole over what other processes stored.
        if (sameUser) return;
        state_ = TimerEngineState::empty(std::move(userId), clock_());
        newGeneration();
        unsaved_.clear();
        bindUnsaved_ = true;
        return;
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
    if (!stored) return;
    if (!store_->isShared()) {
        if (stored->updatedAt <= state_.updatedAt) return;
        state_ = std::move(*stored);
        storedStamp_ = state_.updatedAt;
    } else {
        // Newer than what this engine last read (its own state may carry a
        // stamp of steps it has not stored yet).
        if (stored->updatedAt <= storedStamp_.value_or(state_.updatedAt)) return;
        // A shared state bound to another user since is not this engine's.
        if (stored->userId != state_.userId) return;
        storedStamp_ = stored->updatedAt;
        state_ = std::move(*stored);
        // Steps still to be written stay this engine's view of it, as far as
        // they still mean the same on it.
        replayKept(state_, storedStamp_);
    }
    report(TimerEngineEvent::stateChanged(state_));
    if (!state_.queue.empty()) doKick();
}

// ---------------------------------------------------------------------------
// Commands.

// The instants of a command are read inside its change (madeOnce), so that
// with a shared store the operations of all processes queue in the order of
// their instants. Each change decides on the state it changes; what lasts of
// it on a state changed since is its operation (queuing).

namespace {

// What a queued operation brings to the state at once: it is queued (unless
// it is already) and the running timer shows what the server will make of it.
bool queueInto(TimerEngineState& state, const TimerOp& op) {
    appendOnce(state, op);
    if (const auto* start = op.asSwitchTo()) {
        // A timer of another task is simply replaced: the server's switch ends it.
        state.running = RunningTimer{start->taskId, start->at, true};
    } else if (op.asStop()) {
        if (state.running && state.running->taskId == op.taskId()) state.running.reset();
    } else if (const auto* adjust = op.asAdjustStart()) {
        if (state.running && state.running->taskId == op.taskId()) {
            state.running->startTime = adjust->newStart;
            state.running->pending = true;
        }
    }
    return true;
}

// A command's operation, made by its first run and kept for the later ones.
using MadeOp = std::shared_ptr<std::optional<TimerOp>>;

// The part of a command's step that lasts on a state changed since it was
// decided: its operation, which the user asked for whatever else happened.
std::function<bool(TimerEngineState&)> queuing(MadeOp made) {
    return [made = std::move(made)](TimerEngineState& state) { return *made && queueInto(state, **made); };
}

// The operation a step queues: made on the first run (its id, and its
// instant read inside the change), the same on every later run.
const TimerOp& madeOnce(const MadeOp& made, const std::function<TimerOp()>& make) {
    if (!*made) *made = make();
    return **made;
}

void requireText(const std::string& taskId) {
    // A text that is not UTF-8 cannot be stored: refused before anything is changed.
    if (!text::isValidUtf8(taskId)) throw EncodingError("The task id is not valid UTF-8.");
}

}  // namespace

void TimerEngine::doStart(const std::string& taskId) {
    requireText(taskId);
    auto made = std::make_shared<std::optional<TimerOp>>();
    const bool queued = change(
        [taskId, clock = clock_, made](TimerEngineState& state) {
            if (state.running && state.running->taskId == taskId) return false;
            return queueInto(state, madeOnce(made, [&] {
                const int64_t at = clock();
                return TimerOp::switchTo(newTimerOpId(), taskId, at);
            }));
        },
        queuing(made));
    if (queued) doKick();
}

void TimerEngine::doStop() {
    auto made = std::make_shared<std::optional<TimerOp>>();
    const bool queued = change(
        [clock = clock_, made](TimerEngineState& state) {
            if (!state.running) return false;
            return queueInto(state, madeOnce(made, [&] {
                const int64_t at = clock();
                return TimerOp::stop(newTimerOpId(), state.running->taskId, at, std::nullopt);
            }));
        },
        queuing(made));
    if (queued) doKick();
}

void TimerEngine::doToggle(const std::string& taskId) {
    requireText(taskId);
    auto made = std::make_shared<std::optional<TimerOp>>();
    const bool queued = change(
        [taskId, clock = clock_, made](TimerEngineState& state) {
            // Stop or switch is decided here, on the state this step changes.
            return queueInto(state, madeOnce(made, [&] {
                const int64_t at = clock();
                if (state.running && text::textEqual(state.running->taskId, taskId)) {
                    return TimerOp::stop(newTimerOpId(), state.running->taskId, at, std::nullopt);
                }
                return TimerOp::switchTo(newTimerOpId(), taskId, at);
            }));
        },
        queuing(made));
    if (queued) doKick();
}

void TimerEngine::doStopAt(int64_t at, std::optional<int64_t> startOverride) {
    auto made = std::make_shared<std::optional<TimerOp>>();
    const bool queued = change(
        [at, startOverride, clock = clock_, made](TimerEngineState& state) {
            if (!state.running) return false;
            if (!*made) {
                const int64_t end = std::min(clock(), at);
                const int64_t start = startOverride.value_or(state.running->startTime);
                if (start >= end) return false;
                std::optional<int64_t> override = startOverride;
                if (override == state.running->startTime) override.reset();
                *made = TimerOp::stop(newTimerOpId(), state.running->taskId, end, override);
            } else if (state.running->taskId != (*made)->taskId()) {
                return false;
            }
            return queueInto(state, **made);
        },
        queuing(made));
    if (queued) doKick();
}

asio::awaitable<void> TimerEngine::doAdjustStart(int64_t newStart) {
    // What the first run of the change found; a later run (after a failed
    // write) moves the same task's start and appends the same operation.
    struct Adjusted {
        bool ran = false;
        std::string taskId;
        int64_t oldStart = 0;
    };
    auto adjusted = std::make_shared<Adjusted>();
    auto made = std::make_shared<std::optional<TimerOp>>();
    const bool applies = change(
        [adjusted, made, newStart](TimerEngineState& state) {
            if (!state.running) return false;
            if (!adjusted->ran) {
                adjusted->ran = true;
                adjusted->taskId = state.running->taskId;
                adjusted->oldStart = state.running->startTime;
                // With work queued the change travels with the queue.
                if (!state.queue.empty()) *made = TimerOp::adjustStart(newTimerOpId(), adjusted->taskId, newStart);
            } else if (state.running->taskId != adjusted->taskId) {
                return false;
            }
            if (*made) return queueInto(state, **made);
            state.running->startTime = newStart;
            state.running->pending = true;
            return true;
        },
        queuing(made));
    if (!applies) co_return;
    if (*made) {
        doKick();
        co_return;
    }
    const std::string taskId = adjusted->taskId;
    const int64_t oldStart = adjusted->oldStart;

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
                    const Edit queue = [op = TimerOp::adjustStart(newTimerOpId(), taskId, newStart)](
                                           TimerEngineState& state) {
                        appendOnce(state, op);
                        return true;
                    };
                    change(queue, queue);
                    doKick();
                }
                co_return;
            case APIError::Kind::unauthorized:
                report(TimerEngineEvent::unauthorized());
                throw;
            case APIError::Kind::client:
            case APIError::Kind::decoding:
                if (sameState) {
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
        change([reply](TimerEngineState& state) { return state.queue.empty() && adoptInto(state, reply); });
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
        change([reply](TimerEngineState& state) { return state.queue.empty() && adoptInto(state, reply); });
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
