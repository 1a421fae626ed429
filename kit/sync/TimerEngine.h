#pragma once
// The one owner of the user's running timer on a device. A command changes
// the state at once, queues an operation for the server, saves the whole
// state through its store and reports it to its listener; the queue is sent
// by the sync loop. The engine also merges the server's view of the timer,
// fetched or pushed, whenever nothing of its own is outstanding.
//
// Over a store that other processes share (TimerStateStore::isShared) every
// change is one step on the state as stored at that moment, and the engine
// then holds what is stored. A change whose write fails is not made: its
// command fails with the store's reason (TimerStoreError) and nothing is kept
// for later. Only the holder of the store's claim sends, one operation at a
// time, from the queue as just read, and removes it by id once the server has
// answered; within the engine, only one drain or loop sends at a time. The
// engine works only on a stored state of its own user: one that another
// engine bound to someone else is left alone.
//
// An actor: owned by std::shared_ptr, its state touched only on its own
// strand. Every public operation is awaited; the listener is called on the
// strand, once per event, in the order the events arise.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "kit/model/ServerTimerState.h"
#include "kit/sync/TimerEngineEvent.h"
#include "kit/sync/TimerState.h"
#include "kit/sync/TimerStateStore.h"
#include "kit/sync/TimerTransport.h"
#include "platform/runtime/Actor.h"
#include "platform/runtime/BackgroundTask.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Sleeper.h"
#include "platform/runtime/Wake.h"

namespace horavo {

class APIError;

class TimerEngine : public Actor<TimerEngine> {
public:
    // Called on the engine's strand; must be safe to call from any thread.
    using Listener = std::function<void(const TimerEngineEvent&)>;

    // The live connection's timer pushes, as the host maps them.
    class SocketTimerEvent {
    public:
        struct Started {
            std::string taskId;
            int64_t startTime = 0;
            friend bool operator==(const Started&, const Started&) = default;
        };
        struct Stopped {
            std::string taskId;
            friend bool operator==(const Stopped&, const Stopped&) = default;
        };
        struct StartUpdated {
            std::string taskId;
            int64_t startTime = 0;
            friend bool operator==(const StartUpdated&, const StartUpdated&) = default;
        };
        struct State {
            std::string taskId;
            int64_t startTime = 0;
            friend bool operator==(const State&, const State&) = default;
        };
        using Case = std::variant<Started, Stopped, StartUpdated, State>;

        template <class C>
            requires std::is_constructible_v<Case, C&&>
        SocketTimerEvent(C&& value) : case_(std::forward<C>(value)) {}
        static SocketTimerEvent started(std::string taskId, int64_t startTime) {
            return Started{std::move(taskId), startTime};
        }
        static SocketTimerEvent stopped(std::string taskId) { return Stopped{std::move(taskId)}; }
        static SocketTimerEvent startUpdated(std::string taskId, int64_t startTime) {
            return StartUpdated{std::move(taskId), startTime};
        }
        static SocketTimerEvent state(std::string taskId, int64_t startTime) {
            return State{std::move(taskId), startTime};
        }
        const Case& value() const { return case_; }
        friend bool operator==(const SocketTimerEvent&, const SocketTimerEvent&) = default;

    private:
        Case case_;
    };

    // The sync loop's backoff: min(base * factor^n, max) seconds after the
    // n-th failure in a row.
    static constexpr double backoffBase = 0.6;
    static constexpr double backoffFactor = 1.6;
    static constexpr double backoffMax = 8.0;
    // The pause after each failed step of drain().
    static constexpr uint64_t drainPauseNanos = 400000000;

    // Older servers lack the switch and stop routes. Their 404 is told from
    // a 404 of a missing task by the body: only {"error": "Task not found"}
    // is a missing task.
    static bool isMissingTimerRoute(const APIError& error);

    // The state is what the store loads, else the empty state with no user
    // and stamp 0. Nothing is saved or reported and no sync starts.
    static std::shared_ptr<TimerEngine> create(const boost::asio::any_io_executor& executor,
                                               std::shared_ptr<TimerTransport> transport,
                                               std::shared_ptr<TimerStateStore> store, Clock clock = systemClock(),
                                               Sleeper sleeper = taskSleeper());

    boost::asio::awaitable<TimerEngineState> state();
    // Replaces the listener (an empty function clears it); nothing is sent at once.
    boost::asio::awaitable<void> setListener(Listener listener);
    // Only sets the flag: starts or stops no loop.
    boost::asio::awaitable<void> setAutoSync(bool enabled);
    // Whether a sync task is held.
    boost::asio::awaitable<bool> isSyncing();

    // Another user (two absent ids are equal) starts over from the empty state
    // stamped with the clock, saved without an event. Over a shared store it is
    // decided on the stored user; TimerStoreError when the store cannot be read
    // or written, the engine unchanged.
    boost::asio::awaitable<void> bind(std::optional<std::string> userId);
    // Cancels a running sync task; the empty state with no user, saved without
    // an event. TimerStoreError as bind (the sync task then goes on).
    boost::asio::awaitable<void> reset();
    // Takes a newer stored state (saved by another process) and reports it.
    boost::asio::awaitable<void> reloadFromStore();

    // The commands below fail with TimerStoreError, having changed nothing,
    // when a shared store cannot take their change.

    // Starts the task's timer now; a timer of another task is replaced. A
    // task id that is not UTF-8 cannot be stored: EncodingError, nothing done.
    boost::asio::awaitable<void> start(std::string taskId);
    // Stops the running timer now.
    boost::asio::awaitable<void> stop();
    // A tap on a task: stops the timer when this task is the running one
    // (ids compared by their composed forms, as the widgets compare them),
    // else starts it. Decided and done in one change of the state, so over a
    // shared store the decision is taken on the state it changes. EncodingError
    // as start.
    boost::asio::awaitable<void> toggle(std::string taskId);
    // Stops at `at` (at most now), the span starting at `startOverride` when
    // given; nothing when that start is not before the end.
    boost::asio::awaitable<void> stop(int64_t at, std::optional<int64_t> startOverride);
    // Moves the running timer's start. With an empty queue the change is sent
    // at once and a rejection (client, decoding), an unauthorized reply or a
    // failure that is not an APIError is thrown to the caller; network and
    // retryable failures queue the change instead.
    boost::asio::awaitable<void> adjustStart(int64_t newStart);

    // Fetches and adopts the server's timer when nothing local is outstanding.
    // Never fails; unauthorized is reported to the listener.
    boost::asio::awaitable<void> refreshTruth();
    // Merges a live push when nothing local is outstanding.
    boost::asio::awaitable<void> handleSocket(SocketTimerEvent event);
    // Takes the server's timer as the running one (not pending).
    boost::asio::awaitable<void> adopt(ServerTimerState server);
    // Resets the backoff, ends a parked backoff wait, and starts a sync loop
    // when automatic syncing is on and work is queued.
    boost::asio::awaitable<void> kick();

    // What drain does while another sender holds the right to send: leave
    // (that one sends what is queued), or pause and look again, uncounted,
    // until the right is had (the caller bounds the wait).
    enum class WhenBusy { leave, wait };

    // Sends the queue in the caller's task, allowing `maxAttempts` failed
    // steps with a pause after each; successful steps are not counted. With
    // a sync loop running it only waits for that loop. It finds another
    // sender busy when another drain of this engine is sending, or over a
    // shared store another engine; since that one goes on until it finds the
    // queue empty, by default this one returns at once. It also returns when
    // the stored state is another user's. A claim that cannot be taken (not
    // held elsewhere) counts as a failed step. Never fails.
    boost::asio::awaitable<void> drain(int maxAttempts, WhenBusy whenBusy = WhenBusy::leave);
    // Returns when no sync loop runs.
    boost::asio::awaitable<void> waitUntilIdle();

private:
    struct Token {};

public:
    // Use create(): the engine must be owned by a std::shared_ptr.
    TimerEngine(Token, const boost::asio::any_io_executor& executor, std::shared_ptr<TimerTransport> transport,
                std::shared_ptr<TimerStateStore> store, Clock clock, Sleeper sleeper);

private:
    // The bodies of the operations; they run on the strand.
    void doBind(std::optional<std::string> userId);
    void doReset();
    void doReloadFromStore();
    void doStart(const std::string& taskId);
    void doStop();
    void doStopAt(int64_t at, std::optional<int64_t> startOverride);
    void doToggle(const std::string& taskId);
    boost::asio::awaitable<void> doAdjustStart(int64_t newStart);
    boost::asio::awaitable<void> doRefreshTruth();
    void doHandleSocket(const SocketTimerEvent& event);
    void doAdopt(const ServerTimerState& server);
    void doKick();

    // Stamps, saves and reports the state (a store nobody shares).
    void commit();
    // One change of the state, committed when it answers true (it must change
    // nothing when it answers false).
    using Edit = std::function<bool(TimerEngineState&)>;
    // How a change went.
    struct Applied {
        bool changed = false;               // the edit changed the state, and that is stored
        bool foreign = false;               // the stored state is another user's: nothing was done
        std::optional<std::string> failed;  // the store could not be read or written: nothing was done
    };
    // Makes the change and commits it. Over a shared store it is one step on
    // the state as stored at that moment, in one write of the store; the engine
    // then holds what is stored. When the store cannot be read or written the
    // change is not made, the engine holds the stored state as last read, and
    // `failed` says why. Nothing happens to a stored state of another user. A
    // null edit only reads the stored state.
    Applied apply(const Edit& edit);
    // Whether a change of the engine's own (a reply adopted, a flag cleared)
    // changed the state; one that cannot be stored is left to the next reply
    // or refresh.
    bool change(const Edit& edit) { return apply(edit).changed; }
    // A command's change: TimerStoreError when it cannot be stored.
    bool command(const Edit& edit);
    // Two changes that belong together, with `between` called after the
    // first: over a shared store one step, so that no process ever sees (or
    // keeps, when this one dies) the first without the second.
    Applied changeTogether(const Edit& first, const std::function<void()>& between, const Edit& second);
    // Both edits, made in one change.
    static Edit both(Edit first, Edit second);
    void report(const TimerEngineEvent& event);
    // Replaces the whole state (bind, reset) and starts a new generation;
    // TimerStoreError when a shared store cannot take it.
    void replaceState(TimerEngineState state);

    // The stale-reply guard. A reply is applied only to the state it was
    // asked for: work that awaits the server or the sleeper takes the
    // generation before the wait and, after it, touches the state only while
    // isCurrent says that generation still holds. A reply that comes back
    // after bind or reset replaced the state is stale and dropped: its
    // operation went with the old state.
    struct Generation {
        uint64_t value;
    };
    Generation generation() const { return {generation_}; }
    // Starts a new generation (bind, reset replaced the state).
    void newGeneration();
    bool isCurrent(Generation asked) const { return asked.value == generation_; }

    // The sync loop, run as the background task that kick() starts. Each
    // loop has its own number so that it releases only its own handle.
    void startSyncTask();
    boost::asio::awaitable<void> runLoop(uint64_t loop);
    // Each drain and each loop sends as a sender of its own number, so that
    // the right to send and the store's claim are held and given up by one
    // sender only; it gives them up on every way out of its drain or loop
    // (its end, a cancellation, an exception).
    class Sender {
    public:
        explicit Sender(TimerEngine& engine) : engine_(engine), id_(++engine.sendersStarted_) {}
        ~Sender() { engine_.dropClaim(id_); }
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        uint64_t id() const { return id_; }

    private:
        TimerEngine& engine_;
        uint64_t id_;
    };
    // A backoff wait that wakeUp() (and kick()) ends early.
    boost::asio::awaitable<void> sleepOrWake(uint64_t nanoseconds);
    void wakeUp();
    boost::asio::awaitable<void> doDrain(int maxAttempts, WhenBusy whenBusy);
    boost::asio::awaitable<void> doWaitUntilIdle();

    // An answered operation whose removal (with what the answer settles)
    // could not be written: its drain or loop writes it again, still holding
    // the right to send, before it sends anything else. It is not kept
    // beyond them: the operation then stays queued, as after a crash, and
    // may be sent once more.
    struct Settlement {
        TimerOp op;
        Edit edit;
        Generation asked;
        bool rejected = false;
    };

    // Sends the head as `sender` (or first writes what it owes) and settles
    // it by the outcome: settled when it left the queue (or the queue was
    // empty), retry when it stays for a retry (the stored queue could not be
    // read, the removal not written, or the claim could not be taken for
    // another reason than a holder), busy when another sender holds the
    // right to send (another drain or loop of this engine, or another engine
    // holding the shared queue's claim: it sends what this one queued),
    // foreign when the stored state belongs to another user (this engine
    // stops sending).
    enum class StepOutcome { settled, retry, busy, foreign };
    boost::asio::awaitable<StepOutcome> step(uint64_t sender, std::optional<Settlement>& owed);
    // Writes an owed settlement again.
    boost::asio::awaitable<StepOutcome> settle(uint64_t sender, Settlement& settlement,
                                               std::optional<Settlement>& owed);
    // Ends a step by how its settlement's write went: owed and retry when it
    // failed; else the right to send is given up and the operation reported
    // (a rejection first brings the server's timer back when nothing else is
    // queued).
    boost::asio::awaitable<StepOutcome> settled(uint64_t sender, Settlement& settlement, const Applied& done,
                                                std::optional<Settlement>& owed);
    // Takes the right to send for `sender` unless it holds it: refused while
    // another sender of this engine holds it; over a shared store it is the
    // store's claim. Reports a claim that fails for another reason than a
    // holder, once per distinct reason.
    bool takeClaim(uint64_t sender, StepOutcome& refused);
    // The sender gives its right up, then reads the stored state: an
    // operation queued meanwhile by a process that found the claim taken is
    // then seen.
    void releaseClaim(uint64_t sender);
    // The sender gives its right up.
    void dropClaim(uint64_t sender);
    // Removes the operation with this id, wherever it stands.
    static void dropHead(TimerEngineState& state, const TimerOp& op);
    // The server call of one operation; the server's timer after it, none for a stop.
    boost::asio::awaitable<std::optional<ServerTimerState>> performOp(TimerOp op);

    // The emulation of the switch and stop routes on older servers.
    void enterLegacyMode();
    boost::asio::awaitable<void> legacySave(std::string taskId, int64_t from, int64_t to);
    boost::asio::awaitable<ServerTimerState> legacySwitch(std::string taskId, int64_t at);
    boost::asio::awaitable<void> legacyStop(std::string taskId, int64_t end, std::optional<int64_t> startOverride);

    TimerEngineState state_;
    std::shared_ptr<TimerTransport> transport_;
    std::shared_ptr<TimerStateStore> store_;
    Clock clock_;
    Sleeper sleeper_;
    Listener listener_;
    BackgroundTask syncTask_;      // held while a sync loop runs
    uint64_t syncLoop_ = 0;        // the number of the loop that syncTask_ names, 0 for none
    uint64_t loopsStarted_ = 0;
    std::shared_ptr<Wake> wake_;   // the sync loop's parked backoff wait
    int backoffAttempt_ = 0;       // failures since the last success or kick
    bool retryForever_ = true;     // whether the loop backs off and retries
    bool autoSync_ = true;         // whether queued work starts a loop by itself
    uint64_t generation_ = 0;      // raised whenever bind or reset replace the state (see isCurrent)
    // The right to send, held by one sender from before it reads the queue
    // until its operation's removal is stored; over a shared store with the
    // store's claim.
    uint64_t sendersStarted_ = 0;
    uint64_t claimHolder_ = 0;  // the sender holding it, 0 for none
    std::unique_ptr<TimerSendClaim> claim_;
    std::string claimProblem_;  // the last reason reported for a failed claim
};

}  // namespace horavo
