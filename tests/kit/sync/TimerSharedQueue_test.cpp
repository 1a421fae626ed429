// Two engines over one shared store, as two processes over the app group's
// suite: each works on the state as stored, only the holder of the claim
// sends, and an engine that finds the claim taken leaves its operation to
// the holder, which sends it after its own. A change whose write fails is
// not made, an engine leaves another user's state alone, a toggle decides in
// the step that acts, and a claim that cannot be taken is said once.

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <filesystem>

#include "kit/model/JSONError.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "kit/sync/TimerEngine.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/kit/sync/TimerEngineHarness.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/ForwardingDefaultsSuite.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingSleeper.h"
#include "tests/support/ReleasedTransport.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

// One process's view of a suite that others share: it passes everything on
// to the shared one, and can run another process's work just before its
// next update reads, or fail its updates as a busy or full disk does.
class ProcessSuite final : public test::ForwardingDefaultsSuite {
public:
    enum class Failure {
        none,
        unreadable,  // another writer held the suite past the busy timeout: nothing is read
        unwritable,  // read, but the write failed (disk full, I/O error)
    };
    using ForwardingDefaultsSuite::ForwardingDefaultsSuite;

    Failure failure = Failure::none;
    int failures = -1;                       // how many updates fail, -1 for all of them
    std::function<void()> beforeNextUpdate;  // runs once

protected:
    bool readModifyWrite(std::string_view key, const Change& change, std::string* problem) override {
        if (auto before = std::exchange(beforeNextUpdate, nullptr)) before();
        if (failures == 0) failure = Failure::none;
        if (failures > 0 && failure != Failure::none) --failures;
        switch (failure) {
            case Failure::none:
                return ForwardingDefaultsSuite::readModifyWrite(key, change, problem);
            case Failure::unreadable:
                *problem = "database is locked";
                return false;
            case Failure::unwritable:
                change(inner().value(key));
                *problem = "database or disk is full";
                return false;
        }
        return false;
    }
};

// What a state means, without ids and instants: the running task and the
// queued operations, e.g. "t1 | switchTo t2, stop t2".
std::string outline(const std::optional<TimerEngineState>& state) {
    if (!state) return "none";
    std::string text = state->running ? state->running->taskId : "-";
    text += " |";
    for (const auto& op : state->queue) {
        text += op.asSwitchTo() ? " switchTo " : op.asStop() ? " stop " : " adjustStart ";
        text += op.taskId();
    }
    return text;
}

struct SharedQueue : ::testing::Test {
    boost::asio::io_context context;
    test::ManualClock clock{1000};
    test::RecordingSleeper sleeper;
    std::shared_ptr<DefaultsSuite> suite = std::make_shared<InMemoryDefaultsSuite>();
    std::shared_ptr<DefaultsTimerStore> store = std::make_shared<DefaultsTimerStore>(suite, TIMER_ENGINE_STATE_KEY);

    // An engine as an intent makes it: its own transport (standing for its
    // session's token), automatic syncing off, bound to the user. It works
    // through `through` when given, else on the shared suite.
    std::pair<std::shared_ptr<TimerEngine>, std::shared_ptr<test::ReleasedTransport>> engine(
        std::string user = "u1", std::shared_ptr<DefaultsSuite> through = nullptr,
        boost::asio::io_context* on = nullptr) {
        auto& io = on ? *on : context;
        auto transport = std::make_shared<test::ReleasedTransport>();
        auto made = TimerEngine::create(io.get_executor(), transport,
                                        std::make_shared<DefaultsTimerStore>(through ? through : suite,
                                                                             TIMER_ENGINE_STATE_KEY),
                                        clock.clock(), sleeper.sleeper());
        test::runNow(io, made->setAutoSync(false));
        test::runNow(io, made->bind(user));
        return {made, transport};
    }
    // A new empty suite for the next case.
    void startOver() {
        suite = std::make_shared<InMemoryDefaultsSuite>();
        store = std::make_shared<DefaultsTimerStore>(suite, TIMER_ENGINE_STATE_KEY);
    }
    void drainAnswering(const std::shared_ptr<TimerEngine>& engine, test::ReleasedTransport& server) {
        test::drainAnswering(context, engine, server, sleeper);
    }
    template <class T>
    auto run(boost::asio::awaitable<T> work) {
        return test::runNow(context, std::move(work));
    }
};

TEST_F(SharedQueue, ATakenClaimLeavesTheOperationToTheSenderWhichSendsItNext) {
    auto [first, firstServer] = engine();
    auto [second, secondServer] = engine();  // loaded before the first queued anything
    run(first->start("t1"));
    auto firstDrain = test::start(context.get_executor(), first->drain(3));
    test::settle(context);
    ASSERT_EQ(firstServer->calls(), std::vector<std::string>{"timerSwitch(t1,1000)"});

    clock.advance(5);
    run(second->start("t2"));  // on the stored state: the first's switch stays queued
    EXPECT_EQ(store->load()->queue.size(), 2u);
    run(second->drain(3));  // returns at once: the first is sending
    EXPECT_TRUE(secondServer->calls().empty());
    EXPECT_EQ(run(second->state()), *store->load());

    firstServer->reply(ServerTimerState{true, "t1", 1000});
    test::settle(context);
    EXPECT_EQ(firstServer->calls().back(), "timerSwitch(t2,1005)");
    firstServer->reply(ServerTimerState{true, "t2", 1005});
    test::settle(context);
    ASSERT_TRUE(firstDrain->done);
    const auto stored = *store->load();
    EXPECT_TRUE(stored.queue.empty());
    EXPECT_EQ(stored.running, (RunningTimer{"t2", 1005, false}));
    EXPECT_EQ(run(first->state()), stored);
    EXPECT_EQ(firstServer->calls().size(), 2u);
}

TEST_F(SharedQueue, BindingTheSameUserKeepsWhatAnotherEngineQueuedAndCommandsSeeTheStoredTimer) {
    auto [first, firstServer] = engine();
    auto [second, secondServer] = engine();
    run(first->start("t1"));
    // The second engine never saw t1 start, yet its stop stops t1 as stored,
    // and a start of t1 through it changes nothing.
    run(second->start("t1"));
    EXPECT_EQ(store->load()->queue.size(), 1u);
    run(second->stop());
    const auto stored = *store->load();
    ASSERT_EQ(stored.queue.size(), 2u);
    ASSERT_TRUE(stored.queue[1].asStop());
    EXPECT_EQ(stored.queue[1].taskId(), "t1");
    EXPECT_FALSE(stored.running);
    auto [third, thirdServer] = engine();  // binds the same user: nothing is dropped
    EXPECT_EQ(store->load()->queue.size(), 2u);
}


// One engine's tap cannot be stored (its process could not get the suite
// within the busy timeout, or could not write it): the command fails with
// the store's reason, and the engine holds the stored state as it was. A
// later tap of another process is the one the server runs, whatever the
// first engine writes next.
TEST_F(SharedQueue, AChangeThatCannotBeStoredIsNotMadeAndItsCommandFails) {
    struct Case {
        ProcessSuite::Failure failure;
        const char* reason;
    };
    for (const Case& c : {Case{ProcessSuite::Failure::unreadable, "database is locked"},
                          Case{ProcessSuite::Failure::unwritable, "database or disk is full"}}) {
        SCOPED_TRACE(c.reason);
        clock.set(1000);
        startOver();
        auto mine = std::make_shared<ProcessSuite>(suite);
        auto [tapper, tapperServer] = engine("u1", mine);
        auto [other, otherServer] = engine();
        run(tapper->start("t1"));
        drainAnswering(tapper, *tapperServer);  // t1 runs on the server
        std::vector<TimerEngineState> reported;
        run(tapper->setListener([&](const TimerEngineEvent& event) {
            if (const auto* changed = event.asStateChanged()) reported.push_back(changed->state);
        }));

        clock.advance(10);
        mine->failure = c.failure;
        try {
            run(tapper->stop());
            ADD_FAILURE() << "the stop was taken";
        } catch (const TimerStoreError& error) {
            EXPECT_STREQ(error.what(), c.reason);
        }
        EXPECT_EQ(outline(store->load()), "t1 |");
        EXPECT_EQ(outline(run(tapper->state())), "t1 |");
        EXPECT_TRUE(reported.empty());
        mine->failure = ProcessSuite::Failure::none;

        clock.advance(10);
        run(other->start("t2"));
        drainAnswering(tapper, *tapperServer);  // the first engine's next write and send
        EXPECT_EQ(tapperServer->calls(), (std::vector<std::string>{"timerSwitch(t1,1000)", "timerSwitch(t2,1020)"}));
        EXPECT_EQ(outline(store->load()), "t2 |");
        EXPECT_EQ(run(tapper->state()), *store->load());
    }
}

// A sender that cannot read the stored queue sends nothing: what it last
// saw may have been sent by another process since.
TEST_F(SharedQueue, ASenderThatCannotReadTheStoredQueueSendsNothing) {
    auto mine = std::make_shared<ProcessSuite>(suite);
    auto [stale, staleServer] = engine("u1", mine);
    auto [sender, senderServer] = engine();
    run(stale->start("t1"));
    drainAnswering(sender, *senderServer);
    mine->failure = ProcessSuite::Failure::unreadable;
    drainAnswering(stale, *staleServer);  // its own view still queues t1
    EXPECT_TRUE(staleServer->calls().empty());
    EXPECT_EQ(sleeper.requested().size(), 3u);  // three failed steps, each followed by the pause
    mine->failure = ProcessSuite::Failure::none;
    clock.advance(10);
    run(stale->start("t2"));
    drainAnswering(stale, *staleServer);
    EXPECT_EQ(staleServer->calls(), std::vector<std::string>{"timerSwitch(t2,1010)"});
}

// User A's drain is waiting for the server when user B signs in on the same
// store, binds and taps. A's drain neither applies its reply to B's state nor
// sends B's operation with A's session; B's engine sends it.
TEST_F(SharedQueue, ADrainLeavesAnotherUsersStateAlone) {
    auto [a, aServer] = engine("ua");
    run(a->start("t1"));
    auto aDrain = test::start(context.get_executor(), a->drain(3));
    test::settle(context);
    ASSERT_EQ(aServer->calls(), std::vector<std::string>{"timerSwitch(t1,1000)"});

    clock.advance(5);
    auto [b, bServer] = engine("ub");
    run(b->start("t2"));
    run(b->drain(3));  // A holds the claim
    EXPECT_TRUE(bServer->calls().empty());

    aServer->reply(ServerTimerState{true, "t1", 1000});
    test::settle(context);
    EXPECT_EQ(aServer->calls(), std::vector<std::string>{"timerSwitch(t1,1000)"});  // B's switch not among them
    ASSERT_TRUE(aDrain->done);
    auto stored = store->load();
    EXPECT_EQ(stored->userId, "ub");
    EXPECT_EQ(outline(stored), "t2 | switchTo t2");
    EXPECT_TRUE(stored->running->pending);  // A's reply was not adopted into it

    drainAnswering(b, *bServer);
    EXPECT_EQ(bServer->calls(), std::vector<std::string>{"timerSwitch(t2,1005)"});
    EXPECT_EQ(aServer->calls().size(), 1u);
    EXPECT_EQ(outline(store->load()), "t2 |");
}

// Another engine starts t2 at the worst moment for a toggle of t1: inside
// the toggle's step, just before it reads the stored state. The outcome is
// that of one of the two serial orders, never a stop of t2.
TEST_F(SharedQueue, AToggleRacingAStartEndsAsOneOfTheTwoSerialOrders) {
    struct Case {
        const char* name;
        std::optional<std::string> runningBefore;
    };
    for (const Case& c : {Case{"t1 running", "t1"}, Case{"nothing running", std::nullopt}, Case{"t3 running", "t3"}}) {
        SCOPED_TRACE(c.name);
        // Each serial order on a fresh store, for comparison.
        auto serial = [&](bool toggleFirst) {
            startOver();
            auto [toggling, s1] = engine();
            auto [starting, s2] = engine();
            if (c.runningBefore) run(toggling->start(*c.runningBefore));
            if (toggleFirst) run(toggling->toggle("t1"));
            run(starting->start("t2"));
            if (!toggleFirst) run(toggling->toggle("t1"));
            return outline(store->load());
        };
        const std::string toggleThenStart = serial(true), startThenToggle = serial(false);

        startOver();
        auto mine = std::make_shared<ProcessSuite>(suite);
        auto [toggling, s1] = engine("u1", mine);
        boost::asio::io_context elsewhere;  // the other process
        auto [starting, s2] = engine("u1", nullptr, &elsewhere);
        if (c.runningBefore) run(toggling->start(*c.runningBefore));
        mine->beforeNextUpdate = [&, starting = starting] { test::runNow(elsewhere, starting->start("t2")); };
        run(toggling->toggle("t1"));
        EXPECT_FALSE(mine->beforeNextUpdate);
        const std::string raced = outline(store->load());
        EXPECT_TRUE(raced == toggleThenStart || raced == startThenToggle)
            << raced << " is neither " << toggleThenStart << " nor " << startThenToggle;
    }
}

// The claim cannot be taken since a folder stands where its lock file
// belongs: the engine says so once, not on every attempt, and the operation
// stays queued for a later send.
TEST(SharedQueueClaim, AClaimThatCannotBeTakenIsSaidOnceAndTheOperationStays) {
    test::ScratchDirectory dir;
    const auto file = dir.path() / "group.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite);
    const std::filesystem::path lock = file.string() + "." + TIMER_ENGINE_STATE_KEY + ".lock";
    std::filesystem::create_directory(lock);

    boost::asio::io_context context;
    test::ManualClock clock{1000};
    test::RecordingSleeper sleeper;
    auto transport = std::make_shared<test::ReleasedTransport>();
    auto store = std::make_shared<DefaultsTimerStore>(suite, TIMER_ENGINE_STATE_KEY);
    auto engine = TimerEngine::create(context.get_executor(), transport, store, clock.clock(), sleeper.sleeper());
    std::vector<std::string> said;
    test::runNow(context, engine->setAutoSync(false));
    test::runNow(context, engine->setListener([&](const TimerEngineEvent& event) {
        if (const auto* failed = event.asCouldNotSend()) said.push_back(failed->reason);
    }));
    test::runNow(context, engine->bind("u1"));
    test::runNow(context, engine->start("t1"));
    for (int drains = 0; drains < 2; ++drains) {
        auto drain = test::start(context.get_executor(), engine->drain(3));
        test::settle(context);
        while (!drain->done) {
            sleeper.releaseAll();
            test::settle(context);
        }
    }
    EXPECT_EQ(sleeper.requested().size(), 6u);  // each attempt failed and paused
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(lock.string()), std::string::npos) << said[0];
    EXPECT_TRUE(transport->calls().empty());
    EXPECT_EQ(outline(store->load()), "t1 | switchTo t1");

    // Once the claim can be taken again, the queue goes out.
    std::filesystem::remove(lock);
    auto drain = test::start(context.get_executor(), engine->drain(3));
    test::settle(context);
    EXPECT_EQ(transport->calls(), std::vector<std::string>{"timerSwitch(t1,1000)"});
    transport->reply(ServerTimerState{true, "t1", 1000});
    test::settle(context);
    EXPECT_TRUE(drain->done);
    EXPECT_EQ(outline(store->load()), "t1 |");
}

// The server has answered S's switch, and the write that removes it and
// adopts the reply fails. The switch stays queued in the store, as after a
// crash. A removal that fails once is written again by the same drain, under
// the same claim, before anything else is sent; one that fails all the
// drain long goes with the drain, which frees the claim: another engine then
// sends the switch once more, and never a third time.
TEST_F(SharedQueue, AnAnsweredOperationWhoseRemovalFailsIsSentAtMostOnceMore) {
    struct Case {
        int failedWrites;
        std::vector<std::string> otherSends;
    };
    for (const Case& c : {Case{1, {}}, Case{3, {"timerSwitch(t1,1000)"}}}) {
        SCOPED_TRACE(c.failedWrites);
        clock.set(1000);
        startOver();
        auto mine = std::make_shared<ProcessSuite>(suite);
        auto [s, sServer] = engine("u1", mine);
        auto [b, bServer] = engine();
        run(s->start("t1"));
        auto drain = test::start(context.get_executor(), s->drain(3));
        test::settle(context);
        ASSERT_EQ(sServer->calls(), std::vector<std::string>{"timerSwitch(t1,1000)"});
        mine->failure = ProcessSuite::Failure::unwritable;
        mine->failures = c.failedWrites;
        sServer->reply(ServerTimerState{true, "t1", 1000});
        test::settle(context);
        EXPECT_EQ(outline(store->load()), "t1 | switchTo t1");  // still queued in the store
        run(b->drain(3));  // S holds the claim while it owes the removal
        EXPECT_TRUE(bServer->calls().empty());
        while (!drain->done) {
            sleeper.releaseAll();
            test::settle(context);
        }
        EXPECT_EQ(sServer->calls().size(), 1u);
        drainAnswering(b, *bServer);
        EXPECT_EQ(bServer->calls(), c.otherSends);
        EXPECT_EQ(store->load()->running, (RunningTimer{"t1", 1000, false}));
        EXPECT_TRUE(store->load()->queue.empty());
        drainAnswering(s, *sServer);
        EXPECT_EQ(sServer->calls().size(), 1u);
    }
}

// A drain is cancelled while it owes a removal: the claim goes with it, so
// another engine's drain then sends.
TEST_F(SharedQueue, ADrainCancelledWhileItHoldsTheClaimFreesIt) {
    auto mine = std::make_shared<ProcessSuite>(suite);
    auto [s, sServer] = engine("u1", mine);
    auto [b, bServer] = engine();
    run(s->start("t1"));
    boost::asio::cancellation_signal cancel;
    bool ended = false;
    boost::asio::co_spawn(context, s->drain(3),
                          boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { ended = true; }));
    test::settle(context);
    ASSERT_EQ(sServer->calls(), std::vector<std::string>{"timerSwitch(t1,1000)"});
    mine->failure = ProcessSuite::Failure::unwritable;
    sServer->reply(ServerTimerState{true, "t1", 1000});
    test::settle(context);
    ASSERT_FALSE(ended);  // pausing before it writes the removal again
    cancel.emit(boost::asio::cancellation_type::terminal);
    test::settle(context);
    while (!ended) {
        sleeper.releaseAll();
        test::settle(context);
    }
    drainAnswering(b, *bServer);
    EXPECT_EQ(bServer->calls(), std::vector<std::string>{"timerSwitch(t1,1000)"});
    EXPECT_EQ(outline(store->load()), "t1 |");
}

// One engine sends an operation once, however its drains overlap: a second
// drain while the first one's request is out sends nothing.
TEST_F(SharedQueue, ASecondDrainOfOneEngineSendsNothingTwice) {
    auto [s, sServer] = engine();
    run(s->start("t1"));
    auto first = test::start(context.get_executor(), s->drain(3));
    test::settle(context);
    auto second = test::start(context.get_executor(), s->drain(3));
    test::settle(context);
    EXPECT_EQ(sServer->calls(), std::vector<std::string>{"timerSwitch(t1,1000)"});
    EXPECT_TRUE(second->done);  // left the queue to the first
    sServer->reply(ServerTimerState{true, "t1", 1000});
    test::settle(context);
    ASSERT_TRUE(first->done);
    EXPECT_EQ(sServer->calls().size(), 1u);
    EXPECT_EQ(outline(store->load()), "t1 |");
}

// A sync loop's request is out when the state is reset and bound again, and
// a new loop sends the next tap: the old loop's late answer gives up no right
// that the new loop sends under, so another engine's drain does not send the
// same switch too.
TEST_F(SharedQueue, ALateAnswerAfterAResetLeavesTheNewSendersClaim) {
    auto [s, sServer] = engine();
    run(s->setAutoSync(true));
    clock.advance(5);
    run(s->start("t2"));
    ASSERT_EQ(sServer->calls().back(), "timerSwitch(t2,1005)");
    run(s->reset());
    run(s->bind("u1"));
    clock.advance(5);
    run(s->start("t3"));
    ASSERT_EQ(sServer->calls().back(), "timerSwitch(t3,1010)");
    sServer->reply(ServerTimerState{true, "t2", 1005});  // the old loop's, late
    test::settle(context);

    auto [other, otherServer] = engine();
    auto otherDrain = test::start(context.get_executor(), other->drain(3));
    test::settle(context);
    EXPECT_EQ(otherServer->calls(), std::vector<std::string>{});
    EXPECT_TRUE(otherDrain->done);  // left the queue to the sender
    sServer->reply(ServerTimerState{true, "t3", 1010});
    test::settle(context);
    while (sServer->pending()) {  // the loop's final fetch
        sServer->reply(ServerTimerState{true, "t3", 1010});
        test::settle(context);
    }
    const auto calls = sServer->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "timerSwitch(t3,1010)"), 1);
    EXPECT_EQ(outline(store->load()), "t3 |");
}

// A task id that is not UTF-8 cannot be stored: the command is refused at
// once and nothing of it is kept, so the commands after it are stored and
// sent as usual.
TEST_F(SharedQueue, ACommandThatCannotBeStoredIsRefusedAndHoldsNothingBack) {
    auto [s, sServer] = engine();
    EXPECT_THROW(run(s->start("t\xff" "1")), EncodingError);
    EXPECT_THROW(run(s->toggle("t\xff" "1")), EncodingError);
    EXPECT_EQ(outline(run(s->state())), "- |");
    run(s->start("t1"));
    clock.advance(10);
    run(s->stop());
    EXPECT_EQ(outline(store->load()), "- | switchTo t1 stop t1");
    drainAnswering(s, *sServer);
    EXPECT_EQ(sServer->calls(), (std::vector<std::string>{"timerSwitch(t1,1000)", "timerStop(t1,1010,-)"}));
}

}  // namespace
}  // namespace horavo
