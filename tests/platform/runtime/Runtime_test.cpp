// The runtime helpers on one thread: a single io_context driven by poll(),
// with recorded sleeps that the tests end by hand.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "platform/runtime/Actor.h"
#include "platform/runtime/BackgroundTask.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/TimeBox.h"
#include "platform/runtime/Wake.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/RecordingSleeper.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using test::RecordingSleeper;
using test::settle;
using test::start;

// An exception_ptr can be inspected by rethrowing it and catching by type. A null pointer, a
// system_error with another code and any other exception type all give false, so callers may pass
// an error that was never set.
bool isAborted(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
}

TEST(SystemClock, ReadsTheSystemTimeInMilliseconds) {
    using namespace std::chrono;
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto now = systemClock()();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(now, before);
    // Both bounds are truncated to whole milliseconds, so the slack admits a clock that rounds up:
    // at 1000.7 ms `after` is 1000 and a reading of 1001 still passes.
    EXPECT_LE(now, after + 1);
}

TEST(TaskSleeper, EndsAfterItsTimeOrFailsWhenCancelled) {
    asio::io_context context;
    auto zero = start(context.get_executor(), taskSleeper()(0));
    context.run();
    // run() leaves the context stopped once it is out of work. Without restart() the later runs on
    // this context would return at once and the spawned tasks would not advance.
    context.restart();
    EXPECT_TRUE(zero->done);
    EXPECT_FALSE(zero->error);

    // An hour's sleep (and one of the longest possible) ends at once when its task is cancelled.
    for (std::uint64_t ns : {UINT64_C(3600000000000), UINT64_MAX}) {
        bool failed = false;
        auto task = BackgroundTask::spawn(context.get_executor(), [&failed, ns]() -> asio::awaitable<void> {
            try {
                co_await sleepFor(ns);
            } catch (const boost::system::system_error& e) {
                failed = e.code() == asio::error::operation_aborted;
            }
        });
        settle(context);
        // Also guards the conversion of the huge value: UINT64_MAX taken as signed 64-bit
        // nanoseconds is -1, a deadline already past, and the task would have finished by now.
        EXPECT_FALSE(task.finished());
        task.cancel();
        // run() blocks for as long as work is left, so a timer that survived the cancel would hold
        // the test here instead of passing unnoticed.
        context.run();
        context.restart();
        EXPECT_TRUE(task.finished());
        EXPECT_TRUE(failed);
    }
}

TEST(Wake, ResumeEndsTheWaitOnceAndEarlyResumesCount) {
    asio::io_context context;
    auto wake = Wake::create(context.get_executor());
    auto waiting = start(context.get_executor(), wake->wait());
    settle(context);
    EXPECT_FALSE(waiting->done);
    wake->resume();
    // The second resume comes before the context has run again, so both are outstanding when the
    // waiter continues. The pair must count as one.
    wake->resume();
    settle(context);
    EXPECT_TRUE(waiting->done);
    EXPECT_FALSE(waiting->error);

    // Resumed before anyone waits: the wait returns at once.
    auto early = Wake::create(context.get_executor());
    early->resume();
    // Runs whatever the resume made ready before wait() is even called, so the wake has to
    // remember the resume rather than hand it to a waiter present at the time.
    settle(context);
    auto late = start(context.get_executor(), early->wait());
    settle(context);
    EXPECT_TRUE(late->done);
}

TEST(Wake, CancellingTheWaiterEndsTheWait) {
    asio::io_context context;
    auto wake = Wake::create(context.get_executor());
    std::exception_ptr error;
    // The wake is captured by value and so shared with the test, while `error` is a reference to a
    // local and needs the task to end before the test returns.
    auto task = BackgroundTask::spawn(context.get_executor(), [wake, &error]() -> asio::awaitable<void> {
        try {
            co_await wake->wait();
        } catch (...) {
            error = std::current_exception();
        }
    });
    settle(context);
    task.cancel();
    settle(context);
    EXPECT_TRUE(task.finished());
    EXPECT_TRUE(isAborted(error));
    wake->resume();  // nobody waits any more: harmless
    settle(context);
}

TEST(SleepOrWake, EndsWithTheSleepOrEarlierWithTheWake) {
    asio::io_context context;
    RecordingSleeper sleeper;

    // The sleep ends first.
    auto w1 = Wake::create(context.get_executor());
    auto slept = start(context.get_executor(), sleepOrWake(w1, sleeper.sleeper(), 600000000));
    settle(context);
    // Proves the coroutine is suspended in the sleep, so that the release below has something to
    // end.
    EXPECT_EQ(sleeper.pending(), 1u);
    EXPECT_FALSE(slept->done);
    sleeper.releaseNext();
    settle(context);
    EXPECT_TRUE(slept->done);
    EXPECT_FALSE(slept->error);

    // The wake ends it first; the stray sleep is cancelled and wakes nothing later.
    auto w2 = Wake::create(context.get_executor());
    auto woken = start(context.get_executor(), sleepOrWake(w2, sleeper.sleeper(), 960000000));
    settle(context);
    w2->resume();
    settle(context);
    EXPECT_TRUE(woken->done);
    // The losing sleep must be gone from the recorder, not just ignored. Otherwise failNext()
    // below would hit this one instead of the sleep of the third wait.
    EXPECT_EQ(sleeper.pending(), 0u);

    // A failing sleeper only ends the wait.
    auto w3 = Wake::create(context.get_executor());
    auto failed = start(context.get_executor(), sleepOrWake(w3, sleeper.sleeper(), 1));
    settle(context);
    sleeper.failNext();
    settle(context);
    EXPECT_TRUE(failed->done);
    EXPECT_FALSE(failed->error);

    // The recorder keeps each requested duration in call order, whether that sleep was released,
    // cancelled or failed.
    EXPECT_EQ(sleeper.requested(), (std::vector<std::uint64_t>{600000000, 960000000, 1}));
}

TEST(SleepOrWake, CancellationLeavesAtOnceAndCancelsTheSleep) {
    asio::io_context context;
    RecordingSleeper sleeper;
    auto wake = Wake::create(context.get_executor());
    bool aborted = false;
    auto task = BackgroundTask::spawn(context.get_executor(), [&]() -> asio::awaitable<void> {
        try {
            co_await sleepOrWake(wake, sleeper.sleeper(), 8000000000);
        } catch (const boost::system::system_error& e) {
            aborted = e.code() == asio::error::operation_aborted;
        }
    });
    settle(context);
    // The cancel is meaningful if it arrives while the body is suspended in the sleep, so the test
    // stops here when no sleep is pending.
    ASSERT_EQ(sleeper.pending(), 1u);
    task.cancel();
    settle(context);
    EXPECT_TRUE(task.finished());
    EXPECT_TRUE(aborted);
    EXPECT_EQ(sleeper.pending(), 0u);
    // Cancellation must not pass for a resume: the wake stays unresumed, and code sharing it can
    // still tell the two apart.
    EXPECT_FALSE(wake->resumed());
}

TEST(BackgroundTask, JoinWaitsForTheEndAndHandlesNameOneTask) {
    asio::io_context context;
    RecordingSleeper sleeper;
    auto task = BackgroundTask::spawn(context.get_executor(), [s = sleeper.sleeper()]() -> asio::awaitable<void> {
        co_await s(5);
        // Thrown after the sleep ends, this leaves the body by exception. The task still counts as
        // finished, and join() completes without passing the error on, as the checks on `joined`
        // show.
        throw std::runtime_error("dropped");
    });
    auto copy = task;
    EXPECT_TRUE(copy == task);
    // Equality is about identity, not state: a separate spawn on the same executor is a different
    // task, whereas a copied handle names the same one.
    EXPECT_FALSE(task == BackgroundTask::spawn(context.get_executor(), []() -> asio::awaitable<void> { co_return; }));
    EXPECT_FALSE(BackgroundTask());

    auto joined = start(context.get_executor(), task.join());
    settle(context);
    EXPECT_FALSE(joined->done);
    EXPECT_FALSE(task.finished());
    sleeper.releaseNext();
    settle(context);
    EXPECT_TRUE(task.finished());
    EXPECT_TRUE(joined->done);
    EXPECT_FALSE(joined->error);
    // Ending by an exception is not a cancellation; the flag stays false because nobody called
    // cancel().
    EXPECT_FALSE(task.cancelRequested());

    // Joining a finished task, or no task, returns at once.
    auto again = start(context.get_executor(), copy.join());
    auto none = start(context.get_executor(), BackgroundTask().join());
    settle(context);
    EXPECT_TRUE(again->done && none->done);
}

TEST(BackgroundTask, CancellationIsVisibleToTheBody) {
    asio::io_context context;
    RecordingSleeper sleeper;
    std::vector<std::string> seen;
    auto task = BackgroundTask::spawn(context.get_executor(), [&seen, s = sleeper.sleeper()]() -> asio::awaitable<void> {
        // Round 0 sleeps and is released, round 1 is aborted in its sleep, and round 2 finds the
        // cancellation in the state and returns before sleeping again.
        for (int i = 0; i < 3; ++i) {
            // Reading the state does not throw after a cancellation, and catching the aborted
            // sleep does not clear it. That is how the body can learn of the cancel and leave by
            // its own path.
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) {
                seen.push_back("cancelled");
                co_return;
            }
            try {
                co_await s(1);
                seen.push_back("slept");
            } catch (const boost::system::system_error&) {
                seen.push_back("sleep aborted");
            }
        }
    });
    settle(context);
    // Ends the sleep of the first round. The settle that follows carries the body into its second
    // sleep, which is where the cancel lands.
    sleeper.releaseNext();
    settle(context);
    task.cancel();  // from outside the context: it takes effect when the context runs
    settle(context);
    EXPECT_TRUE(task.cancelRequested());
    EXPECT_TRUE(task.finished());
    EXPECT_EQ(seen, (std::vector<std::string>{"slept", "sleep aborted", "cancelled"}));
}

// The sleeper is taken by value so that it lives in the coroutine frame; a reference to a
// temporary argument could dangle before the awaitable is first resumed.
asio::awaitable<int> valueAfter(Sleeper sleeper, std::uint64_t ns, int value) {
    co_await sleeper(ns);
    co_return value;
}

// Work that does not observe cancellation (as a request does not): it waits
// on a wake only the test resumes.
asio::awaitable<int> stubbornWork(std::shared_ptr<Wake> wake, bool* finished) {
    // The filter maps each cancellation type to none, so a cancel from the time box cannot abort
    // the wait below. Without it the work would end early and the race would have nothing left to
    // await.
    co_await asio::this_coro::reset_cancellation_state([](asio::cancellation_type) { return asio::cancellation_type::none; });
    co_await wake->wait();
    *finished = true;
    co_return 7;
}

asio::awaitable<int> failingWork() {
    // The co_return below is not reached, but it makes this function a coroutine. The exception
    // therefore surfaces when the awaitable is awaited, not at the call that builds it.
    throw std::runtime_error("work failed");
    co_return 0;
}

TEST(RaceTimeBox, TheWorkWins) {
    asio::io_context context;
    RecordingSleeper sleeper;
    auto race = start(context.get_executor(), raceTimeBox(valueAfter(sleeper.sleeper(), 1, 42), sleeper.sleeper(), 12000000000));
    settle(context);
    // Work and box must both be asleep before one is released; otherwise the release would not
    // decide a race.
    ASSERT_EQ(sleeper.pending(), 2u);
    sleeper.releaseNext();  // the work's own sleep was requested first
    settle(context);
    ASSERT_TRUE(race->done);
    EXPECT_EQ(race->value, std::optional<int>(42));
    EXPECT_EQ(sleeper.pending(), 0u);  // the time box was cancelled
    EXPECT_EQ(sleeper.requested(), (std::vector<std::uint64_t>{1, 12000000000}));
}

TEST(RaceTimeBox, TheBoxWinsAndTheWorkIsStillAwaited) {
    asio::io_context context;
    RecordingSleeper sleeper;
    auto wake = Wake::create(context.get_executor());
    bool workFinished = false;
    auto race = start(context.get_executor(), raceTimeBox(stubbornWork(wake, &workFinished), sleeper.sleeper(), 5));
    settle(context);
    // The work waits on the wake and not on the sleeper, so the one pending sleep is the box's,
    // and releasing it lets the time run out.
    sleeper.releaseNext();
    settle(context);
    EXPECT_FALSE(race->done);  // the cancelled work has not ended yet
    wake->resume();
    settle(context);
    ASSERT_TRUE(race->done);
    EXPECT_TRUE(workFinished);
    // Two optionals are nested here: the outer one is filled when the race has returned, the inner
    // one is empty when the box won. The outer is asserted first because the next line
    // dereferences it.
    ASSERT_TRUE(race->value);
    EXPECT_EQ(*race->value, std::nullopt);
}

TEST(RaceTimeBox, FailuresOfTheWorkPassWhenItEndsFirst) {
    asio::io_context context;
    RecordingSleeper sleeper;
    auto race = start(context.get_executor(), raceTimeBox(failingWork(), sleeper.sleeper(), 5));
    settle(context);
    ASSERT_TRUE(race->done);
    // The work failed before the box ended, so its exception is the outcome of the race and
    // reaches whoever awaits it.
    EXPECT_THROW(race->rethrow(), std::runtime_error);
    EXPECT_EQ(sleeper.pending(), 0u);

    // Cancelled by the box, the work fails; that failure is dropped.
    auto late = start(context.get_executor(), raceTimeBox(valueAfter(sleeper.sleeper(), 9, 1), sleeper.sleeper(), 5));
    settle(context);
    ASSERT_EQ(sleeper.requested().back(), 5u);
    // The index counts pending sleeps in the order requested: 0 is the work's 9 ns and 1 is the
    // box's 5 ns, as the last requested value confirms.
    ASSERT_TRUE(sleeper.release(1));  // the box
    settle(context);
    ASSERT_TRUE(late->done);
    EXPECT_FALSE(late->error);
    ASSERT_TRUE(late->value);
    EXPECT_EQ(*late->value, std::nullopt);
    EXPECT_EQ(sleeper.pending(), 0u);
}

TEST(RaceTimeBox, VoidWorkReportsWhetherItEndedFirst) {
    asio::io_context context;
    RecordingSleeper sleeper;
    auto won = start(context.get_executor(), raceTimeBox(sleeper.sleeper()(3), sleeper.sleeper(), 5));
    settle(context);
    sleeper.releaseNext();  // the work's sleep, requested first
    settle(context);
    // Void work has no value to return, so the race yields a bool: true when the work ended first,
    // false when the box did. The outer optional again says that the race returned.
    EXPECT_EQ(won->value, std::optional<bool>(true));

    auto lost = start(context.get_executor(), raceTimeBox(sleeper.sleeper()(3), sleeper.sleeper(), 5));
    settle(context);
    sleeper.release(1);  // the box
    settle(context);
    EXPECT_EQ(lost->value, std::optional<bool>(false));
    EXPECT_EQ(sleeper.pending(), 0u);
}

// A small actor: its log is touched only on its strand.
class Recorder : public Actor<Recorder> {
public:
    Recorder(const asio::any_io_executor& executor, Sleeper sleeper) : Actor(executor), sleeper_(std::move(sleeper)) {}

    asio::awaitable<std::size_t> note(std::string text) {
        // The callable runs on the actor's strand and its return value becomes the result of the
        // awaitable. The text is captured by copy because the body may run after this function has
        // returned.
        return isolated([text](Recorder& self) {
            EXPECT_TRUE(self.inIsolation());
            self.log_.push_back(text);
            return self.log_.size();
        });
    }

    // Notes `before`, waits on the sleeper, then notes `after`.
    asio::awaitable<void> noteAround(std::string before, std::string after) {
        // The callable is itself a coroutine, so the strand is free during the sleep and other
        // operations may change log_ between the two notes. Code after a wait must not assume the
        // state it saw before.
        return isolated([before, after](Recorder& self) -> asio::awaitable<void> {
            self.log_.push_back(before);
            co_await self.sleeper_(1);
            self.log_.push_back(after);
        });
    }

    asio::awaitable<void> fail() {
        // The exception leaves the isolated body and is rethrown to the caller that awaits the
        // operation.
        return isolated([](Recorder&) -> void { throw std::invalid_argument("refused"); });
    }

    asio::awaitable<std::vector<std::string>> log() {
        // The lambda's deduced return type makes this a copy, so the caller gets a snapshot and no
        // reference to strand-bound state leaves the actor.
        return isolated([](Recorder& self) { return self.log_; });
    }

private:
    Sleeper sleeper_;
    std::vector<std::string> log_;
};

TEST(Actor, OperationsRunIsolatedAndInterleaveOnlyAtWaits) {
    asio::io_context context;
    RecordingSleeper sleeper;
    auto actor = std::make_shared<Recorder>(context.get_executor(), sleeper.sleeper());
    EXPECT_FALSE(actor->inIsolation());
    auto around = start(context.get_executor(), actor->noteAround("before", "after"));
    auto second = start(context.get_executor(), actor->note("meanwhile"));
    settle(context);
    EXPECT_TRUE(second->done);
    // The size is 2 because "before" was already in the log: the first operation had started and
    // was suspended in its sleep when this one ran.
    EXPECT_EQ(second->value, std::optional<std::size_t>(2));
    EXPECT_FALSE(around->done);
    sleeper.releaseNext();
    settle(context);
    EXPECT_TRUE(around->done);
    EXPECT_EQ(test::runNow(context, actor->log()), (std::vector<std::string>{"before", "meanwhile", "after"}));

    auto failed = start(context.get_executor(), actor->fail());
    settle(context);
    EXPECT_THROW(failed->rethrow(), std::invalid_argument);
}

TEST(Actor, StaysAliveUntilItsOperationEnds) {
    asio::io_context context;
    RecordingSleeper sleeper;
    auto actor = std::make_shared<Recorder>(context.get_executor(), sleeper.sleeper());
    std::weak_ptr<Recorder> weak = actor;
    auto around = start(context.get_executor(), actor->noteAround("a", "b"));
    // Drops the test's own reference before the context has run, so from here on the pending
    // operation alone must keep the actor alive.
    actor.reset();
    settle(context);
    EXPECT_FALSE(weak.expired());
    sleeper.releaseNext();
    settle(context);
    EXPECT_TRUE(around->done);
    // The operation must also let go of the actor when it ends, even though `around` still holds
    // its result.
    EXPECT_TRUE(weak.expired());
}

TEST(Actor, TheCallersCancellationReachesTheBody) {
    asio::io_context context;
    RecordingSleeper sleeper;
    auto actor = std::make_shared<Recorder>(context.get_executor(), sleeper.sleeper());
    bool aborted = false;
    auto caller = BackgroundTask::spawn(context.get_executor(), [&]() -> asio::awaitable<void> {
        try {
            co_await actor->noteAround("x", "never");
        } catch (const boost::system::system_error& e) {
            aborted = e.code() == asio::error::operation_aborted;
        }
    });
    settle(context);
    caller.cancel();
    settle(context);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(sleeper.pending(), 0u);
    // The aborted sleep throws out of the body before the second note, while the first one stays:
    // cancellation undoes nothing already written.
    EXPECT_EQ(test::runNow(context, actor->log()), (std::vector<std::string>{"x"}));
}

TEST(Uncancellable, RunsToItsEndAndDeliversItsResult) {
    asio::io_context context;
    RecordingSleeper sleeper;
    std::optional<int> result;
    bool laterWaitAborted = false;
    auto caller = BackgroundTask::spawn(context.get_executor(), [&]() -> asio::awaitable<void> {
        result = co_await uncancellable(valueAfter(sleeper.sleeper(), 7, 3));
        try {
            // The cancel that arrived during the shielded work is kept, not lost. It takes effect
            // at this wait, the first one after uncancellable() returns.
            co_await sleeper.sleeper()(8);
        } catch (const boost::system::system_error&) {
            laterWaitAborted = true;
        }
    });
    settle(context);
    caller.cancel();
    settle(context);
    // The cancel has been delivered by now, yet the caller is still held by the shielded 7 ns
    // sleep and has to wait for its release.
    EXPECT_FALSE(caller.finished());
    ASSERT_EQ(sleeper.pending(), 1u);  // the work's sleep was not cancelled
    sleeper.releaseNext();
    settle(context);
    EXPECT_EQ(result, std::optional<int>(3));
    EXPECT_TRUE(laterWaitAborted);  // the caller itself is still cancelled
    EXPECT_TRUE(caller.finished());
}

}  // namespace
}  // namespace horavo
