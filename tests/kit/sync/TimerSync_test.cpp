// The timer engine's sync loop and drain on one thread: every server reply
// and every sleep is released by the test, so each interleaving is fixed.

#include <gtest/gtest.h>

#include "kit/model/APIError.h"
#include "kit/sync/TimerEngine.h"
#include "tests/kit/sync/TimerEngineHarness.h"

namespace horavo {
namespace {

using Kind = APIError::Kind;
using Harness = test::EngineHarness;
using Names = std::vector<std::string>;
using Nanos = std::vector<uint64_t>;

// Scripts the engine one step at a time: the test starts a command, answers or fails one transport
// call, releases one pause, and settles before it looks. run() is for calls that finish unaided,
// begin() for those that stay open until the test answers. Calls, events, requested sleeps and the
// stored state are the evidence. The Loop tests cover the background loop, which retries without a
// limit; the Step tests what one answer does to the state; the Drain tests the pass with a limited
// number of failures.
constexpr bool AUTO_SYNC = true;

// The stamp 500 lies below the 1000 at which the harness clock starts.
TimerEngineState withQueue(std::vector<TimerOp> queue, std::optional<RunningTimer> running = std::nullopt) {
    auto state = TimerEngineState::empty("u1", 500);
    state.queue = std::move(queue);
    state.running = std::move(running);
    return state;
}

APIError failure(Kind kind, const char* message = "Nope") {
    // A network failure has no HTTP answer, hence status 0. Retryable and decoding failures share
    // 503, so the kind is what tells them apart.
    const int status = kind == Kind::network ? 0 : kind == Kind::unauthorized ? 401 : kind == Kind::client ? 400 : 503;
    return APIError(kind, status, message);
}

TEST(TimerSyncLoop, SendsTheQueueInOrderAndEndsWithOneFetch) {
    Harness h(withQueue({TimerOp::switchTo("op-1", "t1", 100), TimerOp::stop("op-2", "t1", 200, 150),
                         TimerOp::switchTo("op-3", "t2", 300)},
                        RunningTimer{"t2", 300, true}),
              AUTO_SYNC);
    // kick returns with the loop still running; the first request is already waiting for its
    // answer.
    h.run(h.engine->kick());
    EXPECT_TRUE(h.syncing());
    h.transport->reply(ServerTimerState{true, "t1", 100});  // not adopted: more is queued
    h.settle();
    h.transport->replyNothing();
    h.settle();
    EXPECT_EQ(h.state().running, (RunningTimer{"t2", 300, true}));
    // 290 differs from the local 300, so the state shows that the server's start time was taken
    // over.
    h.transport->reply(ServerTimerState{true, "t2", 290});  // the last reply is adopted
    h.settle();
    EXPECT_EQ(h.state().running, (RunningTimer{"t2", 290, false}));
    EXPECT_FALSE(h.syncing());  // released before the final fetch
    h.transport->reply(ServerTimerState{true, "t2", 290});
    h.settle();

    // A stop is recorded as task, stop time and start override, with "-" for no override. The
    // fetch comes once, after the queue is empty, not after each operation.
    EXPECT_EQ(h.transport->calls(), (Names{"timerSwitch(t1,100)", "timerStop(t1,200,150)", "timerSwitch(t2,300)", "timer()"}));
    // The last operation changes the state twice before its success event. The final fetch repeats
    // the timer already held and therefore raises nothing.
    EXPECT_EQ(h.eventNames(), (Names{"stateChanged", "opSucceeded:op-1", "stateChanged", "opSucceeded:op-2",
                                     "stateChanged", "stateChanged", "opSucceeded:op-3"}));
    EXPECT_TRUE(h.state().queue.empty());
    EXPECT_EQ(h.store->load(), h.state());
    EXPECT_EQ(h.transport->pending(), 0u);
    EXPECT_TRUE(h.sleeper.requested().empty());
}

TEST(TimerSyncLoop, TheFinalFetchIsAdoptedAndClearsAStillPendingTimer) {
    // A stop settles without a reply: the pending timer left behind is cleared
    // once the server's view has been fetched.
    Harness h(withQueue({TimerOp::stop("op-1", "t1", 200, std::nullopt)}, RunningTimer{"t2", 300, true}), AUTO_SYNC);
    h.run(h.engine->kick());
    h.transport->replyNothing();
    h.settle();
    EXPECT_EQ(h.state().running, (RunningTimer{"t2", 300, false}));  // the step clears it already
    h.transport->reply(ServerTimerState{true, "t2", 280});
    h.settle();
    EXPECT_EQ(h.state().running, (RunningTimer{"t2", 280, false}));
    // The last change comes from the final fetch, which moved the start from 300 to 280.
    EXPECT_EQ(h.eventNames(), (Names{"stateChanged", "stateChanged", "opSucceeded:op-1", "stateChanged"}));
}

TEST(TimerSyncLoop, BacksOffInExactNanosecondsAndStartsOverAfterASuccess) {
    // Two operations, so that one success leaves work queued and the restarted schedule can be
    // seen on the second.
    Harness h(withQueue({TimerOp::switchTo("op-1", "t1", 100), TimerOp::switchTo("op-2", "t2", 200)}), AUTO_SYNC);
    h.run(h.engine->kick());
    // Every kind of failure that keeps the operation; only unauthorized is reported.
    const std::vector<std::exception_ptr> failures = {
        std::make_exception_ptr(failure(Kind::network)),      std::make_exception_ptr(failure(Kind::retryable)),
        std::make_exception_ptr(failure(Kind::decoding)),     std::make_exception_ptr(std::runtime_error("odd")),
        std::make_exception_ptr(failure(Kind::unauthorized)), std::make_exception_ptr(failure(Kind::unauthorized)),
        std::make_exception_ptr(failure(Kind::network)),      std::make_exception_ptr(failure(Kind::network)),
    };
    for (const auto& error : failures) {
        // One request at a time: op-2 is not sent while op-1 is unsettled, and each failure leads
        // to exactly one wait.
        ASSERT_EQ(h.transport->pending(), 1u);
        h.transport->fail(error);
        h.settle();
        EXPECT_EQ(h.state().queue.size(), 2u);
        ASSERT_EQ(h.sleeper.pending(), 1u);
        h.sleeper.releaseNext();
        h.settle();
    }
    // Each wait is 1.6 times the one before, from 600 ms up to a cap of 8 s: 600, 960, 1536 and so
    // on to 6291.456 ms. The seventh would be about 10066 ms and is cut to 8000.
    EXPECT_EQ(h.sleeper.requested(), (Nanos{600000000, 960000000, 1536000000, 2457600000, 3932160000, 6291456000,
                                            8000000000, 8000000000}));
    EXPECT_EQ(h.eventNames(), (Names{"unauthorized", "unauthorized"}));

    h.transport->reply(ServerTimerState{true, "t1", 100});
    h.settle();
    h.transport->fail(failure(Kind::network));  // op-2: the schedule starts over
    h.settle();
    EXPECT_EQ(h.sleeper.requested().back(), 600000000u);
    // Eight failures and one success for op-1, then one failure for op-2, make ten calls.
    EXPECT_EQ(h.transport->calls().size(), 10u);
}

TEST(TimerSyncLoop, KickEndsAWaitAtOnceAndResetsTheSchedule) {
    Harness h(withQueue({TimerOp::switchTo("op-1", "t1", 100)}), AUTO_SYNC);
    h.run(h.engine->kick());
    h.transport->fail(failure(Kind::network));
    h.settle();
    // Letting the first wait end moves the schedule on to 960 ms. Without that, the reset to 600
    // ms after the kick could not be told from an ordinary step.
    h.sleeper.releaseNext();
    h.settle();
    h.transport->fail(failure(Kind::network));
    h.settle();
    ASSERT_EQ(h.sleeper.requested(), (Nanos{600000000, 960000000}));
    ASSERT_EQ(h.sleeper.pending(), 1u);

    h.run(h.engine->kick());
    EXPECT_EQ(h.sleeper.pending(), 0u);  // the sleep was cancelled, not waited out
    EXPECT_EQ(h.transport->pending(), 1u);  // and the operation is sent again at once
    EXPECT_EQ(h.transport->calls().size(), 3u);
    h.transport->fail(failure(Kind::network));
    h.settle();
    EXPECT_EQ(h.sleeper.requested(), (Nanos{600000000, 960000000, 600000000}));
    EXPECT_TRUE(h.syncing());
}

TEST(TimerSyncLoop, AStartWhileTheSwitchIsAnsweredQueuesBehindItAndTheReplyIsNotAdopted) {
    Harness h(std::nullopt, AUTO_SYNC);
    h.run(h.engine->start("t1"));
    EXPECT_EQ(h.transport->calls(), Names{"timerSwitch(t1,1000)"});
    h.clock.set(2000);
    h.run(h.engine->start("t2"));
    // Kept because the ids are generated; the checks below need them to name the operation that
    // was settled.
    const auto queued = h.state().queue;
    ASSERT_EQ(queued.size(), 2u);

    h.clearRecords();
    h.transport->reply(ServerTimerState{true, "t1", 1000});
    h.settle();
    // The reply would bring back t1: the newer command wins.
    EXPECT_EQ(h.state().running, (RunningTimer{"t2", 2000, true}));
    // Just the head leaves the queue, and the single stateChanged below is for that removal, not
    // for an adopted timer.
    EXPECT_EQ(h.state().queue, std::vector<TimerOp>{queued[1]});
    EXPECT_EQ(h.eventNames(), (Names{"stateChanged", "opSucceeded:" + queued[0].id()}));
    EXPECT_EQ(h.transport->calls().back(), "timerSwitch(t2,2000)");

    h.transport->reply(ServerTimerState{true, "t2", 2000});
    h.settle();
    EXPECT_EQ(h.state().running, (RunningTimer{"t2", 2000, false}));
    h.transport->reply(ServerTimerState{true, "t2", 2000});
    h.settle();
    EXPECT_FALSE(h.syncing());
    EXPECT_EQ(h.transport->calls().back(), "timer()");
}

TEST(TimerSyncLoop, ResetDuringABackoffWaitThenStartRunsExactlyOneLoop) {
    Harness h(std::nullopt, AUTO_SYNC);
    h.run(h.engine->start("t1"));
    h.transport->fail(failure(Kind::network));
    h.settle();
    ASSERT_EQ(h.sleeper.pending(), 1u);

    // Both commands reach the strand before the old loop resumes from its
    // cancelled wait, so it leaves while the new loop already holds the handle.
    h.clock.set(3000);
    // Both are started before anything is settled. Using run() here would let the old loop finish
    // between them, and the overlap under test would not occur.
    auto resetting = test::start(h.context.get_executor(), h.engine->reset());
    auto starting = test::start(h.context.get_executor(), h.engine->start("t2"));
    h.settle();
    ASSERT_TRUE(resetting->done && starting->done);
    EXPECT_EQ(h.sleeper.pending(), 0u);
    EXPECT_TRUE(h.syncing());  // the old loop's exit left the new handle alone
    // The operation for t1 went with the reset, so it is not sent a second time.
    EXPECT_EQ(h.transport->calls(), (Names{"timerSwitch(t1,1000)", "timerSwitch(t2,3000)"}));

    // The new loop owns the one wait: a failure parks it, kick ends it.
    h.transport->fail(failure(Kind::network));
    h.settle();
    EXPECT_EQ(h.sleeper.pending(), 1u);
    h.run(h.engine->kick());
    EXPECT_EQ(h.transport->calls().back(), "timerSwitch(t2,3000)");
    EXPECT_EQ(h.transport->calls().size(), 3u);
    h.transport->reply(ServerTimerState{true, "t2", 3000});
    h.settle();
    h.transport->reply(ServerTimerState{true, "t2", 3000});
    h.settle();
    EXPECT_FALSE(h.syncing());
    // One final fetch, the new loop's: the cancelled loop made none.
    EXPECT_EQ(h.transport->calls(),
              (Names{"timerSwitch(t1,1000)", "timerSwitch(t2,3000)", "timerSwitch(t2,3000)", "timer()"}));
    EXPECT_EQ(h.state().running, (RunningTimer{"t2", 3000, false}));
    EXPECT_EQ(h.sleeper.pending(), 0u);
}

TEST(TimerSyncLoop, AReplyHeldAcrossResetAndStartIsDroppedAndTheOldLoopStrandsNothing) {
    Harness h(std::nullopt, AUTO_SYNC);
    h.run(h.engine->start("t1"));
    // reset drops the queue and lets go of the loop, but it does not withdraw a request already
    // sent, so that answer can still arrive.
    h.run(h.engine->reset());  // the request in flight runs on
    EXPECT_FALSE(h.syncing());
    h.clock.set(3000);
    h.run(h.engine->start("t2"));  // a second loop while the first still waits
    EXPECT_TRUE(h.syncing());
    EXPECT_EQ(h.transport->calls(), (Names{"timerSwitch(t1,1000)", "timerSwitch(t2,3000)"}));

    // Cleared here so that the empty event list below speaks for the late reply alone.
    h.clearRecords();
    h.transport->reply(ServerTimerState{true, "t1", 1000});  // the old loop's
    h.settle();
    EXPECT_TRUE(h.events.empty());
    // Still pending with its one operation queued: the reply for t1 neither replaced the timer nor
    // removed t2's switch.
    EXPECT_EQ(h.state().running, (RunningTimer{"t2", 3000, true}));
    EXPECT_EQ(h.state().queue.size(), 1u);
    EXPECT_TRUE(h.syncing());
    EXPECT_EQ(h.transport->calls().size(), 2u);  // no final fetch of the cancelled loop

    h.transport->reply(ServerTimerState{true, "t2", 3000});
    h.settle();
    h.transport->reply(ServerTimerState{true, "t2", 3000});
    h.settle();
    EXPECT_FALSE(h.syncing());
    EXPECT_EQ(h.transport->calls().back(), "timer()");
    EXPECT_EQ(h.transport->calls().size(), 3u);
}

TEST(TimerSyncLoop, ACancelledLoopLeavesWithoutItsFinalFetch) {
    Harness h(std::nullopt, AUTO_SYNC);
    h.run(h.engine->start("t1"));
    h.run(h.engine->reset());
    h.transport->reply(ServerTimerState{true, "t1", 1000});
    h.settle();
    EXPECT_EQ(h.transport->calls(), Names{"timerSwitch(t1,1000)"});
    EXPECT_EQ(h.transport->pending(), 0u);
    // reset forgets the user as well and stamps the state with the clock's 1000; the late reply
    // changes none of it.
    EXPECT_EQ(h.state(), TimerEngineState::empty(std::nullopt, 1000));
}

TEST(TimerSyncStep, RejectionsAreDroppedWithTheirEventsInOrder) {
    // The only queued switch, for the running task: cleared, then the server's view.
    {
        Harness h(withQueue({TimerOp::switchTo("op-1", "t1", 100)}, RunningTimer{"t1", 100, true}));
        auto draining = h.begin(h.engine->drain(3));
        // A client error is the server's verdict on the operation, so it is dropped and its
        // message reported, where a network failure would keep it for another try.
        h.transport->fail(APIError(Kind::client, 400, "Task is archived"));
        h.settle();
        EXPECT_FALSE(h.state().running);
        // With the queue empty and the local timer cleared, the engine asks what the server really
        // runs and adopts t0.
        h.transport->reply(ServerTimerState{true, "t0", 50});
        h.settle();
        ASSERT_TRUE(draining->done);
        EXPECT_EQ(h.transport->calls(), (Names{"timerSwitch(t1,100)", "timer()"}));
        // opSucceeded means settled, not accepted: it is raised for a rejected operation too, and
        // comes last.
        EXPECT_EQ(h.eventNames(), (Names{"stateChanged", "error:Couldn't save: Task is archived", "stateChanged",
                                         "stateChanged", "opSucceeded:op-1"}));
        EXPECT_EQ(h.state().running, (RunningTimer{"t0", 50, false}));
        EXPECT_TRUE(h.state().queue.empty());
        EXPECT_TRUE(h.sleeper.requested().empty());  // a settled step is no failure
    }
    // A rejected stop with more queued: no fetch, and the next one is sent.
    {
        Harness h(withQueue({TimerOp::stop("op-1", "t1", 100, std::nullopt), TimerOp::switchTo("op-2", "t2", 200)},
                            RunningTimer{"t2", 200, true}));
        auto draining = h.begin(h.engine->drain(3));
        h.transport->fail(APIError(Kind::client, 422, "Bad stop"));
        h.settle();
        EXPECT_EQ(h.eventNames(), (Names{"stateChanged", "error:Couldn't save: Bad stop", "opSucceeded:op-1"}));
        EXPECT_EQ(h.transport->calls(), (Names{"timerStop(t1,100,-)", "timerSwitch(t2,200)"}));
        // The timer belongs to the switch still queued, so rejecting the older stop leaves it
        // alone.
        EXPECT_EQ(h.state().running, (RunningTimer{"t2", 200, true}));
        // A failed fetch after the last rejection is ignored.
        h.transport->fail(APIError::classify(404, R"({"error":"Task not found"})"));
        h.settle();
        h.transport->fail(failure(Kind::network));
        h.settle();
        ASSERT_TRUE(draining->done);
        // The rejected switch clears its timer. As the fetch then fails, there is no server view
        // to put in its place, and the state stays without one.
        EXPECT_FALSE(h.state().running);
        EXPECT_EQ(h.transport->calls().back(), "timer()");
    }
}

TEST(TimerSyncStep, AReplyToAnOperationThatBindOrResetRemovedIsNotAdopted) {
    for (const bool viaReset : {false, true}) {
        SCOPED_TRACE(viaReset ? "reset" : "bind");
        Harness h(withQueue({TimerOp::switchTo("op-1", "t1", 100)}, RunningTimer{"t1", 100, true}));
        auto draining = h.begin(h.engine->drain(3));
        h.clock.set(5000);
        h.run(viaReset ? h.engine->reset() : h.engine->bind("u2"));
        // The state is captured and the records are cleared after the replacement, so whatever
        // changes from here on is due to the late reply.
        const auto replaced = h.state();
        h.clearRecords();
        h.transport->reply(ServerTimerState{true, "t1", 100});
        h.settle();
        ASSERT_TRUE(draining->done);
        EXPECT_EQ(h.state(), replaced);
        EXPECT_TRUE(h.events.empty());
        EXPECT_EQ(h.store->saves, 0);
    }
    // Nor a rejection, nor a missing route found for the old state.
    for (const auto& answer : {APIError(Kind::client, 400, "No"), APIError::classify(404, "<html></html>")}) {
        Harness h(withQueue({TimerOp::switchTo("op-1", "t1", 100)}));
        auto draining = h.begin(h.engine->drain(3));
        h.run(h.engine->bind("u2"));
        // With automatic syncing off this just queues the operation; the drain, still waiting for
        // op-1's answer, finds it afterwards.
        h.run(h.engine->start("t9"));
        h.clearRecords();
        // One answer is a rejection. The other is a 404 with an HTML body, the form taken for an
        // absent route, unlike a 404 with a JSON error, which rejects the operation. Neither may
        // mark the new user's state.
        h.transport->fail(answer);
        h.settle();
        EXPECT_TRUE(h.events.empty());
        EXPECT_FALSE(h.state().legacyServer);
        EXPECT_EQ(h.state().running, (RunningTimer{"t9", 1000, true}));
        // The drain goes on with the new user's queue.
        EXPECT_EQ(h.transport->calls().back(), "timerSwitch(t9,1000)");
        h.transport->reply(ServerTimerState{true, "t9", 1000});
        h.settle();
        EXPECT_TRUE(draining->done);
    }
}

TEST(TimerSyncStep, AnOperationReplacedByAReloadStillSettlesAndAdopts) {
    Harness h(withQueue({TimerOp::switchTo("op-1", "t1", 100)}));
    auto draining = h.begin(h.engine->drain(3));
    h.store->save(withQueue({}, RunningTimer{"t5", 50, false}));  // another process settled it
    auto reloaded = h.store->load();
    // The stored copy gets 600, above the 500 the engine holds, which makes it the newer of the
    // two when it is reloaded.
    reloaded->updatedAt = 600;
    h.store->save(*reloaded);
    h.run(h.engine->reloadFromStore());
    // After a reload the answer still counts, although op-1 is no longer queued: t1 replaces the
    // reloaded t5 and the success event is raised. After bind or reset the same answer would be
    // ignored.
    h.transport->reply(ServerTimerState{true, "t1", 100});
    h.settle();
    ASSERT_TRUE(draining->done);
    EXPECT_EQ(h.state().running, (RunningTimer{"t1", 100, false}));
    EXPECT_EQ(h.eventNames().back(), "opSucceeded:op-1");
}

TEST(TimerSyncDrain, AgainstADeadServerTriesThreeTimesAndKeepsTheQueue) {
    const auto stored = withQueue({TimerOp::switchTo("op-1", "t1", 100)}, RunningTimer{"t1", 100, true});
    Harness h(stored);
    auto draining = h.begin(h.engine->drain(3));
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Checked before each answer: the drain is still open on the third attempt, and it ends
        // only after the pause that follows that failure.
        ASSERT_FALSE(draining->done);
        h.transport->fail(failure(Kind::network));
        h.settle();
        h.sleeper.releaseNext();
        h.settle();
    }
    ASSERT_TRUE(draining->done);
    EXPECT_EQ(h.transport->calls().size(), 3u);
    EXPECT_EQ(h.sleeper.requested(), (Nanos{400000000, 400000000, 400000000}));
    // Equal to the stored state in full, the stamp 500 included, so failed attempts leave no mark
    // on it.
    EXPECT_EQ(h.store->load(), stored);
    EXPECT_EQ(h.state(), stored);
    EXPECT_TRUE(h.events.empty());

    // A failing pause only shortens the wait.
    Harness failingPause(stored);
    auto drainingAgain = failingPause.begin(failingPause.engine->drain(1));
    failingPause.transport->fail(failure(Kind::retryable));
    failingPause.settle();
    failingPause.sleeper.failNext();
    failingPause.settle();
    EXPECT_TRUE(drainingAgain->done);
    // The sleeper's failure is swallowed, so the caller of drain sees an ordinary end.
    EXPECT_FALSE(drainingAgain->error);

    // No attempts allowed: nothing is sent.
    Harness none(stored);
    // Zero and negative limits both end the drain at once, with the queue untouched.
    none.run(none.engine->drain(0));
    none.run(none.engine->drain(-5));
    EXPECT_TRUE(none.transport->calls().empty());
}

TEST(TimerSyncDrain, SuccessfulStepsAreNotCountedAndTheLastReplyIsAdopted) {
    Harness h(withQueue({TimerOp::switchTo("op-1", "t1", 100), TimerOp::stop("op-2", "t1", 200, std::nullopt),
                         TimerOp::switchTo("op-3", "t2", 300)},
                        RunningTimer{"t2", 300, true}));
    // A limit of 1 is enough for three operations, because only failed attempts use it up.
    auto draining = h.begin(h.engine->drain(1));
    h.transport->reply(ServerTimerState{true, "t1", 100});
    h.settle();
    h.transport->replyNothing();
    h.settle();
    h.transport->reply(ServerTimerState{true, "t2", 300});
    h.settle();
    ASSERT_TRUE(draining->done);
    EXPECT_EQ(h.transport->calls().size(), 3u);  // and no fetch of its own
    EXPECT_EQ(h.state().running, (RunningTimer{"t2", 300, false}));
    EXPECT_FALSE(h.syncing());
}

TEST(TimerSyncDrain, WithALoopRunningOnlyWaitsForIt) {
    Harness h(std::nullopt, AUTO_SYNC);
    h.run(h.engine->start("t1"));
    // The drain finds the loop already at work and sends nothing itself; a second sender would
    // show up as an extra timerSwitch call below.
    auto draining = h.begin(h.engine->drain(3));
    auto idle = h.begin(h.engine->waitUntilIdle());
    h.transport->fail(failure(Kind::network));
    h.settle();
    h.sleeper.releaseNext();
    h.settle();
    EXPECT_FALSE(draining->done);
    EXPECT_FALSE(idle->done);
    h.transport->reply(ServerTimerState{true, "t1", 1000});
    h.settle();
    h.transport->reply(ServerTimerState{true, "t1", 1000});
    h.settle();
    EXPECT_TRUE(draining->done);
    EXPECT_TRUE(idle->done);
    EXPECT_EQ(h.transport->calls(), (Names{"timerSwitch(t1,1000)", "timerSwitch(t1,1000)", "timer()"}));
    // 600 ms is the loop's first wait, where a drain would have asked for 400.
    EXPECT_EQ(h.sleeper.requested(), Nanos{600000000});  // the loop's wait, no drain pause
    h.run(h.engine->waitUntilIdle());  // idle: returns at once
}

TEST(TimerSyncDrain, AKickAfterADrainRetriesForeverAgain) {
    // drain clears the retry flag; a later kick sets it again before its loop.
    Harness h(withQueue({TimerOp::switchTo("op-1", "t1", 100)}));
    auto draining = h.begin(h.engine->drain(1));
    h.transport->fail(failure(Kind::network));
    h.settle();
    h.sleeper.releaseNext();
    h.settle();
    ASSERT_TRUE(draining->done);
    // The harness starts with automatic syncing off here, so it is switched on before the kick
    // that is to start a loop.
    h.run(h.engine->setAutoSync(true));
    h.run(h.engine->kick());
    h.transport->fail(failure(Kind::network));
    h.settle();
    // 600 ms rather than the drain's 400 shows that the loop's own schedule is in force.
    EXPECT_EQ(h.sleeper.requested().back(), 600000000u);  // backing off, not given up
    EXPECT_TRUE(h.syncing());
}

}  // namespace
}  // namespace horavo
