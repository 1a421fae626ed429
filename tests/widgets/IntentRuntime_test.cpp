/*
 * Runs the widget intents to their end against a scripted server and checks what they leave in the
 * timer state, snapshot, team and page stores, and which requests, widget reloads and posts they
 * cause. A tap is first stored and shown as pending, then its queued operation is sent, and a
 * second reload and post follow with the outcome. Two wrapping suites make chosen writes of the
 * timer state fail, to tell a tap that was never stored from one that was stored and sent. Tests
 * that swap a store or the tapped account empty the registry and register the intents again before
 * running one.
 */
#include "widgets/IntentRuntime.h"

#include "kit/model/Accent.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "tests/support/CountingDefaultsSuite.h"
#include "tests/support/ForwardingDefaultsSuite.h"
#include "tests/widgets/IntentFixture.h"
#include "tests/support/UnreadableSuite.h"

namespace horavo {
namespace {

using test::Gate;
using test::Reply;
using test::SAMPLE_NOW;

// 0.4 seconds in nanoseconds, the pause the drain is expected to ask for around a send that got no
// answer. The fixture's sleeper records it and is released by hand, so no test waits that long.
constexpr std::uint64_t PAUSE_NS = 400'000'000;

class IntentRuntimeTest : public test::IntentFixture {};

// The fixture's suite, whose writes of the timer state fail as a full disk
// fails them: the state is read, nothing is written.
class FullDiskForTheTimer final : public test::ForwardingDefaultsSuite {
public:
    using ForwardingDefaultsSuite::ForwardingDefaultsSuite;

protected:
    // Other keys pass through, so the session, snapshot and team behave normally and only the
    // timer state is stuck.
    bool readModifyWrite(std::string_view key, const Change& change, std::string* problem) override {
        if (key != TIMER_ENGINE_STATE_KEY) return ForwardingDefaultsSuite::readModifyWrite(key, change, problem);
        // The change still runs on the stored value, so the caller computes its new state as
        // usual; the result is thrown away and the store keeps the old one.
        change(inner().value(key));
        *problem = "database or disk is full";
        // False together with the text in `problem` reports the failed write; the text turns up in
        // brackets in the intent's message.
        return false;
    }
};

// The fixture's suite, whose writes of the timer state that remove an
// answered operation fail `failures` times, as when another process holds
// the suite past the busy timeout.
class FailingRemovals final : public test::ForwardingDefaultsSuite {
public:
    using ForwardingDefaultsSuite::ForwardingDefaultsSuite;
    // How many removals are still to be refused. Each refusal takes one off, and at 0 every write
    // goes through.
    int failures = 0;

protected:
    // A removal is recognised by its effect: the queue is shorter after the change than before.
    // Queuing a tap takes it from 0 to 1 and passes, while dropping the answered operation takes
    // it from 1 to 0 and is refused.
    bool readModifyWrite(std::string_view key, const Change& change, std::string* problem) override {
        if (key != TIMER_ENGINE_STATE_KEY || failures == 0) {
            return ForwardingDefaultsSuite::readModifyWrite(key, change, problem);
        }
        const auto before = inner().value(key);
        // The change is run here once to see its result.
        const auto after = change(before);
        if (after && queued(after) < queued(before)) {
            --failures;
            *problem = "database is locked";
            return false;
        }
        // Hands over the result computed above instead of the caller's change, which would
        // otherwise run a second time and repeat whatever it records in its captures.
        return ForwardingDefaultsSuite::readModifyWrite(key, [&](const auto&) { return after; }, problem);
    }

private:
    // Length of the queue in a stored timer state. A missing value, one of another type and one
    // that does not decode all count as 0, so they never look like a queue that could shrink.
    static std::size_t queued(const std::optional<DefaultsValue>& value) {
        const auto* data = value ? std::get_if<DefaultsData>(&*value) : nullptr;
        if (!data) return 0;
        const auto state =
            decodeTimerEngineState(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
        return state ? state->queue.size() : 0;
    }
};

// Holds the server's answer to look at the stores halfway, then lets it go and looks again. The
// first half must show the tap with the local time and marked pending, the second half the
// server's time and no mark.
TEST_F(IntentRuntimeTest, StartShowsTheOptimisticStateBeforeTheServerAnswers) {
    signIn();
    env.snapshots().save(sampleSnapshot(false));
    const TeamSnapshot team = WidgetSamples::team(sampleNow(), calc());
    env.teams().save(team);
    // Leaves the first page on purpose, so that the 0 found later shows that the start went back
    // to it.
    env.pages().move(2);
    server.on("GET", "/api/tasks", Reply::json(R"([{"id":"3","name":"Online course","events":[]}])"));
    const auto gate = Gate::make();
    // Five seconds before the local time, so that the optimistic and the confirmed start cannot be
    // mistaken for each other.
    const int64_t serverStart = SAMPLE_NOW - 5'000;
    server.on("POST", "/api/timer/switch", Reply::json(timerJSON("3", serverStart)).heldBy(gate));

    // Started without being run to its end, since runToEnd would return only after the answer and
    // miss the state in between.
    auto outcome = test::start(io.get_executor(), intents::runIntent(registry, "StartTaskIntent", {"task=3"}));
    // One post says that the optimistic state is out, and the second request is the switch now
    // held at the gate. Waiting for only one of them could look at the stores too early.
    ASSERT_TRUE(runUntil([&] { return posts->count() == 1 && server.requestCount() == 2; }));
    EXPECT_FALSE(outcome->done);

    // Optimistic: the engine's pending timer is in every store already.
    const auto pendingState = env.timerStore().load();
    // Checked before the dereferences below, which need both a state and a running timer.
    ASSERT_TRUE(pendingState && pendingState->running);
    EXPECT_EQ(*pendingState->running, (RunningTimer{"3", SAMPLE_NOW, true}));
    EXPECT_EQ(pendingState->queue.size(), 1u);
    const WidgetSnapshot optimistic = env.snapshots().load();
    ASSERT_TRUE(optimistic.running);
    EXPECT_EQ(*optimistic.running, (WidgetSnapshot::Running{"3", "Online course",
                                                            std::string(Accent::taskAccentHex("3")), SAMPLE_NOW, true}));
    const TeamSnapshot applied = team.applying(optimistic.running, "me", sampleNow(), calc());
    // If the timer changed nothing in the team, the comparison below would pass even when the
    // intent never touched it.
    ASSERT_NE(applied, team);
    EXPECT_EQ(env.teams().load(), applied);
    EXPECT_EQ(env.pages().raw(), 0);
    EXPECT_EQ(center->reloads(), (std::vector<std::string>{"all"}));
    EXPECT_EQ(postedNames(), (std::vector<std::string>{"app.horavo.timer-changed"}));

    gate->release();
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    outcome->rethrow();
    // The intent returns no value, only the sentence for the user, which names the task and not
    // its id.
    EXPECT_EQ(*outcome->value, (intents::IntentResult{std::nullopt, "Started Online course."}));

    // Confirmed: the server's timer, no longer pending; the team is left alone.
    const auto confirmedState = env.timerStore().load();
    ASSERT_TRUE(confirmedState && confirmedState->running);
    EXPECT_EQ(*confirmedState->running, (RunningTimer{"3", serverStart, false}));
    EXPECT_TRUE(confirmedState->queue.empty());
    const WidgetSnapshot confirmed = env.snapshots().load();
    ASSERT_TRUE(confirmed.running);
    EXPECT_EQ(confirmed.running->startTime, serverStart);
    EXPECT_EQ(confirmed.running->pending, false);
    // The answer replaces the running block only; the task list stays as the optimistic step left
    // it.
    EXPECT_EQ(confirmed.tasks, optimistic.tasks);
    EXPECT_EQ(env.teams().load(), applied);
    EXPECT_EQ(center->reloads(), (std::vector<std::string>{"all", "all"}));
    EXPECT_EQ(posts->count(), 2u);
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"GET /api/tasks", "POST /api/timer/switch"}));
    EXPECT_NE(server.requests()[1].body.find(R"("taskId":"3")"), std::string::npos);
    // The first send was answered, so the drain had no reason to pause.
    EXPECT_TRUE(sleeper.requested().empty());
}

// Applying a timer to a team of another day yields the same team, and the run must then skip the
// write instead of storing an equal value.
TEST_F(IntentRuntimeTest, FinishSavesTheTeamOnlyWhenItChanged) {
    signIn();
    // Keeps the key of each write, which shows a needless write that comparing values would not.
    auto counting = std::make_shared<test::CountingDefaultsSuite>();
    env.defaults = counting;
    registry = intents::IntentRegistry();
    registerIntents(registry, env);
    env.snapshots().save(sampleSnapshot(false));
    // Yesterday's team: applying the new timer changes nothing in it.
    env.teams().save(WidgetSamples::team(Date::fromMs(SAMPLE_NOW - 86'400'000), calc()));
    server.on("POST", "/api/timer/switch", Reply::json(timerJSON("2", SAMPLE_NOW)));
    // The setup wrote both keys already, so only the writes from this index on belong to the
    // intent.
    const std::size_t writesBefore = counting->writes().size();

    runToEnd("WidgetStartIntent", {"taskId=2"});
    const auto writes = counting->writes();
    const std::vector<std::string> after(writes.begin() + static_cast<std::ptrdiff_t>(writesBefore), writes.end());
    EXPECT_EQ(std::count(after.begin(), after.end(), WIDGET_TEAM_KEY), 0);
    // The snapshot is written for the optimistic step and again for the answer. This also proves
    // that writes are recorded at all, without which the zero above would mean little.
    EXPECT_GE(std::count(after.begin(), after.end(), WIDGET_SNAPSHOT_KEY), 2);
}

// The same intent stops or starts depending on whether the tapped row is the one running in the
// timer state.
TEST_F(IntentRuntimeTest, ARowTapStopsTheRunningTaskAndStartsAnyOther) {
    signIn();
    server.on("POST", "/api/timer/switch", Reply::json(timerJSON("2", SAMPLE_NOW)));
    server.on("POST", "/api/timer/stop", Reply::json(R"({"ok":true})"));
    struct Case {
        const char* name;
        std::optional<RunningTimer> running;
        const char* tapped;
        const char* request;
        std::optional<std::string> runningAfter;
    };
    // Switching from task 1 to task 2 is a single request: the server is not told to stop the
    // first one separately.
    const std::vector<Case> cases = {
        {"the running row stops", RunningTimer{"1", SAMPLE_NOW - 600'000, false}, "1", "POST /api/timer/stop",
         std::nullopt},
        {"another row switches", RunningTimer{"1", SAMPLE_NOW - 600'000, false}, "2", "POST /api/timer/switch", "2"},
        {"nothing running starts", std::nullopt, "2", "POST /api/timer/switch", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both stores are set afresh for each case, while requests and posts pile up over the loop
        // and are therefore counted from a mark.
        env.snapshots().save(sampleSnapshot(false));
        saveState(c.running);
        const std::size_t before = server.requestCount();
        const std::size_t postsBefore = posts->count();

        EXPECT_EQ(runToEnd("WidgetStartIntent", {std::string("taskId=") + c.tapped}), intents::IntentResult{});
        EXPECT_EQ(requestLines(before), (std::vector<std::string>{c.request}));
        const auto sent = server.requests().back();
        // A stop names its task too, so the tapped id is expected in the body on both routes.
        EXPECT_NE(sent.body.find(R"("taskId":")" + std::string(c.tapped) + "\""), std::string::npos) << sent.body;
        const auto state = env.timerStore().load();
        ASSERT_TRUE(state);
        EXPECT_TRUE(state->queue.empty());
        EXPECT_EQ(state->running ? std::optional<std::string>(state->running->taskId) : std::nullopt, c.runningAfter);
        const WidgetSnapshot snapshot = env.snapshots().load();
        EXPECT_EQ(snapshot.running ? std::optional<std::string>(snapshot.running->taskId) : std::nullopt,
                  c.runningAfter);
        // One post for the optimistic step and one for the outcome.
        EXPECT_EQ(posts->count(), postsBefore + 2);
    }
}

// What counts is the timer state once it is bound to the session's user, not what the snapshot
// shows. The three parts share one server and their requests add up: none, then one, then still
// one.
TEST_F(IntentRuntimeTest, StopAnswersByWhatTheBoundEngineHeld) {
    signIn();
    server.on("POST", "/api/timer/stop", Reply::json(R"({"ok":true})"));

    // Nothing running: it still finishes, and the snapshot loses its stale block.
    env.snapshots().save(sampleSnapshot(true));
    // The snapshot shows a running timer that the state does not have, so the stop has a stale
    // block to clear although there is nothing to send.
    saveState(std::nullopt);
    EXPECT_EQ(runToEnd("StopTimerIntent"), (intents::IntentResult{std::nullopt, "No timer is running."}));
    EXPECT_EQ(center->reloads(), (std::vector<std::string>{"all", "all"}));
    EXPECT_EQ(posts->count(), 2u);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(env.snapshots().load().running);

    // Running: stopped on the server.
    saveState(RunningTimer{"1", SAMPLE_NOW - 600'000, false});
    EXPECT_EQ(runToEnd("StopTimerIntent"), (intents::IntentResult{std::nullopt, "Stopped."}));
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"POST /api/timer/stop"}));
    EXPECT_NE(server.requests()[0].body.find(R"("taskId":"1")"), std::string::npos);
    EXPECT_FALSE(env.timerStore().load()->running);

    // Another user's running timer with a queued operation: binding drops it,
    // nothing is stopped, and the answer says so.
    saveState(RunningTimer{"1", SAMPLE_NOW - 600'000, true}, "someone-else",
              {TimerOp::switchTo("op-1", "1", SAMPLE_NOW - 600'000)});
    env.snapshots().save(sampleSnapshot(true));
    EXPECT_EQ(runToEnd("StopTimerIntent"), (intents::IntentResult{std::nullopt, "No timer is running."}));
    const auto state = env.timerStore().load();
    ASSERT_TRUE(state);
    // The state now belongs to the session's user; the other user's timer and queue were dropped,
    // not taken over.
    EXPECT_EQ(state->userId, std::optional<std::string>("me"));
    EXPECT_FALSE(state->running);
    EXPECT_TRUE(state->queue.empty());
    // Still the one request of the second part: neither the foreign switch nor a stop for it went
    // out.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(env.snapshots().load().running);
}

// Each intent is refused before it writes, sends, posts or reloads. A session whose server text is
// no usable address counts as no session.
TEST_F(IntentRuntimeTest, WithoutASessionNothingChanges) {
    auto counting = std::make_shared<test::CountingDefaultsSuite>();
    env.defaults = counting;
    registry = intents::IntentRegistry();
    registerIntents(registry, env);
    env.snapshots().save(sampleSnapshot(true));
    saveState(RunningTimer{"1", SAMPLE_NOW - 600'000, false});
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"StopTimerIntent", {}},         {"WidgetStopIntent", {}},         {"WidgetStartIntent", {"taskId=1"}},
        {"ToggleTimerIntent", {"value=false"}}, {"ToggleTimerIntent", {"value=true"}},
    };
    for (const std::optional<std::string>& serverText :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("not a url")}) {
        // The first round stores no session at all; the later ones store one with the text under
        // test.
        if (serverText) signIn(*serverText);
        for (const auto& [name, arguments] : runs) {
            SCOPED_TRACE(name + " on " + serverText.value_or("no session"));
            const std::size_t writes = counting->writes().size();
            EXPECT_EQ(failureOf(name, arguments), std::optional<std::string>("Sign in to Horavo first."));
            // Comparing the stored values would miss a write of an equal value, so the writes
            // themselves are counted.
            EXPECT_EQ(counting->writes().size(), writes);
        }
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(posts->count(), 0u);
    EXPECT_TRUE(center->reloads().empty());
    // Asked directly, the runtime reports the missing session by its own exception type, which
    // callers can tell from other failures.
    EXPECT_THROW(run(IntentRuntime::begin(env)), IntentRuntime::NotSignedIn);
}

// A suite that cannot be read does not say the user is signed out: a run
// that finds no session fails with the store's reason, and so does a task
// asked for by id when the server did not list the tasks.
TEST_F(IntentRuntimeTest, AnUnreadableSuiteAnswersWithItsReasonNotAsSignedOut) {
    // Stored while the suite can still be read, so a timer and a snapshot do exist behind the
    // failure.
    env.snapshots().save(sampleSnapshot(true));
    saveState(RunningTimer{"1", SAMPLE_NOW - 600'000, false});
    auto suite = std::make_shared<test::UnreadableSuite>(defaults);
    env.defaults = suite;
    // The credential store is put on the same suite, so that looking for a session meets the read
    // error as well. The keychain stays the fixture's.
    env.credentials = std::make_shared<CredentialStore>(suite, std::nullopt, keychain);
    registry = intents::IntentRegistry();
    registerIntents(registry, env);
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"StopTimerIntent", {}},          {"WidgetStopIntent", {}}, {"WidgetStartIntent", {"taskId=2"}},
        {"ToggleTimerIntent", {"value=false"}}, {"StartTaskIntent", {"task=2"}},
    };
    struct Case {
        const char* what;
        bool failing;
        std::string answer;
    };
    // Both rounds run the same intents on the same data and differ only in the flag, so the change
    // of message comes from readability alone.
    for (const Case& c : {Case{"unreadable", true, "The shared store cannot be read (disk I/O error)."},
                          Case{"readable, signed out", false, "Sign in to Horavo first."}}) {
        suite->failing = c.failing;
        for (const auto& [name, arguments] : runs) {
            SCOPED_TRACE(name + " " + c.what);
            EXPECT_EQ(failureOf(name, arguments), std::optional<std::string>(c.answer));
        }
    }
    // Nor is a timer that cannot be read one that does not run, nor one to start nothing with.
    suite->failing = true;
    for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"CurrentTimerIntent", {}}, {"ToggleTimerIntent", {"value=true"}}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf(name, arguments),
                  std::optional<std::string>("The shared store cannot be read (disk I/O error)."));
    }
    suite->failing = false;

    // Signed in, the session comes from the keychain: a task the server lists
    // is found, and only the change cannot be saved.
    signIn();
    // Set after signing in, because the suite has to work while the session is being saved.
    suite->failing = true;
    server.on("GET", "/api/tasks", Reply::json(R"([{"id":"a","name":"Archive","events":[]}])"));
    EXPECT_EQ(failureOf("StartTaskIntent", {"task=a"}),
              std::optional<std::string>("The change could not be saved (disk I/O error)."));
    server.on("GET", "/api/tasks", Reply::json(R"({"error":"boom"})", 500));
    // Without the server's list the task has to be looked up in the store, so the reason changes
    // from a failed save to a failed read.
    EXPECT_EQ(failureOf("StartTaskIntent", {"task=a"}),
              std::optional<std::string>("The shared store cannot be read (disk I/O error)."));
    // The failed save kept the timer operation from being sent: only the task list was ever asked
    // for.
    for (const auto& line : requestLines()) EXPECT_EQ(line, "GET /api/tasks");
    EXPECT_EQ(posts->count(), 0u);
}

// A widget may have been drawn before the user changed accounts. A tap on it is compared with the
// present session by server and user, and a mismatch refuses starting, stopping and even turning
// the page.
TEST_F(IntentRuntimeTest, ATapActsOnlyForTheAccountItWasDrawnFor) {
    auto counting = std::make_shared<test::CountingDefaultsSuite>();
    env.defaults = counting;
    signIn();
    env.snapshots().save(sampleSnapshot(true));
    saveState(RunningTimer{"1", SAMPLE_NOW - 600'000, false});
    // The account goes into a copy of the environment, so `env` itself stays without one and each
    // case starts from the same place.
    const auto tappedFor = [&](std::optional<StoredSession> account) {
        WidgetEnvironment tapEnv = env;
        tapEnv.tapped = TappedAccount{std::move(account)};
        registry = intents::IntentRegistry();
        registerIntents(registry, tapEnv);
    };
    struct Case {
        const char* what;
        std::optional<StoredSession> drawnFor;
    };
    // The server in another spelling is the same server.
    const std::string upper = "HTTP" + server.baseURL().substr(4);
    // Two cases differ from the session in one part each, the user or the server. The third was
    // drawn while signed out, which does not match a signed-in user either. Token and mail address
    // are left blank, as they take no part in the comparison.
    for (const Case& c : {Case{"another user", StoredSession{server.baseURL(), {}, "someone", {}}},
                          Case{"another server", StoredSession{"http://127.0.0.1:1", {}, "me", {}}},
                          Case{"signed out", std::nullopt}}) {
        SCOPED_TRACE(c.what);
        tappedFor(c.drawnFor);
        const std::size_t writes = counting->writes().size();
        for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
                 {"WidgetStopIntent", {}}, {"WidgetStartIntent", {"taskId=2"}}, {"WidgetPageIntent", {"delta=1"}}}) {
            EXPECT_EQ(failureOf(name, arguments),
                      std::optional<std::string>("Signed in to another account meanwhile; nothing was changed. Tap again."))
                << name;
        }
        EXPECT_EQ(counting->writes().size(), writes);
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(posts->count(), 0u);

    // Drawn for the signed-in account: the tap acts.
    server.on("POST", "/api/timer/stop", Reply::json(R"({"ok":true})"));
    // The same tap with a matching account must go through; otherwise a check that refuses
    // everything would pass the cases above.
    tappedFor(StoredSession{upper, {}, "me", {}});
    EXPECT_EQ(failureOf("WidgetStopIntent"), std::nullopt);
    EXPECT_EQ(requestLines(), std::vector<std::string>{"POST /api/timer/stop"});
}

// Once the tap is stored, an unreachable server is no failure of the intent: the operation waits
// in the queue and the widget goes on showing the timer as pending.
TEST_F(IntentRuntimeTest, ADeadServerLeavesTheOperationQueuedAndTheIntentSucceeds) {
    signIn();
    env.snapshots().save(sampleSnapshot(false));
    server.on("POST", "/api/timer/switch", Reply::dropped());

    EXPECT_EQ(runToEnd("WidgetStartIntent", {"taskId=3"}), intents::IntentResult{});
    // The drain gives up after three sends of the one operation; it neither drops it nor tries for
    // ever.
    EXPECT_EQ(requestLines(), (std::vector<std::string>(3, "POST /api/timer/switch")));
    // As many pauses as sends, 1.2 seconds in all, let through at once by runToEnd.
    EXPECT_EQ(sleeper.requested(), (std::vector<std::uint64_t>{PAUSE_NS, PAUSE_NS, PAUSE_NS}));
    const auto state = env.timerStore().load();
    ASSERT_TRUE(state && state->running);
    // Without an answer the local start time stands and the pending mark stays.
    EXPECT_EQ(*state->running, (RunningTimer{"3", SAMPLE_NOW, true}));
    ASSERT_EQ(state->queue.size(), 1u);
    ASSERT_TRUE(state->queue[0].asSwitchTo());
    EXPECT_EQ(state->queue[0].taskId(), "3");
    const WidgetSnapshot snapshot = env.snapshots().load();
    ASSERT_TRUE(snapshot.running);
    EXPECT_EQ(snapshot.running->pending, true);
    // The second reload and post come even though nothing was confirmed.
    EXPECT_EQ(posts->count(), 2u);
    EXPECT_EQ(center->reloads(), (std::vector<std::string>{"all", "all"}));
}

// A tap whose change cannot be stored is not reported as done: the intent
// fails with the store's reason, the widgets show nothing of it and nothing
// is sent.
TEST_F(IntentRuntimeTest, ATapThatCannotBeStoredFailsWithTheReasonAndShowsNothing) {
    signIn();
    env.snapshots().save(sampleSnapshot(false));
    // Has to come before the suite is swapped, since the swapped one refuses every write of the
    // timer state, this one included.
    saveState(std::nullopt);
    env.defaults = std::make_shared<FullDiskForTheTimer>(defaults);
    registry = intents::IntentRegistry();
    registerIntents(registry, env);
    for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"WidgetStartIntent", {"taskId=3"}}, {"StartTaskIntent", {"task=3"}}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf(name, arguments),
                  std::optional<std::string>("The change could not be saved (database or disk is full)."));
    }
    // The snapshot could have been written, as only the timer state is blocked. That it shows
    // nothing means the state is stored first and the widgets follow only on success.
    EXPECT_FALSE(env.snapshots().load().running);
    EXPECT_FALSE(env.timerStore().load()->running);
    // Looking up the task by id may ask for the list, so only the timer routes are ruled out.
    for (const auto& line : requestLines()) EXPECT_EQ(line.find("/api/timer"), std::string::npos) << line;
}

// A tap that was stored and sent succeeds whatever the write after the
// server's answer does. A removal that fails once is written again by the
// same drain, and the widget shows the server's timer. One that fails all the
// drain long leaves the switch queued, as after a crash: the next tap sends
// it once more, before its own stop.
TEST_F(IntentRuntimeTest, AStoredAndSentTapSucceedsWhenItsRemovalCannotBeWritten) {
    struct Case {
        // Removals to refuse: 1 lets the drain's next try succeed, 3 outlasts the drain.
        int failures;
        std::vector<std::string> nextTapSends;
    };
    signIn();
    const int64_t serverStart = SAMPLE_NOW - 5'000;
    server.on("POST", "/api/timer/switch", Reply::json(timerJSON("3", serverStart)));
    server.on("POST", "/api/timer/stop", Reply::json(R"({"ok":true})"));
    auto suite = std::make_shared<FailingRemovals>(defaults);
    env.defaults = suite;
    registry = intents::IntentRegistry();
    registerIntents(registry, env);
    for (const Case& c : {Case{1, {"POST /api/timer/stop"}}, Case{3, {"POST /api/timer/switch", "POST /api/timer/stop"}}}) {
        SCOPED_TRACE(c.failures);
        env.snapshots().save(sampleSnapshot(false));
        saveState(std::nullopt);
        // Set after the stores are prepared, so that no write of the setup can use up a refusal.
        suite->failures = c.failures;
        const std::size_t from = server.requestCount();
        EXPECT_EQ(runToEnd("WidgetStartIntent", {"taskId=3"}), intents::IntentResult{});
        // Even with three refused removals the switch goes out once: the drain repeats the write,
        // not the request.
        EXPECT_EQ(requestLines(from), std::vector<std::string>{"POST /api/timer/switch"});
        const WidgetSnapshot shown = env.snapshots().load();
        ASSERT_TRUE(shown.running);
        EXPECT_EQ(shown.running->taskId, "3");
        // With one refusal the server's start time and an empty queue are reached in the same run.
        // With three only the task id is certain above, and the operation is still queued.
        if (c.failures == 1) {
            EXPECT_EQ(shown.running->startTime, serverStart);
            EXPECT_EQ(shown.running->pending, false);
            EXPECT_TRUE(env.timerStore().load()->queue.empty());
        } else {
            EXPECT_EQ(env.timerStore().load()->queue.size(), 1u);
        }
        // The suite works again, so the next tap can clear what is left.
        suite->failures = 0;
        const std::size_t next = server.requestCount();
        EXPECT_EQ(runToEnd("StopTimerIntent"), (intents::IntentResult{std::nullopt, "Stopped."}));
        // The left-over switch is older than the stop and goes first. In the other order the
        // server would end up with the timer running.
        EXPECT_EQ(requestLines(next), c.nextTapSends);
        EXPECT_TRUE(env.timerStore().load()->queue.empty());
        EXPECT_FALSE(env.snapshots().load().running);
    }
}

// Text that is not UTF-8 never reaches the engine: the intent names its
// parameter and changes nothing.
TEST_F(IntentRuntimeTest, ATaskIdThatIsNotUtf8IsRefusedBeforeAnythingChanges) {
    signIn();
    saveState(std::nullopt);
    // The stored bytes are kept undecoded, so the later comparison notices any rewrite, even one
    // that decodes to the same state.
    const auto before = env.defaults->data(TIMER_ENGINE_STATE_KEY);
    // The byte 0xFF occurs nowhere in valid UTF-8, so this id cannot be read as text in another
    // way.
    EXPECT_EQ(failureOf("WidgetStartIntent", {"taskId=t\xff"}),
              std::optional<std::string>("The value of taskId is not valid UTF-8."));
    EXPECT_EQ(env.defaults->data(TIMER_ENGINE_STATE_KEY), before);
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace horavo
