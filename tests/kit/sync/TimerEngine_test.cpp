// The timer engine's local operations on one thread: a manual clock, a
// transport whose replies the test releases, and a store that counts saves.

#include "kit/sync/TimerEngine.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <limits>

#include "kit/model/APIError.h"
#include "tests/kit/sync/TimerEngineHarness.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using Kind = APIError::Kind;
using Socket = TimerEngine::SocketTimerEvent;

using Harness = test::EngineHarness;

// The confirmed timer of t1 from 1000 with nothing queued; the clock reads 1000.
TimerEngineState runningState() {
    // The stamp of 500 lies below the harness clock of 1000, so a first commit takes its stamp
    // from the clock.
    auto state = TimerEngineState::empty("u1", 500);
    // The last member is the pending flag: false means that the server has confirmed this timer.
    state.running = RunningTimer{"t1", 1000, false};
    return state;
}

// A timer of t1 that the server has not confirmed, together with the switch that still has to be
// sent. The operation id is fixed, so two calls give equal states that tests can compare whole.
TimerEngineState queuedState() {
    auto state = TimerEngineState::empty("u1", 500);
    state.running = RunningTimer{"t1", 400, true};
    state.queue = {TimerOp::switchTo("op-00000001", "t1", 400)};
    return state;
}

// The listener's events of every local operation, in order.
TEST(TimerEngineEvents, EachOperationReportsItsEventsInOrder) {
    struct Row {
        const char* name;
        std::optional<TimerEngineState> stored;
        std::function<void(Harness&)> setup;
        std::function<void(Harness&)> act;
        std::vector<std::string> events;
    };
    // The first stateChanged is the start moving locally. What follows depends on the kind:
    // network and retryable failures commit again to queue the change, client and decoding
    // failures commit again to roll it back, and unauthorized commits nothing more but reports its
    // own event.
    const auto adjustFailing = [](Kind kind) {
        return [kind](Harness& h) {
            auto adjusting = h.begin(h.engine->adjustStart(500));
            // The status differs from what a real reply of some kinds would carry; the expected
            // events follow from the kind alone. Zero stands for no reply at all.
            h.transport->fail(APIError(kind, kind == Kind::network ? 0 : 500, "no"));
            h.settle();
            // Inside a lambda a failed ASSERT leaves only the lambda, so the event comparison
            // after act() still runs. An error thrown by the call stays in the outcome, and this
            // table does not look at it.
            ASSERT_TRUE(adjusting->done);
        };
    };
    const auto none = [](Harness&) {};
    const Row rows[] = {
        {"start", std::nullopt, none, [](Harness& h) { h.run(h.engine->start("t1")); }, {"stateChanged"}},
        {"stop", runningState(), none, [](Harness& h) { h.run(h.engine->stop()); }, {"stateChanged"}},
        {"stop at", runningState(), none, [](Harness& h) { h.clock.set(5000);
             // The end of 4000 lies before the clock's 5000 and after the corrected start of 1500,
             // so the stop applies, with a single commit for both changes.
             h.run(h.engine->stop(4000, 1500)); }, {"stateChanged"}},
        {"adjustStart queued", std::nullopt, [](Harness& h) { h.run(h.engine->start("t1")); h.clearRecords(); },
         [](Harness& h) { h.run(h.engine->adjustStart(500)); }, {"stateChanged"}},
        {"adjustStart direct, success", runningState(), none,
         [](Harness& h) {
             // Three events come from one call: the local move to 500 as pending, the reply
             // turning it into a confirmed timer, and the success of an operation whose id is
             // "direct" because it never was in the queue.
             auto adjusting = h.begin(h.engine->adjustStart(500));
             h.transport->reply(ServerTimerState{true, "t1", 500});
             h.settle();
         },
         {"stateChanged", "stateChanged", "opSucceeded:direct"}},
        {"adjustStart direct, network failure", runningState(), none, adjustFailing(Kind::network), {"stateChanged", "stateChanged"}},
        {"adjustStart direct, retryable failure", runningState(), none, adjustFailing(Kind::retryable), {"stateChanged", "stateChanged"}},
        {"adjustStart direct, unauthorized", runningState(), none, adjustFailing(Kind::unauthorized), {"stateChanged", "unauthorized"}},
        {"adjustStart direct, client failure", runningState(), none, adjustFailing(Kind::client), {"stateChanged", "stateChanged"}},
        {"adjustStart direct, decoding failure", runningState(), none, adjustFailing(Kind::decoding), {"stateChanged", "stateChanged"}},
        {"reloadFromStore, newer", std::nullopt, none,
         [](Harness& h) {
             // Written past the engine, as another user of the same store would do. The stamp 5000
             // is above the engine's 0, so the reload takes it.
             h.store->save(TimerEngineState::empty("u1", 5000));
             h.run(h.engine->reloadFromStore());
         },
         {"stateChanged"}},
        {"refreshTruth, changed", std::nullopt, none,
         [](Harness& h) {
             auto refreshing = h.begin(h.engine->refreshTruth());
             h.transport->reply(ServerTimerState{true, "t9", 10});
             h.settle();
         },
         {"stateChanged"}},
        {"refreshTruth, same", runningState(), none,
         [](Harness& h) {
             // The reply equals the confirmed local timer in task and start, so there is nothing
             // to commit and no event.
             auto refreshing = h.begin(h.engine->refreshTruth());
             h.transport->reply(ServerTimerState{true, "t1", 1000});
             h.settle();
         },
         {}},
        {"refreshTruth, unauthorized", std::nullopt, none,
         [](Harness& h) {
             auto refreshing = h.begin(h.engine->refreshTruth());
             h.transport->fail(APIError(Kind::unauthorized, 401, "Unauthorized"));
             h.settle();
         },
         {"unauthorized"}},
        {"handleSocket, changed", std::nullopt, none, [](Harness& h) { h.run(h.engine->handleSocket(Socket::started("t1", 5))); },
         {"stateChanged"}},
        {"handleSocket, unchanged", runningState(), none,
         [](Harness& h) { h.run(h.engine->handleSocket(Socket::state("t1", 1000))); }, {}},
        {"adopt, changed", runningState(), none, [](Harness& h) { h.run(h.engine->adopt(ServerTimerState{})); }, {"stateChanged"}},
        {"adopt, unchanged", std::nullopt, none, [](Harness& h) { h.run(h.engine->adopt(ServerTimerState{true, "t1", std::nullopt})); },
         {}},
        {"bind, reset, setListener, setAutoSync, kick", runningState(), none,
         [](Harness& h) {
             // Binding and resetting replace the state without a stateChanged, so whoever calls
             // them has to read the new state itself.
             h.run(h.engine->bind("u2"));
             h.run(h.engine->reset());
             h.run(h.engine->setAutoSync(false));
             h.run(h.engine->kick());
             // A new listener is not told the current state on being set; an event sent at that
             // moment would land in the same list and fail the row.
             h.run(h.engine->setListener([&h](const TimerEngineEvent& e) { h.events.push_back(e); }));
         },
         {}},
        {"commands that do not apply", runningState(), none,
         [](Harness& h) {
             h.run(h.engine->start("t1"));
             // A chosen end must lie after the start, and here both are 1000. The plain stop() on
             // the next line has the same two instants, yet it applies.
             h.run(h.engine->stop(1000, std::nullopt));  // the start is not before the end
             h.run(h.engine->stop());
             // From here on no timer runs, so this stop, the stop at 5000 and the start adjustment
             // all find nothing to act on.
             h.run(h.engine->stop());
             h.run(h.engine->stop(5000, std::nullopt));
             h.run(h.engine->adjustStart(5));
         },
         {"stateChanged"}},  // only the first stop()
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new engine for each row, so neither state nor queued operations leak from one row into
        // the next.
        Harness h(row.stored);
        row.setup(h);
        // Drops what setup caused, so that the expected events are those of act alone.
        h.clearRecords();
        row.act(h);
        EXPECT_EQ(h.eventNames(), row.events);
        // Each request that act caused has been answered, and operations left in the queue were
        // not sent, since the harness keeps automatic syncing off.
        EXPECT_EQ(h.transport->pending(), 0u);
    }
}

TEST(TimerEngineConstruction, StartsFromTheStoreWithoutSavingOrSyncing) {
    Harness empty;
    // With nothing stored the engine begins without a user and with stamp 0, which any stored
    // state with a positive stamp beats on a reload.
    EXPECT_EQ(empty.state(), TimerEngineState::empty(std::nullopt, 0));
    Harness loaded(queuedState());
    EXPECT_EQ(loaded.state(), queuedState());
    // Loading must not write back: a save here would touch a state that nobody has changed.
    EXPECT_EQ(loaded.store->saves, 0);
    EXPECT_FALSE(loaded.run(loaded.engine->isSyncing()));
    EXPECT_TRUE(loaded.events.empty());
    EXPECT_TRUE(loaded.transport->calls().empty());

    // The defaults: the system clock and the task sleeper.
    asio::io_context context;
    auto engine = TimerEngine::create(context.get_executor(), std::make_shared<test::ReleasedTransport>(),
                                      std::make_shared<InMemoryTimerStore>());
    // The stamp is still 0 although the real clock is in use, since creation is not a commit and
    // only a commit or a change of user takes the time.
    EXPECT_EQ(test::runNow(context, engine->state()).updatedAt, 0);
}

TEST(TimerEngineStart, QueuesASwitchAndReplacesAnotherTask) {
    Harness h;
    h.run(h.engine->start("t1"));
    h.clock.set(2000);
    h.run(h.engine->start("t2"));
    const auto state = h.state();
    // The new timer starts at the clock's 2000 and is pending until the server confirms it.
    EXPECT_EQ(state.running, (RunningTimer{"t2", 2000, true}));
    ASSERT_EQ(state.queue.size(), 2u);  // two switches, no stop
    // Ids are generated, so the expected operation borrows the one found in the queue; the
    // comparison then covers kind, task and instant.
    EXPECT_EQ(state.queue[1], TimerOp::switchTo(state.queue[1].id(), "t2", 2000));
    EXPECT_TRUE(state.queue[0].asSwitchTo());
    // Distinct ids are what tells two queued operations apart, for instance in the event that
    // reports one as succeeded.
    EXPECT_NE(state.queue[0].id(), state.queue[1].id());
    // What was committed is also what was stored, so an engine created later from this store would
    // find both switches.
    EXPECT_EQ(h.store->load(), state);

    // The running task again: nothing queued, saved or reported.
    h.clearRecords();
    h.run(h.engine->start("t2"));
    EXPECT_EQ(h.state(), state);
    EXPECT_EQ(h.store->saves, 0);
    EXPECT_TRUE(h.events.empty());
}

TEST(TimerEngineStop, StopsNowOrAtAChosenMoment) {
    // The end is first limited to the clock, so 9000 becomes 5000. It must then lie after the
    // start in effect, which is the override if given and 1000 otherwise. That is why an end of
    // 500 is refused on its own but accepted with an override of 100.
    struct Case {
        const char* name;
        int64_t at;
        std::optional<int64_t> startOverride;
        // The empty id in the expected operations is a placeholder, replaced by the generated one
        // before the comparison.
        std::optional<TimerOp::Stop> queued;  // none: nothing changes
    };
    // The timer of t1 runs from 1000; the clock reads 5000.
    const Case cases[] = {
        {"an end in the past", 4000, std::nullopt, TimerOp::Stop{"", "t1", 4000, std::nullopt}},
        {"an end in the future stops now", 9000, std::nullopt, TimerOp::Stop{"", "t1", 5000, std::nullopt}},
        {"a corrected start", 4000, 2000, TimerOp::Stop{"", "t1", 4000, 2000}},
        {"an override equal to the start is dropped", 4000, 1000, TimerOp::Stop{"", "t1", 4000, std::nullopt}},
        {"an override at the end changes nothing", 4000, 4000, std::nullopt},
        {"an override after the end changes nothing", 4000, 4500, std::nullopt},
        {"an end at the start changes nothing", 1000, std::nullopt, std::nullopt},
        {"an end before the start changes nothing", 10, std::nullopt, std::nullopt},
        {"an earlier override allows an early end", 500, 100, TimerOp::Stop{"", "t1", 500, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(runningState());
        h.clock.set(5000);
        const auto before = h.state();
        h.run(h.engine->stop(c.at, c.startOverride));
        const auto after = h.state();
        if (!c.queued) {
            // Compares the whole state, so a refused stop may not even raise the stamp.
            EXPECT_EQ(after, before);
            EXPECT_EQ(h.store->saves, 0);
            continue;
        }
        EXPECT_FALSE(after.running);
        ASSERT_EQ(after.queue.size(), 1u);
        // Copied because the table is const and the id has to be filled in.
        auto expected = *c.queued;
        expected.id = after.queue[0].id();
        EXPECT_EQ(after.queue[0], TimerOp(expected));
    }

    Harness h;
    h.run(h.engine->start("t1"));
    h.clock.set(7000);
    h.run(h.engine->stop());
    const auto state = h.state();
    EXPECT_FALSE(state.running);
    // Without arguments the end is the clock's reading, 7000, and no corrected start is recorded.
    EXPECT_EQ(state.queue.back(), TimerOp::stop(state.queue.back().id(), "t1", 7000, std::nullopt));
}

// A commit's stamp is the larger of the clock and the last stamp plus one. The steps below give
// 5000, then 5001 as the clock stands still, 5002 as it falls back to 10, and 9000 once it is
// ahead again.
TEST(TimerEngineCommit, StampsRiseStrictlyAndSaturate) {
    Harness h;
    h.clock.set(5000);
    h.run(h.engine->start("t1"));
    EXPECT_EQ(h.state().updatedAt, 5000);
    // Two commits within one millisecond: one apart.
    h.run(h.engine->stop());
    EXPECT_EQ(h.state().updatedAt, 5001);
    // A clock that went back: still one above the last.
    h.clock.set(10);
    h.run(h.engine->start("t2"));
    EXPECT_EQ(h.state().updatedAt, 5002);
    // A clock ahead again wins.
    h.clock.set(9000);
    h.run(h.engine->stop());
    EXPECT_EQ(h.state().updatedAt, 9000);
    // Four commits, four events, each carrying the state with the stamp it was saved under.
    ASSERT_EQ(h.events.size(), 4u);
    EXPECT_EQ(h.events.back().asStateChanged()->state.updatedAt, 9000);

    // At the 64-bit limit the stamp stays there instead of wrapping.
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    // One below the limit leaves room for a single step: the start reaches the limit, and the stop
    // has to stay there. From then on stamps no longer tell commits apart, but adding one would
    // overflow a signed integer.
    Harness top(TimerEngineState::empty("u", MAX - 1));
    top.run(top.engine->start("t1"));
    EXPECT_EQ(top.state().updatedAt, MAX);
    top.run(top.engine->stop());
    EXPECT_EQ(top.state().updatedAt, MAX);
}

TEST(TimerEngineBind, StartsOverOnlyForAnotherUser) {
    auto stored = queuedState();
    // Set so that the test can see whether the flag survives: binding the same user keeps it,
    // while another user gets exactly what empty() gives.
    stored.legacyServer = true;
    Harness h(stored);
    h.run(h.engine->bind("u1"));
    EXPECT_EQ(h.store->saves, 0);
    EXPECT_EQ(h.state(), stored);

    h.clock.set(100);  // below the old stamp: bind takes the clock as it is
    h.run(h.engine->bind("u2"));
    // The timer and the queue of u1 are gone, so no operation of one user can be sent on behalf of
    // the next.
    EXPECT_EQ(h.state(), TimerEngineState::empty("u2", 100));
    EXPECT_EQ(h.store->load(), TimerEngineState::empty("u2", 100));
    EXPECT_EQ(h.store->saves, 1);
    EXPECT_TRUE(h.events.empty());

    // Two absent ids are the same user.
    Harness anonymous;
    // The fresh engine has no user, so binding none matches it and must not save.
    anonymous.run(anonymous.engine->bind(std::nullopt));
    EXPECT_EQ(anonymous.store->saves, 0);
}

TEST(TimerEngineReset, EmptiesAndSavesWithoutAUser) {
    Harness h(queuedState());
    h.clock.set(50);
    h.run(h.engine->reset());
    // The stamp is the clock's 50 although the old one was 500: like a change of user, a reset
    // does not go through the rule that stamps rise.
    EXPECT_EQ(h.state(), TimerEngineState::empty(std::nullopt, 50));
    EXPECT_EQ(h.store->load(), h.state());
    EXPECT_TRUE(h.events.empty());
}

TEST(TimerEngineReload, TakesOnlyANewerStoredState) {
    Harness h(TimerEngineState::empty("u1", 500));
    h.store->save(queuedState());  // stamp 500, equal: ignored
    // The save just made by the test was counted too; only those of the engine should be.
    h.store->saves = 0;
    h.run(h.engine->reloadFromStore());
    EXPECT_EQ(h.state(), TimerEngineState::empty("u1", 500));
    EXPECT_TRUE(h.events.empty());

    auto newer = queuedState();
    // One above the engine's 500 is enough, since the comparison is strict.
    newer.updatedAt = 501;
    h.store->save(newer);
    h.store->saves = 0;
    h.run(h.engine->reloadFromStore());
    // The stored state replaces the engine's whole state, including timer and queue, rather than
    // being merged with it.
    EXPECT_EQ(h.state(), newer);
    EXPECT_EQ(h.store->saves, 0);  // taken as stored, not saved again
    ASSERT_EQ(h.eventNames(), std::vector<std::string>{"stateChanged"});
    EXPECT_EQ(h.events[0].asStateChanged()->state, newer);

    // Nothing stored: nothing happens.
    Harness bare;
    // An absent stored state must not be read as an empty newer one.
    bare.run(bare.engine->reloadFromStore());
    EXPECT_EQ(bare.state(), TimerEngineState::empty(std::nullopt, 0));
}

TEST(TimerEngineAdopt, TakesTheServersTimer) {
    struct Case {
        const char* name;
        std::optional<RunningTimer> local;
        ServerTimerState server;
        std::optional<RunningTimer> expected;
        bool commits;
    };
    const RunningTimer confirmed{"t1", 1000, false};
    const RunningTimer pending{"t1", 1000, true};
    // The server's timer counts as running only with the flag, a task and a start all present;
    // otherwise it is taken as stopped. The result is a confirmed timer, and a commit follows only
    // if it differs from the local one, where the pending flag counts as a difference too.
    const Case cases[] = {
        {"nothing either side", std::nullopt, ServerTimerState{}, std::nullopt, false},
        {"running without a start is stopped", confirmed, ServerTimerState{true, "t1", std::nullopt}, std::nullopt, true},
        {"running without a task is stopped", confirmed, ServerTimerState{true, std::nullopt, 1000}, std::nullopt, true},
        {"a start without the running flag is stopped", confirmed, ServerTimerState{false, "t1", 1000}, std::nullopt, true},
        {"the same, confirmed", confirmed, ServerTimerState{true, "t1", 1000}, confirmed, false},
        {"the same, pending: confirmed now", pending, ServerTimerState{true, "t1", 1000}, confirmed, true},
        {"another start", confirmed, ServerTimerState{true, "t1", 900}, RunningTimer{"t1", 900, false}, true},
        {"another task", pending, ServerTimerState{true, "t2", 1000}, RunningTimer{"t2", 1000, false}, true},
        {"a timer where none ran", std::nullopt, ServerTimerState{true, "t2", 5}, RunningTimer{"t2", 5, false}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = TimerEngineState::empty("u", 10);
        stored.running = c.local;
        Harness h(stored);
        h.run(h.engine->adopt(c.server));
        EXPECT_EQ(h.state().running, c.expected);
        // Exactly one save for a change and none without, so repeated identical answers from the
        // server cause no writes.
        EXPECT_EQ(h.store->saves, c.commits ? 1 : 0);
    }
}

TEST(TimerEngineSocket, MergesPushesOnlyWithoutOutstandingWork) {
    Harness queued(queuedState());
    // The pushes name another task, stop the running one or move its start, so each would alter
    // the state if it were merged. The queued switch holds them off, because the server's view
    // does not include it yet.
    for (const auto& push : {Socket::started("t2", 5), Socket::stopped("t1"), Socket::startUpdated("t1", 5),
                             Socket::state("t2", 5)}) {
        queued.run(queued.engine->handleSocket(push));
    }
    EXPECT_EQ(queued.state(), queuedState());
    EXPECT_EQ(queued.store->saves, 0);

    struct Case {
        const char* name;
        Socket push;
        std::optional<RunningTimer> expected;
    };
    // Locally t1 runs from 1000, pending.
    const Case cases[] = {
        {"started", Socket::started("t2", 7), RunningTimer{"t2", 7, false}},
        {"state", Socket::state("t1", 1000), RunningTimer{"t1", 1000, false}},
        {"stopped, that task", Socket::stopped("t1"), std::nullopt},
        {"stopped, another task", Socket::stopped("t2"), RunningTimer{"t1", 1000, true}},
        {"start updated, that task", Socket::startUpdated("t1", 800), RunningTimer{"t1", 800, false}},
        {"start updated, another task", Socket::startUpdated("t2", 800), RunningTimer{"t1", 1000, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = TimerEngineState::empty("u", 10);
        // Pending but with an empty queue: it is the outstanding work that blocks a push, not the
        // pending flag.
        stored.running = RunningTimer{"t1", 1000, true};
        Harness h(stored);
        h.run(h.engine->handleSocket(c.push));
        // A push about a task other than the running one, such as stopped("t2"), leaves t1 as it
        // was, still pending.
        EXPECT_EQ(h.state().running, c.expected);
    }
    // Nothing runs: a stop or start update for any task changes nothing.
    Harness idle;
    idle.run(idle.engine->handleSocket(Socket::startUpdated("t1", 800)));
    idle.run(idle.engine->handleSocket(Socket::stopped("t1")));
    EXPECT_FALSE(idle.state().running);
    EXPECT_EQ(idle.store->saves, 0);
}

// adjustStart with an empty queue sends the change at once; each outcome.
TEST(TimerEngineAdjustStart, EveryOutcomeOfTheDirectChange) {
    // Network and retryable failures keep the new start and queue it for later, and the call
    // returns normally. Client and decoding failures restore the old start and throw. Unauthorized
    // and errors of other types throw as well, but leave the new start in place, pending and not
    // queued.
    struct Case {
        const char* name;
        std::function<void(test::ReleasedTransport&)> answer;
        RunningTimer running;  // after the outcome
        bool queued;           // one adjustStart left queued
        const char* thrown;    // "" when the call returns normally
    };
    const auto failing = [](Kind kind, int status) {
        return [kind, status](test::ReleasedTransport& t) { t.fail(APIError(kind, status, "Nope")); };
    };
    // The timer of t1 runs from 1000, confirmed.
    const RunningTimer moved{"t1", 500, true};
    // Restoring brings back the confirmed flag as well as the start, so the timer is again exactly
    // what it was before the call.
    const RunningTimer rolledBack{"t1", 1000, false};
    const Case cases[] = {
        {"accepted", [](test::ReleasedTransport& t) { t.reply(ServerTimerState{true, "t1", 500}); },
         RunningTimer{"t1", 500, false}, false, ""},
        {"accepted, the server keeps another start",
         [](test::ReleasedTransport& t) { t.reply(ServerTimerState{true, "t1", 700}); },
         RunningTimer{"t1", 700, false}, false, ""},
        {"network", failing(Kind::network, 0), moved, true, ""},
        {"retryable", failing(Kind::retryable, 503), moved, true, ""},
        {"unauthorized", failing(Kind::unauthorized, 401), moved, false, "api"},
        {"client", failing(Kind::client, 404), rolledBack, false, "api"},
        {"decoding", failing(Kind::decoding, 200), rolledBack, false, "api"},
        {"another failure", [](test::ReleasedTransport& t) { t.fail(std::make_exception_ptr(std::runtime_error("x"))); },
         moved, false, "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(runningState());
        auto adjusting = h.begin(h.engine->adjustStart(500));
        // The request is already out while the call waits, and it carries the new start.
        EXPECT_EQ(h.transport->calls().back(), "timerAdjust(t1,500)");
        // Moved at once, before the server answers.
        EXPECT_EQ(h.state().running, moved);
        // Stored before the answer too, so the moved start is not lost if the process ends while
        // the request is open.
        EXPECT_EQ(h.store->load()->running, moved);
        c.answer(*h.transport);
        h.settle();
        ASSERT_TRUE(adjusting->done);
        // Turns the outcome into a word the table can hold: empty for a normal return, "api" for
        // an APIError and "other" for the plain runtime error.
        const std::string thrown = [&] {
            try {
                adjusting->rethrow();
                return "";
            } catch (const APIError& e) {
                // The caller gets the transport's error with its message unchanged.
                EXPECT_EQ(e.message, "Nope");
                return "api";
            } catch (const std::runtime_error&) {
                return "other";
            }
        }();
        EXPECT_EQ(thrown, c.thrown);
        const auto state = h.state();
        EXPECT_EQ(state.running, c.running);
        EXPECT_EQ(state.queue.size(), c.queued ? 1u : 0u);
        if (c.queued) {
            // A queued change gets an id of its own, unlike the "direct" one used for the request
            // that failed.
            EXPECT_EQ(state.queue.back(), TimerOp::adjustStart(state.queue.back().id(), "t1", 500));
        }
        // Covers both accepted rows. The event names the start that was asked for, 500, even where
        // the server kept 700.
        if (std::string(c.name).starts_with("accepted")) {
            EXPECT_EQ(h.events.back(), TimerEngineEvent::opSucceeded(TimerOp::adjustStart("direct", "t1", 500)));
        }
    }
}

TEST(TimerEngineAdjustStart, WithWorkQueuedTheChangeTravelsWithTheQueue) {
    Harness h;
    h.run(h.engine->start("t1"));
    h.clock.set(3000);
    h.run(h.engine->adjustStart(200));
    const auto state = h.state();
    EXPECT_EQ(state.running, (RunningTimer{"t1", 200, true}));
    // The adjustment is added behind the switch, which still carries its start of 1000; the two
    // are not folded into one.
    ASSERT_EQ(state.queue.size(), 2u);
    EXPECT_EQ(state.queue[1], TimerOp::adjustStart(state.queue[1].id(), "t1", 200));
    // Sent directly, the change would overtake the queued switch and reach a server that does not
    // yet run t1.
    EXPECT_TRUE(h.transport->calls().empty());
}

TEST(TimerEngineAdjustStart, ARepliesMeetsLaterCommandsWithoutOverwritingThem) {
    // A start queued while the server answered: the reply is not adopted.
    {
        Harness h(runningState());
        auto adjusting = h.begin(h.engine->adjustStart(500));
        // This puts a switch to t2 in the queue while the adjustment of t1 is still waiting for
        // its reply.
        h.run(h.engine->start("t2"));
        h.transport->reply(ServerTimerState{true, "t1", 500});
        h.settle();
        EXPECT_EQ(h.state().running, (RunningTimer{"t2", 1000, true}));
        // The change did succeed on the server, so it is still reported although its reply was not
        // taken over.
        EXPECT_EQ(h.events.back(), TimerEngineEvent::opSucceeded(TimerOp::adjustStart("direct", "t1", 500)));
    }
    // A rejection after the timer moved to another task: no roll-back.
    {
        Harness h(runningState());
        auto adjusting = h.begin(h.engine->adjustStart(500));
        h.run(h.engine->start("t2"));
        h.transport->fail(APIError(Kind::client, 400, "Bad request"));
        h.settle();
        EXPECT_THROW(adjusting->rethrow(), APIError);
        // Rolling back would have brought back t1 from 1000 and silently undone the later start.
        EXPECT_EQ(h.state().running, (RunningTimer{"t2", 1000, true}));
    }
    // Another user bound meanwhile: a failed change is not queued for them.
    {
        Harness h(runningState());
        auto adjusting = h.begin(h.engine->adjustStart(500));
        h.run(h.engine->bind("u2"));
        h.transport->fail(APIError(Kind::network, 0, "offline"));
        h.settle();
        // A network failure would normally queue the change. Comparing the whole state shows that
        // the queue of u2 stayed empty and that no timer of the former user came back.
        EXPECT_EQ(h.state(), TimerEngineState::empty("u2", 1000));
    }
}

TEST(TimerEngineRefresh, FetchesOnlyWithoutOutstandingWork) {
    Harness queued(queuedState());
    // Returns at once without asking the server, whose answer could not yet include the queued
    // switch.
    queued.run(queued.engine->refreshTruth());
    EXPECT_TRUE(queued.transport->calls().empty());

    Harness h;
    auto refreshing = h.begin(h.engine->refreshTruth());
    EXPECT_EQ(h.transport->calls(), std::vector<std::string>{"timer()"});
    h.transport->reply(ServerTimerState{true, "t3", 42});
    h.settle();
    EXPECT_TRUE(refreshing->done);
    EXPECT_EQ(h.state().running, (RunningTimer{"t3", 42, false}));

    // A command while the server answers wins over the reply.
    auto again = h.begin(h.engine->refreshTruth());
    // The start queues a switch, so the reply, which says that nothing runs, is out of date by the
    // time it arrives.
    h.run(h.engine->start("t4"));
    h.transport->reply(ServerTimerState{});
    h.settle();
    EXPECT_EQ(h.state().running->taskId, "t4");

    // Failures are swallowed.
    Harness failing;
    // Both errors hit the same engine in turn, which also shows that a failed fetch does not
    // prevent the next one.
    for (auto error : {std::make_exception_ptr(APIError(Kind::network, 0, "offline")),
                       std::make_exception_ptr(std::runtime_error("odd"))}) {
        auto attempt = failing.begin(failing.engine->refreshTruth());
        failing.transport->fail(error);
        failing.settle();
        EXPECT_TRUE(attempt->done);
        EXPECT_FALSE(attempt->error);
    }
    // Unlike an unauthorized reply, which the events table expects to be reported, these failures
    // leave no trace for the listener.
    EXPECT_TRUE(failing.events.empty());

    // The reply of a fetch made before a reset does not reach the new state.
    Harness reset;
    auto before = reset.begin(reset.engine->refreshTruth());
    // A reset leaves the queue empty, so the check for outstanding work alone would let the late
    // reply in. The engine has to notice that the state was replaced after the fetch began.
    reset.run(reset.engine->reset());
    reset.transport->reply(ServerTimerState{true, "t1", 5});
    reset.settle();
    EXPECT_FALSE(reset.state().running);
}

}  // namespace
}  // namespace horavo
