// The timer engine on servers without the switch and stop routes: how a
// missing route is recognised, and the emulation that records the stopped
// span as a time entry. Driven by drain() with released replies.

#include <gtest/gtest.h>

#include "kit/model/APIError.h"
#include "kit/sync/TimerEngine.h"
#include "tests/kit/sync/TimerEngineHarness.h"

namespace horavo {
namespace {

using Kind = APIError::Kind;
using Harness = test::EngineHarness;
using Names = std::vector<std::string>;

// Starts the engine already knowing that the server lacks the new routes, so a drain of a switch
// or a stop opens with timer() instead of timerSwitch or timerStop.
TimerEngineState legacyState(std::vector<TimerOp> queue, std::optional<RunningTimer> running = std::nullopt) {
    auto state = TimerEngineState::empty("u1", 500);
    state.queue = std::move(queue);
    state.running = std::move(running);
    state.legacyServer = true;
    return state;
}

// Only the two ends vary, because these are what the conflict lookup compares; the task is the t1
// that the queued stop names.
TimeEvent entry(int64_t from, int64_t to) {
    return TimeEvent{"e1", Date::fromMs(from), Date::fromMs(to), "Time entry", "t1"};
}

// Answers a drain's calls one by one with the given steps.
struct Script {
    // Held by reference, so the harness must outlive the script; the temporaries written as
    // Script{h}(...) keep nothing after the call.
    Harness& h;
    void operator()(const std::function<void(test::ReleasedTransport&)>& answer) {
        // Exactly one call may be waiting, which pins the drain to one request at a time. The
        // assertion leaves only this operator, not the test, so after a mismatch the step goes
        // unanswered and the later expectations fail as well.
        ASSERT_EQ(h.transport->pending(), 1u) << h.transport->calls().back();
        answer(*h.transport);
        // The engine has to take in the reply and reach its next call, or end the drain, before
        // the next step checks pending().
        h.settle();
    }
};

const auto stopped = [](test::ReleasedTransport& t) { t.reply(ServerTimerState{}); };
const auto nothing = [](test::ReleasedTransport& t) { t.replyNothing(); };
const auto created = [](test::ReleasedTransport& t) { t.replyCreated(true); };
// The copy captures the pointer and not the text, so the task must outlive the step; the callers
// pass string literals.
auto runs(const char* task, int64_t start) {
    return [=](test::ReleasedTransport& t) { t.reply(ServerTimerState{true, task, start}); };
}
// The error is captured by value since the step runs after this function has returned.
auto fails(APIError error) {
    return [error](test::ReleasedTransport& t) { t.fail(error); };
}

// The one 404 that does not mean a missing route is a JSON object whose "error" is exactly the
// string "Task not found". The match is case-sensitive, and the same words as plain text, in an
// array or under another key don't count. Other statuses never qualify, even with an HTML or empty
// body.
TEST(TimerLegacy, AMissingRouteIsAnyOther404) {
    struct Case {
        int status;
        const char* body;
        bool missing;
    };
    const Case cases[] = {
        {404, R"({"error":"Task not found"})", false},
        {404, R"({"error":"task not found"})", true},
        {404, R"({"error":"Not found"})", true},
        {404, R"({"error":5})", true},
        {404, R"({"message":"Task not found"})", true},
        {404, R"(["Task not found"])", true},
        {404, "Task not found", true},
        {404, "<html><body>Cannot POST /api/timer/switch</body></html>", true},
        {404, "", true},
        {400, "<html></html>", false},
        {405, "", false},
        {500, R"({"error":"Not found"})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimerEngine::isMissingTimerRoute(APIError::classify(c.status, c.body)), c.missing)
            << c.status << " " << c.body;
    }
    // A failure without any HTTP answer says nothing about the routes, so being offline must not
    // turn the emulation on.
    EXPECT_FALSE(TimerEngine::isMissingTimerRoute(APIError::network("offline")));
}

// Goes through the whole life of a timer on such a server: the switch is refused and emulated, the
// later stop goes straight to the emulation, and a second engine inherits the finding from the
// store.
TEST(TimerLegacy, AServerWithoutTimerRoutesEndsWithTheSpanRecorded) {
    Harness h;
    h.run(h.engine->start("t1"));
    auto draining = h.begin(h.engine->drain(3));
    Script answer{h};
    answer(fails(APIError::classify(404, "<html>Cannot POST</html>")));
    // The finding is saved before the emulation's first call.
    EXPECT_TRUE(h.store->load()->legacyServer);
    EXPECT_EQ(h.eventNames(), (Names{"stateChanged", "stateChanged"}));
    answer(stopped);
    answer(runs("t1", 1000));
    ASSERT_TRUE(draining->done);
    // The last field is false once the server's answer has been taken over; the states prepared
    // below with a start still to be sent have it true.
    EXPECT_EQ(h.state().running, (RunningTimer{"t1", 1000, false}));

    // Stopped 25 minutes later: the span becomes a time entry, the timer is deleted.
    h.clock.set(1000 + 1500000);
    h.run(h.engine->stop());
    // The stop reads the server's timer first, then creates the entry, and deletes the timer last.
    // Until the entry exists, the running timer is what still holds the span's start.
    draining = h.begin(h.engine->drain(3));
    answer(runs("t1", 1000));
    answer(created);
    answer(nothing);
    ASSERT_TRUE(draining->done);
    // The list covers both drains. timerSwitch appears once and timerStop not at all, because the
    // second drain already knew the server.
    EXPECT_EQ(h.transport->calls(),
              (Names{"timerSwitch(t1,1000)", "timer()", "legacyTimerStart(t1,1000)", "timer()",
                     "createEvent(t1,1000,1501000,Time entry,-)", "legacyTimerDelete(t1)"}));
    EXPECT_TRUE(h.state().queue.empty());
    EXPECT_FALSE(h.state().running);

    // The flag is kept with the state: a new engine on the same store never
    // tries the new routes again.
    auto again = TimerEngine::create(h.context.get_executor(), h.transport, h.store, h.clock.clock(), h.sleeper.sleeper());
    // Keeps the new engine from sending by itself, so that the drain below makes its first call.
    h.run(again->setAutoSync(false));
    h.run(again->start("t2"));
    auto next = h.begin(again->drain(3));
    EXPECT_EQ(h.transport->calls().back(), "timer()");
}

TEST(TimerLegacy, AMissingStopRouteSwitchesToTheEmulationToo) {
    auto state = TimerEngineState::empty("u1", 500);
    // The stop carries no start of its own, so the span begins at the start the server reports:
    // 10000 to 90000, or 80 seconds, long enough to be recorded.
    state.queue = {TimerOp::stop("op-1", "t1", 90000, std::nullopt)};
    Harness h(state);
    auto draining = h.begin(h.engine->drain(3));
    Script answer{h};
    answer(fails(APIError::classify(404, R"({"error":"Route not found"})")));
    answer(runs("t1", 10000));
    answer(created);
    answer(nothing);
    ASSERT_TRUE(draining->done);
    EXPECT_EQ(h.transport->calls(), (Names{"timerStop(t1,90000,-)", "timer()", "createEvent(t1,10000,90000,Time entry,-)",
                                           "legacyTimerDelete(t1)"}));
    EXPECT_TRUE(h.state().legacyServer);
    EXPECT_EQ(h.eventNames(), (Names{"stateChanged", "stateChanged", "opSucceeded:op-1"}));

    // A 404 naming the task is an ordinary rejection.
    Harness rejected(TimerEngineState{std::nullopt, {TimerOp::switchTo("op-1", "t1", 5)}, "u1", 500, false});
    auto drainingRejected = rejected.begin(rejected.engine->drain(3));
    Script{rejected}(fails(APIError::classify(404, R"({"error":"Task not found"})")));
    // After a rejection the engine asks for the server's timer, and that call needs an answer too
    // before the drain can end.
    Script{rejected}(stopped);
    ASSERT_TRUE(drainingRejected->done);
    EXPECT_FALSE(rejected.state().legacyServer);
    EXPECT_EQ(rejected.eventNames()[1], "error:Couldn't save: Task not found");
}

TEST(TimerLegacy, SpansShorterThanAMinuteAreNotRecorded) {
    for (const int64_t span : {59999, 60000}) {
        SCOPED_TRACE(span);
        // The stop's own start wins over the server's. With a span of 59999 it is 40001 and
        // nothing is recorded, while the server's 5000 would have given 95 seconds and an entry in
        // both rounds.
        Harness h(legacyState({TimerOp::stop("op-1", "t1", 100000, 100000 - span)}));
        auto draining = h.begin(h.engine->drain(3));
        Script answer{h};
        answer(runs("t1", 5000));
        // The short span makes no create call, so an extra answer here would go to the delete.
        if (span == 60000) answer(created);
        answer(nothing);
        ASSERT_TRUE(draining->done);
        const auto calls = h.transport->calls();
        if (span == 60000) {
            EXPECT_EQ(calls, (Names{"timer()", "createEvent(t1,40000,100000,Time entry,-)", "legacyTimerDelete(t1)"}));
        } else {
            EXPECT_EQ(calls, (Names{"timer()", "legacyTimerDelete(t1)"}));
        }
    }
}

// A 409 on the create may mean that an earlier attempt already stored the span, so the engine
// looks through the task's entries. Each end may differ by up to 2000 ms in either direction: for
// 40000 to 100000, an entry from 38000 to 102000 matches and one from 37999 to 100000 does not.
TEST(TimerLegacy, AConflictCountsAsRecordedWhenAnEntryLiesWithinTwoSeconds) {
    struct Case {
        const char* name;
        int64_t fromOff;
        int64_t toOff;
        bool recorded;
    };
    const Case cases[] = {
        {"2000 ms off at both ends", -2000, 2000, true},
        {"2000 ms the other way", 2000, -2000, true},
        {"2001 ms off at the start", -2001, 0, false},
        {"2001 ms off at the end", 0, 2001, false},
    };
    const int64_t from = 40000;
    const int64_t to = 100000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(legacyState({TimerOp::stop("op-1", "t1", to, from)}));
        auto draining = h.begin(h.engine->drain(3));
        Script answer{h};
        answer(runs("t1", 5000));
        answer(fails(APIError::classify(409, R"({"error":"Overlapping entry"})")));
        answer([&](test::ReleasedTransport& t) {
            // The first entry is far from the span, so the lookup has to go past it to find the
            // match.
            t.replyEvents({entry(0, 1000), entry(from + c.fromOff, to + c.toOff)});
        });
        if (c.recorded) {
            answer(nothing);
            EXPECT_EQ(h.transport->calls().back(), "legacyTimerDelete(t1)");
            EXPECT_EQ(h.eventNames().back(), "opSucceeded:op-1");
        } else {
            // The create's 409 is the step's failure: a rejection, and the timer is not deleted.
            answer(stopped);
            EXPECT_EQ(h.transport->calls().back(), "timer()");
            EXPECT_EQ(h.eventNames()[1], "error:Couldn't save: Overlapping entry");
        }
        ASSERT_TRUE(draining->done);
        EXPECT_EQ(h.transport->calls()[2], "events(t1)");
        EXPECT_TRUE(h.state().queue.empty());
    }
}

// The server's timer decides the path. If t1 already runs there, its start is kept and nothing
// more is sent. Another task is recorded only if its span reaches a minute: 30000 to 100000 does,
// 99000 to 100000 does not. Its delete may fail even with a retryable 503 without holding up the
// switch, unlike the delete of a stop.
TEST(TimerLegacy, TheSwitchRecordsAndDeletesAnotherTasksTimer) {
    struct Case {
        const char* name;
        // One answer for each call in order, beginning with the reply to the first timer().
        std::vector<std::function<void(test::ReleasedTransport&)>> answers;
        Names calls;  // after the first timer()
        ServerTimerState result;
    };
    // Switching to t1 at 100000.
    const Case cases[] = {
        {"the same task keeps the server's start", {runs("t1", 7000)}, {}, ServerTimerState{true, "t1", 7000}},
        {"another task is recorded and deleted",
         {runs("t2", 30000), created, nothing, runs("t1", 100000)},
         {"createEvent(t2,30000,100000,Time entry,-)", "legacyTimerDelete(t2)", "legacyTimerStart(t1,100000)"},
         ServerTimerState{true, "t1", 100000}},
        {"another task started at or after the switch is only deleted",
         {runs("t2", 100000), nothing, runs("t1", 100000)},
         {"legacyTimerDelete(t2)", "legacyTimerStart(t1,100000)"},
         ServerTimerState{true, "t1", 100000}},
        {"a failed delete is ignored",
         {runs("t2", 99000), fails(APIError(Kind::retryable, 503, "Busy")), runs("t1", 100000)},
         {"legacyTimerDelete(t2)", "legacyTimerStart(t1,100000)"},
         ServerTimerState{true, "t1", 100000}},
        {"another task without a start is left alone",
         {[](test::ReleasedTransport& t) { t.reply(ServerTimerState{true, "t2", std::nullopt}); }, runs("t1", 100000)},
         {"legacyTimerStart(t1,100000)"},
         ServerTimerState{true, "t1", 100000}},
        {"nothing runs", {stopped, runs("t1", 100000)}, {"legacyTimerStart(t1,100000)"},
         ServerTimerState{true, "t1", 100000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(legacyState({TimerOp::switchTo("op-1", "t1", 100000)}, RunningTimer{"t1", 100000, true}));
        auto draining = h.begin(h.engine->drain(3));
        for (const auto& a : c.answers) Script{h}(a);
        ASSERT_TRUE(draining->done);
        auto expected = Names{"timer()"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(h.transport->calls(), expected);
        // The local start was 100000, so the first case shows the server's 7000 replacing it. Both
        // optionals are dereferenced, so each row's result must have a task and a start.
        EXPECT_EQ(h.state().running, (RunningTimer{*c.result.taskId, *c.result.startTime, false}));
    }

    // A failed save of the other task's span stops the switch there.
    Harness h(legacyState({TimerOp::switchTo("op-1", "t1", 100000)}));
    // With drain(1) the drain ends after the released pause without a second attempt, whereas
    // drain(3) in the next test goes on to retry.
    auto draining = h.begin(h.engine->drain(1));
    Script{h}(runs("t2", 30000));
    Script{h}(fails(APIError::network("offline")));
    h.sleeper.releaseNext();
    h.settle();
    ASSERT_TRUE(draining->done);
    // Neither the delete nor the new start was sent, so t2 still runs on the server and the queued
    // switch can record its span later.
    EXPECT_EQ(h.transport->calls().back(), "createEvent(t2,30000,100000,Time entry,-)");
    EXPECT_EQ(h.state().queue.size(), 1u);
}

TEST(TimerLegacy, TheStopDoesNothingForAnotherTaskAndRetriesAFailedDelete) {
    // In these three cases there is no span of t1 to record: nothing runs, another task runs, or
    // t1 has no start. The stop then counts as done after the one timer() call and must not delete
    // the timer it found.
    for (const auto& server : {ServerTimerState{}, ServerTimerState{true, "t2", 5000}, ServerTimerState{true, "t1", std::nullopt}}) {
        Harness h(legacyState({TimerOp::stop("op-1", "t1", 100000, std::nullopt)}));
        auto draining = h.begin(h.engine->drain(3));
        Script{h}([&](test::ReleasedTransport& t) { t.reply(server); });
        ASSERT_TRUE(draining->done);
        EXPECT_EQ(h.transport->calls(), Names{"timer()"});
        EXPECT_TRUE(h.state().queue.empty());
    }

    // A rejected delete is ignored; any other failure keeps the stop, whose
    // span is then sent again and settled by the conflict rule.
    Harness h(legacyState({TimerOp::stop("op-1", "t1", 100000, std::nullopt)}));
    auto draining = h.begin(h.engine->drain(3));
    Script answer{h};
    answer(runs("t1", 10000));
    answer(created);
    answer(fails(APIError::network("offline")));
    // The entry is already created, but the stop leaves the queue only after the delete is
    // settled.
    EXPECT_EQ(h.state().queue.size(), 1u);
    h.sleeper.releaseNext();
    h.settle();
    answer(runs("t1", 10000));
    answer(fails(APIError::classify(409, R"({"error":"Overlap"})")));
    // The entry from the first attempt has exactly the span's ends, so the 409 counts as recorded
    // and the second attempt leaves no duplicate.
    answer([](test::ReleasedTransport& t) { t.replyEvents({entry(10000, 100000)}); });
    answer(fails(APIError::classify(404, R"({"error":"No timer"})")));
    ASSERT_TRUE(draining->done);
    EXPECT_TRUE(h.state().queue.empty());
    EXPECT_EQ(h.transport->calls(),
              (Names{"timer()", "createEvent(t1,10000,100000,Time entry,-)", "legacyTimerDelete(t1)", "timer()",
                     "createEvent(t1,10000,100000,Time entry,-)", "events(t1)", "legacyTimerDelete(t1)"}));
}

TEST(TimerLegacy, StartAdjustmentsAreNeverEmulated) {
    Harness h(legacyState({TimerOp::adjustStart("op-1", "t1", 500)}, RunningTimer{"t1", 500, true}));
    auto draining = h.begin(h.engine->drain(3));
    // For a switch or a stop this body would turn the emulation on; for an adjustment it is a
    // plain rejection, even with the server already known as legacy.
    Script{h}(fails(APIError::classify(404, "<html></html>")));
    Script{h}(stopped);
    ASSERT_TRUE(draining->done);
    EXPECT_EQ(h.transport->calls(), (Names{"timerAdjust(t1,500)", "timer()"}));
    EXPECT_TRUE(h.eventNames()[1].starts_with("error:Couldn't save: "));
    // The timer() after the rejection reports nothing running, and that replaces the local timer.
    EXPECT_FALSE(h.state().running);
}

}  // namespace
}  // namespace horavo
