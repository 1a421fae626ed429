// Two engines over one shared store, as two processes over the app group's
// suite: each works on the state as stored, only the holder of the claim
// sends, and an engine that finds the claim taken leaves its operation to
// the holder, which sends it after its own. A write that fails keeps its
// steps for the next one, an engine leaves another user's state alone, a
// toggle decides in the step that acts, and a claim that cannot be taken is
// said once.

#include <gtest/gtest.h>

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
    std::function<void()> beforeNextUpdate;  // runs once

protected:
    bool readModifyWrite(std::string_view key, const Change& change, std::string* problem) override {
        if (auto before = std::exchange(beforeNextUpdate, nullptr)) before();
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


// One engine's write fails (its process could not get the suite within the
// busy timeout, or could not write it) while it taps; meanwhile the queue it
// saw was sent by another process, and a third process queued a tap. Its
// next change makes the failed step again on the stored state: every
// process's operation is queued exactly once, and nothing already answered
// comes back to be sent again.
TEST_F(SharedQueue, AFailedWriteIsMadeAgainOnTheStoredStateWithTheNextChange) {
    for (const auto failure : {ProcessSuite::Failure::unreadable, ProcessSuite::Failure::unwritable}) {
        SCOPED_TRACE(failure == ProcessSuite::Failure::unreadable ? "unreadable" : "unwritable");
        clock.set(1000);
        startOver();
        auto mine = std::make_shared<ProcessSuite>(suite);
        auto [tapper, tapperServer] = engine("u1", mine);
        auto [sender, senderServer] = engine();
        auto [third, thirdServer] = engine();

        run(tapper->start("t1"));
        drainAnswering(sender, *senderServer);  // t1's switch answered and removed
        ASSERT_EQ(senderServer->calls(), std::vector<std::string>{"timerSwitch(t1,1000)"});

        clock.advance(10);
        mine->failure = failure;
        run(tapper->start("t2"));
        EXPECT_EQ(outline(store->load()), "t1 |");  // nothing of it stored
        EXPECT_EQ(run(tapper->state()).running->taskId, "t2");  // but the tap shows
        clock.advance(10);
        run(third->start("t3"));
        mine->failure = ProcessSuite::Failure::none;
        clock.advance(10);
        run(tapper->stop());

        const auto stored = store->load();
        EXPECT_EQ(outline(stored), "- | switchTo t3 switchTo t2 stop t2");
        EXPECT_EQ(run(tapper->state()), stored);
        drainAnswering(tapper, *tapperServer);
        EXPECT_EQ(tapperServer->calls(),
                  (std::vector<std::string>{"timerSwitch(t3,1020)", "timerSwitch(t2,1010)", "timerStop(t2,1030,-)"}));
        EXPECT_EQ(outline(store->load()), "- |");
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
    run(stale->start("t2"));  // kept, unsaved, on top of its stale queue
    drainAnswering(stale, *staleServer);
    EXPECT_TRUE(staleServer->calls().empty());
    EXPECT_EQ(sleeper.requested().size(), 3u);  // three failed steps, each followed by the pause
    mine->failure = ProcessSuite::Failure::none;
    drainAnswering(stale, *staleServer);
    EXPECT_EQ(staleServer->calls(), std::vector<std::string>{"timerSwitch(t2,1000)"});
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

// Engine S's removal of its answered switch and the adoption of the reply
// cannot be written (another process holds the suite) and are kept. When
// nobody wrote meanwhile, the kept step is made whole with S's next write;
// when engine B stopped the timer and sent the stop meanwhile, only the
// removal is made again: the reply, decided on the state before B's stop,
// does not bring t1 back, neither in S's view nor in the store.
TEST_F(SharedQueue, AKeptReplyIsMadeAgainOnlyOnTheStateItWasDecidedOn) {
    for (const bool changedSince : {false, true}) {
        SCOPED_TRACE(changedSince ? "stopped by another engine since" : "nothing written since");
        clock.set(1000);
        startOver();
        auto mine = std::make_shared<ProcessSuite>(suite);
        auto [s, sServer] = engine("u1", mine);
        auto [b, bServer] = engine();
        run(s->start("t1"));
        auto drain = test::start(context.get_executor(), s->drain(1));
        test::settle(context);
        ASSERT_EQ(sServer->calls(), std::vector<std::string>{"timerSwitch(t1,1000)"});
        mine->failure = ProcessSuite::Failure::unreadable;
        sServer->reply(ServerTimerState{true, "t1", 1000});
        test::settle(context);
        ASSERT_TRUE(drain->done);
        EXPECT_EQ(outline(store->load()), "t1 | switchTo t1");  // nothing of the reply stored
        mine->failure = ProcessSuite::Failure::none;

        if (!changedSince) {
            run(s->drain(3));  // idle: only writes what it kept
            EXPECT_EQ(store->load()->running, (RunningTimer{"t1", 1000, false}));
            EXPECT_TRUE(store->load()->queue.empty());
            continue;
        }
        clock.advance(10);
        run(b->stop());
        drainAnswering(b, *bServer);  // the switch again (its removal never stored), then the stop
        EXPECT_EQ(bServer->calls(), (std::vector<std::string>{"timerSwitch(t1,1000)", "timerStop(t1,1010,-)"}));
        ASSERT_EQ(outline(store->load()), "- |");

        run(s->reloadFromStore());
        EXPECT_EQ(outline(run(s->state())), "- |");
        run(s->drain(3));
        EXPECT_EQ(outline(store->load()), "- |");
        EXPECT_EQ(sServer->calls().size(), 1u);
    }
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

// A change that cannot be stored is said until it is, with the store's
// reason; the engine keeps it for its next write meanwhile.
TEST_F(SharedQueue, AChangeThatCannotBeStoredIsSaidUntilItIs) {
    auto mine = std::make_shared<ProcessSuite>(suite);
    auto [s, sServer] = engine("u1", mine);
    EXPECT_EQ(run(s->unsavedProblem()), std::nullopt);
    mine->failure = ProcessSuite::Failure::unwritable;
    run(s->start("t1"));
    const auto problem = run(s->unsavedProblem());
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, "database or disk is full");
    EXPECT_EQ(outline(store->load()), "- |");  // as bound, before the tap
    mine->failure = ProcessSuite::Failure::none;
    drainAnswering(s, *sServer);
    EXPECT_EQ(run(s->unsavedProblem()), std::nullopt);
    EXPECT_EQ(sServer->calls(), std::vector<std::string>{"timerSwitch(t1,1000)"});
}

// A task id that is not UTF-8 cannot be stored: the command is refused at
// once and nothing of it is kept, so the commands after it are stored and
// sent as usual.
TEST_F(SharedQueue, ACommandThatCannotBeStoredIsRefusedAndHoldsNothingBack) {
    auto [s, sServer] = engine();
    EXPECT_THROW(run(s->start("t\xff" "1")), EncodingError);
    EXPECT_THROW(run(s->toggle("t\xff" "1")), EncodingError);
    EXPECT_EQ(outline(run(s->state())), "- |");
    EXPECT_EQ(run(s->unsavedProblem()), std::nullopt);
    run(s->start("t1"));
    clock.advance(10);
    run(s->stop());
    EXPECT_EQ(outline(store->load()), "- | switchTo t1 stop t1");
    drainAnswering(s, *sServer);
    EXPECT_EQ(sServer->calls(), (std::vector<std::string>{"timerSwitch(t1,1000)", "timerStop(t1,1010,-)"}));
}

}  // namespace
}  // namespace horavo
