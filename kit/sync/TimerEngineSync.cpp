// The sync loop: sends the queue to the server, oldest operation first, one
// at a time, with a growing backoff after failures that kick() cuts short.
//
// Everything here runs on the engine's strand and gives way only while the
// server or the sleeper answers. Three rules keep concurrent loops apart:
// - a loop whose task was cancelled (reset) leaves at once, without its
//   final fetch and without touching the pending flag;
// - a loop releases the sync handle only while the handle still names it,
//   so an old loop's exit never strands a newer one;
// - a reply that arrives after bind or reset replaced the state (another
//   generation) is dropped: it belongs to an operation that is gone
//   (TimerEngine::isCurrent, the one guard for that).

#include <boost/asio/this_coro.hpp>
#include <algorithm>

#include "kit/model/APIError.h"
#include "kit/sync/TimerEngine.h"

namespace horavo {

namespace asio = boost::asio;

namespace {

// min(base * factor^n, max) in whole nanoseconds, computed in integers: with
// a base of 600000000 ns and a factor of 16/10 every step up to the cap is
// whole, so the waits are exact (doubles would give 2457599999 for 2.4576 s).
constexpr uint64_t BACKOFF_BASE_NS = 600000000;
constexpr uint64_t BACKOFF_MAX_NS = 8000000000;
static_assert(TimerEngine::backoffBase * 1e9 > 599999999.0 && TimerEngine::backoffBase * 1e9 < 600000001.0);
static_assert(TimerEngine::backoffMax == 8.0 && TimerEngine::backoffFactor == 1.6);

uint64_t backoffDelayNanos(int attempt) {
    uint64_t delay = BACKOFF_BASE_NS;
    for (int n = 0; n < attempt && delay < BACKOFF_MAX_NS; ++n) delay = delay * 16 / 10;
    return std::min(delay, BACKOFF_MAX_NS);
}

bool isCancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

}  // namespace

asio::awaitable<void> TimerEngine::drain(int maxAttempts, WhenBusy whenBusy) {
    return isolated([maxAttempts, whenBusy](TimerEngine& self) { return self.doDrain(maxAttempts, whenBusy); });
}

asio::awaitable<void> TimerEngine::waitUntilIdle() {
    return isolated([](TimerEngine& self) { return self.doWaitUntilIdle(); });
}

// ---------------------------------------------------------------------------
// The loop.

void TimerEngine::startSyncTask() {
    const uint64_t loop = ++loopsStarted_;
    syncLoop_ = loop;
    auto task = BackgroundTask::spawn(executor(), [self = shared_from_this(), loop] { return self->runLoop(loop); });
    // On the strand the loop may already have run to its end inside spawn().
    if (syncLoop_ == loop) syncTask_ = std::move(task);
}

asio::awaitable<void> TimerEngine::runLoop(uint64_t loop) {
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    {
        const Sender sender(*this);
        std::optional<Settlement> owed;
        while (!isCancelled(cancellation) && (owed || !state_.queue.empty())) {
            // Another sender (another process sending the shared queue, or a
            // drain of this engine) counts as a failed step: the loop backs off
            // and looks again.
            const StepOutcome outcome = co_await step(sender.id(), owed);
            if (outcome == StepOutcome::settled) {
                backoffAttempt_ = 0;
                continue;
            }
            // Another user's state: nothing of it is this engine's to send.
            if (outcome == StepOutcome::foreign) break;
            if (!retryForever_ || (!owed && state_.queue.empty()) || isCancelled(cancellation)) break;
            const uint64_t delay = backoffDelayNanos(backoffAttempt_);
            backoffAttempt_ = std::min(backoffAttempt_ + 1, 64);  // the delay is capped long before
            co_await sleepOrWake(delay);
        }
    }
    if (syncLoop_ == loop) {
        syncLoop_ = 0;
        syncTask_ = {};
    }
    if (isCancelled(cancellation) || !state_.queue.empty()) co_return;

    const Generation asked = generation();
    co_await doRefreshTruth();
    if (isCancelled(cancellation) || !isCurrent(asked)) co_return;
    change([](TimerEngineState& state) {
        if (!state.running || !state.running->pending || !state.queue.empty()) return false;
        state.running->pending = false;
        return true;
    });
}

asio::awaitable<void> TimerEngine::sleepOrWake(uint64_t nanoseconds) {
    auto wake = Wake::create(executor());
    wake_ = wake;
    try {
        co_await horavo::sleepOrWake(wake, sleeper_, nanoseconds);
    } catch (...) {
        // The loop's own cancellation: the loop sees it and leaves.
    }
    // Only our own: a newer wait may have been parked meanwhile.
    if (wake_ == wake) wake_.reset();
}

void TimerEngine::wakeUp() {
    if (!wake_) return;
    auto wake = std::move(wake_);
    wake_.reset();
    wake->resume();
}

asio::awaitable<void> TimerEngine::doDrain(int maxAttempts, WhenBusy whenBusy) {
    if (syncTask_) {
        co_await doWaitUntilIdle();
        co_return;
    }
    retryForever_ = false;
    const Sender sender(*this);
    std::optional<Settlement> owed;
    int failures = 0;
    const auto pause = [&]() -> asio::awaitable<void> {
        try {
            co_await sleeper_(drainPauseNanos);
        } catch (...) {
            // A failed pause only shortens it.
        }
    };
    // The queue as stored now: another process may have queued work since
    // this engine last looked.
    if (apply(nullptr).foreign) co_return;
    while ((owed || !state_.queue.empty()) && failures < maxAttempts) {
        const StepOutcome outcome = co_await step(sender.id(), owed);
        if (outcome == StepOutcome::settled) continue;
        // The stored state is another user's now, whose work this one leaves.
        if (outcome == StepOutcome::foreign) break;
        if (outcome == StepOutcome::busy) {
            // Another sender: what this one queued is in the queue, which
            // that one sends until it finds it empty. Unless asked to wait
            // for it, this drain leaves it to that one.
            if (whenBusy == WhenBusy::leave) break;
            co_await pause();
            if (apply(nullptr).foreign) break;
            continue;
        }
        co_await pause();
        ++failures;
    }
    // A removal still owed goes with the drain: at worst its operation is
    // sent again, as after a crash.
}

asio::awaitable<void> TimerEngine::doWaitUntilIdle() {
    if (!syncTask_) co_return;
    const BackgroundTask task = syncTask_;
    try {
        co_await task.join();
    } catch (...) {
        // The caller was cancelled: it stops waiting.
    }
}

// ---------------------------------------------------------------------------
// One step. How it settles the head operation, by how its request ended:
//
//   outcome                              switchTo, stop                 adjustStart
//   -----------------------------------  -----------------------------  -----------------------
//   success                              drop; adopt (1)                drop; adopt (1)
//   404 of a missing timer route (2)     legacy: emulate, then settle   drop; report; refetch
//                                        by the emulation's outcome
//   other client error (4xx but 401)     drop; report; refetch (3)      drop; report; refetch
//   unauthorized                         keep; report unauthorized      keep; report unauthorized
//   network, retryable, decoding         keep (retried after backoff)   keep
//   a failure that is not an APIError    keep                           keep
//   the state was replaced (stale)       drop silently                  drop silently
//
//   (1) when the queue is then empty; a stop has no reply and clears the
//       pending flag instead. Every settled operation reports opSucceeded.
//   (2) isMissingTimerRoute, while the generation is current.
//   (3) "Couldn't save: <message>"; a rejected switch clears the running
//       timer of its task; the server's timer is fetched and adopted when the
//       queue is empty.
//
// A drop whose write fails leaves the operation queued in the store; the same
// drain or loop writes it again before it sends anything else.

void TimerEngine::dropHead(TimerEngineState& state, const TimerOp& op) {
    auto& queue = state.queue;
    const auto at = std::find_if(queue.begin(), queue.end(), [&](const TimerOp& queued) { return queued.id() == op.id(); });
    if (at != queue.end()) queue.erase(at);
}

// A step holds the right to send from before it reads the stored queue
// until its operation's removal is stored, so that no two drains or loops of
// one engine send the same operation; with a shared store that right is the
// store's claim, so no two processes do either. A sender gives up only the
// right it took: a late answer to a send of a replaced state (bind, reset)
// touches no later sender's. It sends only from a queue it has just read: a
// step that cannot read the store sends nothing. A process killed meanwhile
// loses the claim with its life and leaves the operation queued, to be sent
// again. After the claim is given up the stored state is read once more: an
// operation queued by a process that found the claim taken is then seen.

bool TimerEngine::takeClaim(uint64_t sender, StepOutcome& refused) {
    if (claimHolder_ == sender) return true;
    // Another drain or loop of this engine sends: it sends this one's work too.
    if (claimHolder_ != 0) {
        refused = StepOutcome::busy;
        return false;
    }
    std::string problem;
    claim_ = store_->claimSending(&problem);
    if (claim_) {
        claimHolder_ = sender;
        claimProblem_.clear();
        return true;
    }
    if (problem.empty()) {
        refused = StepOutcome::busy;
        return false;
    }
    // Nobody else sends either: said once, and tried again like a failed send.
    if (problem != claimProblem_) {
        claimProblem_ = problem;
        report(TimerEngineEvent::couldNotSend(problem));
    }
    refused = StepOutcome::retry;
    return false;
}

void TimerEngine::releaseClaim(uint64_t sender) {
    if (claimHolder_ != sender) return;
    dropClaim(sender);
    apply(nullptr);
}

void TimerEngine::dropClaim(uint64_t sender) {
    if (claimHolder_ != sender) return;
    claim_.reset();
    claimHolder_ = 0;
}

asio::awaitable<TimerEngine::StepOutcome> TimerEngine::step(uint64_t sender, std::optional<Settlement>& owed) {
    if (owed) {
        Settlement settlement = std::move(*owed);
        owed.reset();
        co_return co_await settle(sender, settlement, owed);
    }
    StepOutcome refused = StepOutcome::busy;
    if (!takeClaim(sender, refused)) co_return refused;
    if (store_->isShared()) {
        const Applied read = apply(nullptr);
        if (read.foreign) {
            dropClaim(sender);
            co_return StepOutcome::foreign;
        }
        if (read.failed) {
            dropClaim(sender);
            co_return StepOutcome::retry;
        }
    }
    if (state_.queue.empty()) {
        releaseClaim(sender);
        co_return StepOutcome::settled;
    }
    const TimerOp op = state_.queue.front();
    const Generation asked = generation();
    std::optional<ServerTimerState> reply;
    std::optional<APIError> failure;
    bool failedOtherwise = false;
    try {
        reply = co_await performOp(op);
    } catch (const APIError& error) {
        failure = error;
    } catch (...) {
        failedOtherwise = true;
    }
    // bind or reset replaced the state meanwhile: the operation went with it.
    if (!isCurrent(asked)) co_return StepOutcome::settled;
    if (failedOtherwise) {
        releaseClaim(sender);
        co_return StepOutcome::retry;
    }

    const Edit dropOp = [op](TimerEngineState& state) {
        dropHead(state, op);
        return true;
    };

    if (!failure) {
        // The removal and what the reply settles are one step.
        const Edit settles = [reply](TimerEngineState& state) {
            if (!state.queue.empty()) return false;
            if (reply) return state.adopt(*reply);
            if (!state.running || !state.running->pending) return false;
            state.running->pending = false;
            return true;
        };
        Settlement settlement{op, both(dropOp, settles), asked, false};
        const Applied done = changeTogether(dropOp, [] {}, settles);
        co_return co_await settled(sender, settlement, done, owed);
    }

    switch (failure->kind) {
        case APIError::Kind::unauthorized:
            releaseClaim(sender);
            report(TimerEngineEvent::unauthorized());
            co_return StepOutcome::retry;
        case APIError::Kind::client:
            break;
        case APIError::Kind::network:
        case APIError::Kind::retryable:
        case APIError::Kind::decoding:
            releaseClaim(sender);
            co_return StepOutcome::retry;
    }

    // Rejected: dropped for good, and the timer brought back to the server's
    // view when nothing else is queued. A rejected switch's removal and the
    // clearing of its timer are one step.
    const Edit clearsSwitch = [op](TimerEngineState& state) {
        const auto* rejectedSwitch = op.asSwitchTo();
        if (!rejectedSwitch || !state.queue.empty() || !state.running ||
            state.running->taskId != rejectedSwitch->taskId) {
            return false;
        }
        state.running.reset();
        return true;
    };
    Settlement settlement{op, both(dropOp, clearsSwitch), asked, true};
    const Applied dropped = changeTogether(
        dropOp, [&] { report(TimerEngineEvent::error("Couldn't save: " + failure->message)); }, clearsSwitch);
    co_return co_await settled(sender, settlement, dropped, owed);
}

asio::awaitable<TimerEngine::StepOutcome> TimerEngine::settle(uint64_t sender, Settlement& settlement,
                                                              std::optional<Settlement>& owed) {
    // A settlement of a replaced state went with it.
    if (!isCurrent(settlement.asked)) co_return StepOutcome::settled;
    const Applied done = apply(settlement.edit);
    co_return co_await settled(sender, settlement, done, owed);
}

asio::awaitable<TimerEngine::StepOutcome> TimerEngine::settled(uint64_t sender, Settlement& settlement,
                                                               const Applied& done, std::optional<Settlement>& owed) {
    if (done.failed) {
        // Still queued in the store: written again before anything else is
        // sent, under the same claim, so no other sender sends it meanwhile.
        owed = std::move(settlement);
        co_return StepOutcome::retry;
    }
    if (done.foreign) {
        // The state was bound to another user while the server answered: the
        // reply is not applied to that user's state, and this engine stops.
        dropClaim(sender);
        report(TimerEngineEvent::opSucceeded(settlement.op));
        co_return StepOutcome::foreign;
    }
    if (settlement.rejected && state_.queue.empty()) {
        std::optional<ServerTimerState> server;
        try {
            server = co_await transport_->timer();
        } catch (...) {
            // The next fetch or push brings the server's view.
        }
        if (server && isCurrent(settlement.asked)) {
            change([server = *server](TimerEngineState& state) { return state.queue.empty() && state.adopt(server); });
        }
    }
    releaseClaim(sender);
    report(TimerEngineEvent::opSucceeded(settlement.op));
    co_return StepOutcome::settled;
}

asio::awaitable<std::optional<ServerTimerState>> TimerEngine::performOp(TimerOp op) {
    const Generation asked = generation();
    if (const auto* change = op.asSwitchTo()) {
        const std::string taskId = change->taskId;
        const int64_t at = change->at;
        if (state_.legacyServer) co_return co_await legacySwitch(taskId, at);
        try {
            co_return co_await transport_->timerSwitch(taskId, at);
        } catch (const APIError& error) {
            // A finding about a server the replaced state no longer talks to is not kept.
            if (!isMissingTimerRoute(error) || !isCurrent(asked)) throw;
        }
        enterLegacyMode();
        co_return co_await legacySwitch(taskId, at);
    }
    if (const auto* change = op.asStop()) {
        const std::string taskId = change->taskId;
        const int64_t at = change->at;
        const std::optional<int64_t> startOverride = change->startOverride;
        if (!state_.legacyServer) {
            try {
                const std::optional<std::string> task = taskId;
                const std::optional<int64_t> end = at;
                co_await transport_->timerStop(task, end, startOverride);
                co_return std::nullopt;
            } catch (const APIError& error) {
                if (!isMissingTimerRoute(error) || !isCurrent(asked)) throw;
            }
            enterLegacyMode();
        }
        co_await legacyStop(taskId, at, startOverride);
        co_return std::nullopt;
    }
    // Start adjustments are never emulated.
    const auto& change = *op.asAdjustStart();
    const std::string taskId = change.taskId;
    co_return co_await transport_->timerAdjust(taskId, change.newStart);
}

}  // namespace horavo
