/*
 * Exercises the intents and the task query from their text arguments down to what they leave
 * behind: the result, the saved state, the HTTP requests, and the widget reloads and posts. Each
 * test prepares the stores, and where needed a session and scripted server replies, then runs an
 * intent by name or calls the query through ask(). Several tests assert that counters stay at
 * zero, so an intent that makes an extra request or reload fails here even when its result is
 * right. The clock stands where a test puts it, which makes durations and day totals exact.
 */
#include "widgets/Intents.h"

#include "kit/model/HoravoJSON.h"
#include "kit/stats/Analytics.h"
#include "platform/text/CurrentLocale.h"
#include "tests/widgets/IntentFixture.h"
#include "widgets/TaskEntity.h"
#include "widgets/WidgetRefresher.h"

namespace horavo {
namespace {

using intents::IntentDescriptor;
using intents::IntentResult;
using intents::ParameterKind;
using intents::ResultKind;
using test::Reply;
using test::SAMPLE_NOW;

// Adds a direct way to call the task query; running intents, signing in and saving engine state
// come from the base fixture.
class IntentsTest : public test::IntentFixture {
protected:
    // An empty provider replaces whatever a test installed, so that a fixed locale, such as the
    // en_US of the query test, does not carry over into later tests in the same process.
    void TearDown() override { text::setLocaleProvider({}); }

    std::vector<intents::EntityRef> ask(std::function<boost::asio::awaitable<std::vector<intents::EntityRef>>(
                                            intents::EntityQuery&)> request) {
        // The type is looked up by name, so the registration is tested along with the query.
        // TaskEntity must be registered before this is called: a function that returns a value
        // cannot use the ASSERT_ macros, and the query is used right after the check.
        const intents::EntityType* type = registry.entityType("TaskEntity");
        EXPECT_NE(type, nullptr);
        // Calling the request only creates the coroutine; its body runs once run() drives it, and
        // run() hands back the list.
        return run(request(*type->query));
    }
    static std::vector<std::string> titles(const std::vector<intents::EntityRef>& entities) {
        std::vector<std::string> out;
        for (const auto& entity : entities) out.push_back(entity.title);
        return out;
    }
};

TEST_F(IntentsTest, DescriptorsAreTheTable) {
    // The vectors are compared whole, so the order of the rows counts as well as their fields. An
    // intent that is added, removed or moved needs the same change here.
    const std::vector<IntentDescriptor> expected = {
        {"StartTaskIntent", "Start Task", {{"task", "Task", ParameterKind::entity, "TaskEntity"}}, true,
         "Start ${task}", ResultKind::dialog, false},
        {"StopTimerIntent", "Stop Timer", {}, true, std::nullopt, ResultKind::dialog, false},
        {"CurrentTimerIntent", "Current Timer", {}, true, std::nullopt, ResultKind::valueAndDialog, false},
        {"WidgetStartIntent", "Start Horavo Task", {{"taskId", "Task ID", ParameterKind::text, ""}}, false,
         std::nullopt, ResultKind::empty, false},
        {"WidgetStopIntent", "Stop Horavo Timer", {}, false, std::nullopt, ResultKind::empty, false},
        {"WidgetPageIntent", "Page Horavo Tasks", {{"delta", "Direction", ParameterKind::integer, ""}}, false,
         std::nullopt, ResultKind::empty, false},
        {"ToggleTimerIntent", "Toggle Horavo Timer", {{"value", "Running", ParameterKind::boolean, ""}}, false,
         std::nullopt, ResultKind::empty, true},
    };
    // The registry, filled by registration, and the free function have to agree on one table.
    EXPECT_EQ(registry.descriptors(), expected);
    EXPECT_EQ(intentDescriptors(), expected);
    // This flag belongs to the type and not to a row, so one check covers all descriptors.
    EXPECT_FALSE(IntentDescriptor::openAppWhenRun);
    const intents::EntityType* type = registry.entityType("TaskEntity");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->displayName, "Task");

    // The values a button carries, as runIntent takes them.
    EXPECT_EQ(WidgetStartIntent("t 1=2").arguments(), (std::vector<std::string>{"taskId=t 1=2"}));
    // Arguments take the form name=value with the value as plain text. A minus sign is kept, and
    // an intent without parameters gives an empty list.
    EXPECT_EQ(WidgetPageIntent(-1).arguments(), (std::vector<std::string>{"delta=-1"}));
    EXPECT_EQ(WidgetStopIntent{}.arguments(), std::vector<std::string>{});
    EXPECT_EQ(ToggleTimerIntent{true}.arguments(), (std::vector<std::string>{"value=true"}));
    // An entity travels as its id alone: task 7 titled Standup becomes task=7, and the title is
    // not carried.
    EXPECT_EQ((StartTaskIntent{TaskEntity{"7", "Standup"}}.arguments()), (std::vector<std::string>{"task=7"}));
}

TEST_F(IntentsTest, CurrentTimerNamesTheTaskAndNeedsNoSession) {
    // Here running goes into the engine's saved state and block into the widget snapshot. An empty
    // expected dialog is a marker: only the opening words are checked for that row.
    struct Case {
        const char* name;
        std::optional<RunningTimer> running;
        std::optional<WidgetSnapshot::Running> block;
        IntentResult expected;
    };
    // 6,180,000 ms is 103 minutes, which the dialogs below spell as 1h 43m.
    const int64_t since = SAMPLE_NOW - 6'180'000;
    // The rows walk through the order in which a name is found: the snapshot's item with the
    // timer's task id, then the snapshot's running block if it is for the same task, then the
    // words "a task". The first row fills both sources with different names, so Code review has to
    // win over Old name. Task 77 has no item, so its rows depend on the block.
    const std::vector<Case> cases = {
        {"the name of the task's item", RunningTimer{"1", since, false},
         WidgetSnapshot::Running{"1", "Old name", "#000000", since, std::nullopt},
         {"Code review", "You're tracking Code review \u2014 1h 43m so far."}},
        {"no item: the block of the same task", RunningTimer{"77", since, true},
         WidgetSnapshot::Running{"77", "Side quest", "#000000", since, true},
         {"Side quest", "You're tracking Side quest \u2014 1h 43m so far."}},
        {"a block of another task is not used", RunningTimer{"77", since, false},
         WidgetSnapshot::Running{"1", "Code review", "#000000", since, std::nullopt},
         {"a task", "You're tracking a task \u2014 1h 43m so far."}},
        {"neither", RunningTimer{"77", since, false}, std::nullopt,
         {"a task", "You're tracking a task \u2014 1h 43m so far."}},
        {"a start in the future", RunningTimer{"1", SAMPLE_NOW + 90'000, false}, std::nullopt,
         {"Code review", "You're tracking Code review \u2014 0s so far."}},
        {"a start at the 64-bit limit saturates", RunningTimer{"1", INT64_MIN, false}, std::nullopt,
         {"Code review", ""}},
        {"no running timer", std::nullopt, std::nullopt, {"", "No timer is running."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WidgetSnapshot snapshot = sampleSnapshot(false);
        snapshot.running = c.block;
        // Both stores are rewritten on each pass, so that no case sees the timer or the block of
        // the one before.
        env.snapshots().save(snapshot);
        saveState(c.running);
        const IntentResult result = runToEnd("CurrentTimerIntent");
        EXPECT_EQ(result.value, c.expected.value);
        // This is the row that starts at INT64_MIN. Now minus that start does not fit in 64 bits,
        // so the elapsed time is capped, and the test fixes the sentence's beginning but not the
        // wording of the capped duration.
        if (c.expected.dialog->empty()) {
            EXPECT_TRUE(result.dialog && result.dialog->starts_with("You're tracking Code review \u2014 "));
        } else {
            EXPECT_EQ(result.dialog, c.expected.dialog);
        }
    }
    // The last row saved a state that holds no timer; here there is no state at all, and the
    // answer must be the same.
    defaults->remove(TIMER_ENGINE_STATE_KEY);
    EXPECT_EQ(runToEnd("CurrentTimerIntent"), (IntentResult{"", "No timer is running."}));
    // These counters cover all the runs above, so asking for the timer must have no side effects
    // in any of the cases.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(posts->count(), 0u);
    EXPECT_TRUE(center->reloads().empty());
}

TEST_F(IntentsTest, PagingAndAnIdleToggleNeedNoSession) {
    // Signed out, with another user's saved state: building an engine would rebind it.
    saveState(RunningTimer{"1", SAMPLE_NOW - 600'000, false}, "someone-else");
    // Read back through the store, so that the comparison at the end is between two loads of the
    // same key.
    const auto storedState = env.timerStore().load();

    EXPECT_EQ(runToEnd("WidgetPageIntent", {"delta=-1"}), IntentResult{});
    // The raw page is a running sum that may go below zero, and the direction is the sign of the
    // last move.
    EXPECT_EQ(env.pages().raw(), -1);
    EXPECT_EQ(env.pages().direction(), -1);
    EXPECT_EQ(center->reloads(), (std::vector<std::string>{"HoravoTimer"}));
    EXPECT_EQ(posts->count(), 0u);
    // A tap on a widget drawn from a signed-in snapshot, with no session
    // stored: the widgets show that snapshot, and the tap pages it.
    WidgetEnvironment tapEnv = env;
    tapEnv.tapped = TappedAccount{StoredSession{server.baseURL(), {}, "me", {}}};
    // Starting from an empty registry makes the next run use the intents registered with tapEnv,
    // the environment that carries the tapped account.
    registry = intents::IntentRegistry();
    registerIntents(registry, tapEnv);
    EXPECT_EQ(runToEnd("WidgetPageIntent", {"delta=1"}), IntentResult{});
    // The tap moves the page that the first run left at -1, and -1 + 1 gives 0.
    EXPECT_EQ(env.pages().raw(), 0);
    EXPECT_EQ(center->reloads().size(), 2u);

    // No task rows: setting the timer running does nothing at all.
    env.snapshots().save(WidgetSnapshot::signedOut());
    EXPECT_EQ(runToEnd("ToggleTimerIntent", {"value=true"}), IntentResult{});
    EXPECT_EQ(center->reloads().size(), 2u);
    EXPECT_EQ(posts->count(), 0u);
    EXPECT_EQ(env.timerStore().load(), storedState);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(IntentsTest, ToggleStartsTheFirstRowOrStops) {
    signIn();
    server.on("POST", "/api/timer/switch", Reply::json(timerJSON("1", SAMPLE_NOW)));
    server.on("POST", "/api/timer/stop", Reply::json(R"({"ok":true})"));
    env.snapshots().save(sampleSnapshot(false));
    // The engine starts out idle, so value=true has a timer to start.
    saveState(std::nullopt);
    EXPECT_EQ(runToEnd("ToggleTimerIntent", {"value=true"}), IntentResult{});
    // Task 1 is the snapshot's first row, and the start time matches the one in the server's
    // reply.
    EXPECT_EQ(env.timerStore().load()->running, (RunningTimer{"1", SAMPLE_NOW, false}));
    EXPECT_EQ(runToEnd("ToggleTimerIntent", {"value=false"}), IntentResult{});
    EXPECT_FALSE(env.timerStore().load()->running);
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"POST /api/timer/switch", "POST /api/timer/stop"}));
    // The count covers both runs, the start and the stop together.
    EXPECT_EQ(posts->count(), 4u);
}

TEST_F(IntentsTest, TheQueryAsksTheServerAndFallsBackToTheSnapshot) {
    text::setLocaleProvider([] { return std::string("en_US"); });
    signIn();
    // Display order with the stored running task "c": running first, then the
    // task without entries, then the latest entry first; hidden ones dropped.
    const std::string tasks = R"([
      {"id":"a","name":"Archive","events":[{"id":"e1","from":1797300000000,"to":1797300600000,"name":"","taskId":"a"}]},
      {"id":"b","name":"Code review","events":[]},
      {"id":"h","name":"Hidden","hidden":true,"events":[]},
      {"id":"c","name":"Client call","events":[{"id":"e2","from":1797000000000,"to":1797000600000,"name":"","taskId":"c"}]},
      {"id":"d","name":"Docs","events":[{"id":"e3","from":1797400000000,"to":1797400600000,"name":"","taskId":"d"}]}])";
    server.on("GET", "/api/tasks", Reply::json(tasks));
    WidgetSnapshot snapshot = sampleSnapshot(false);
    // Task c has the oldest entry of all, so only the rule that puts the running task first can
    // bring it to the top. No engine state is saved in this test; the running task comes from the
    // snapshot.
    snapshot.running = WidgetSnapshot::Running{"c", "Client call", "#000000", SAMPLE_NOW, std::nullopt};
    env.snapshots().save(snapshot);

    const auto all = ask([](auto& query) { return query.suggestedEntities(); });
    EXPECT_EQ(titles(all), (std::vector<std::string>{"Client call", "Code review", "Docs", "Archive"}));
    // The literal list above fixes the result; this second list ties it to Analytics::sortTasks
    // over the same JSON, so the query's order cannot drift away from that function.
    const auto decoded = HoravoJSON::decoder().decode<std::vector<HoravoTask>>(tasks);
    std::vector<std::string> sorted;
    for (const auto& task : Analytics::sortTasks(decoded, "c")) sorted.push_back(task.name);
    EXPECT_EQ(titles(all), sorted);
    const auto got = server.requests().back();
    EXPECT_EQ(got.header("Authorization"), std::optional<std::string>("Bearer tok"));

    // The result follows the order of the ids asked for, not the display order, in which Code
    // review precedes Docs. An unknown id is dropped without failing the others.
    EXPECT_EQ(ask([](auto& query) { return query.entities({"d", "nope", "b"}); }),
              (std::vector<intents::EntityRef>{{"d", "Docs"}, {"b", "Code review"}}));
    EXPECT_EQ(titles(ask([](auto& query) { return query.entitiesMatching("REV"); })),
              (std::vector<std::string>{"Code review"}));
    // Matching ignores case and looks anywhere in the title. Docs has no e and drops out; Hidden
    // has one but stays out because the task is hidden.
    EXPECT_EQ(titles(ask([](auto& query) { return query.entitiesMatching("E"); })),
              (std::vector<std::string>{"Client call", "Code review", "Archive"}));

    // A failing server, and no session at all: the snapshot's rows in order.
    std::vector<std::string> rows;
    for (const auto& item : snapshot.tasks) rows.push_back(item.name);
    // From here the same route fails. The names expected next are the snapshot's, so the list
    // fetched earlier must not be reused.
    server.on("GET", "/api/tasks", Reply::json(R"({"error":"boom"})", 500));
    EXPECT_EQ(titles(ask([](auto& query) { return query.suggestedEntities(); })), rows);
    EXPECT_EQ(ask([](auto& query) { return query.entities({"1", "nope"}); }),
              (std::vector<intents::EntityRef>{{"1", "Code review"}}));
    credentials->clear();
    // Taken after the session is gone, so that equality at the end shows the query went to the
    // snapshot without trying the server.
    const std::size_t requests = server.requestCount();
    EXPECT_EQ(titles(ask([](auto& query) { return query.suggestedEntities(); })), rows);
    EXPECT_EQ(titles(ask([](auto& query) { return query.entitiesMatching("REV"); })),
              (std::vector<std::string>{"Code review"}));
    EXPECT_EQ(server.requestCount(), requests);
}

TEST_F(IntentsTest, TheQueryFindsATaskByAnIdSpelledEitherWay) {
    WidgetSnapshot snapshot = sampleSnapshot(false);
    // The stored id has é as one code point, while the query uses e followed by a combining
    // accent. The bytes differ but the text is equivalent, and the entity that comes back keeps
    // the stored spelling.
    snapshot.tasks[0].id = "caf\u00e9";
    env.snapshots().save(snapshot);
    EXPECT_EQ(ask([](auto& query) { return query.entities({"cafe\u0301"}); }),
              (std::vector<intents::EntityRef>{{"caf\u00e9", snapshot.tasks[0].name}}));
}

TEST_F(IntentsTest, AStopKeepsTheFinishedStretchInTodaysTotalUntilTheServersFigureComes) {
    signIn();
    const int64_t ten = SAMPLE_NOW - 4 * HOUR_MS;  // 10:00 in Prague
    const int64_t tenForty = ten + 40 * MINUTE_MS;
    // The clock is set before the samples are made, so that the snapshot, the team and the timer
    // all start from 10:00.
    clock.set(ten);
    env.snapshots().save(WidgetSamples::snapshot(false, Date::fromMs(ten), calc()));
    env.teams().save(WidgetSamples::team(Date::fromMs(ten), calc()));
    // What the server knows afterwards: 39 minutes of task 3 from 10:00 and
    // an hour of task 1 earlier today.
    auto event = [](const char* id, const char* task, int64_t from, int64_t to) {
        return std::string(R"({"id":")") + id + R"(","from":)" + std::to_string(from) + R"(,"to":)" +
               std::to_string(to) + R"(,"name":"","taskId":")" + task + R"("})";
    };
    // The server's 39 minutes differ on purpose from the 40 counted locally, so the checks below
    // can tell which figure is showing.
    server.on("GET", "/api/tasks",
              Reply::json(R"([{"id":"3","name":"Online course","events":[)" +
                          event("e1", "3", ten, ten + 39 * MINUTE_MS) +
                          R"(]},{"id":"1","name":"Code review","events":[)" +
                          event("e2", "1", ten - 2 * HOUR_MS, ten - HOUR_MS) + "]}]"));
    server.on("POST", "/api/timer/switch", Reply::json(timerJSON("3", ten)));
    server.on("POST", "/api/timer/stop", Reply::json(R"({"ok":true})"));

    runToEnd("StartTaskIntent", {"task=3"});
    const WidgetSnapshot started = env.snapshots().load();
    ASSERT_TRUE(started.running);
    // Loads the team again on each call, so it shows the row as it is stored at that moment. The
    // team must contain the user me, because the search result is dereferenced directly.
    auto me = [&] {
        const TeamSnapshot team = env.teams().load();
        return *std::find_if(team.members.begin(), team.members.end(), [](const auto& m) { return m.userId == "me"; });
    };
    // Read after the start but before the clock moves, so no running time is in it yet.
    const int64_t teamBefore = me().todayMs;
    ASSERT_TRUE(me().live());

    clock.set(tenForty);
    // While the timer runs, the total is the stored figure plus the time since the start: 40
    // minutes, or 2,400,000 ms.
    const int64_t shown = started.todayTotal(Date::fromMs(tenForty), calc());
    EXPECT_EQ(shown, started.todayTotalMs + 40 * MINUTE_MS);
    runToEnd("StopTimerIntent");
    const WidgetSnapshot stopped = env.snapshots().load();
    EXPECT_FALSE(stopped.running);
    // At once: the 40 minutes stay in today's total, and in the user's team row.
    EXPECT_EQ(stopped.todayTotal(Date::fromMs(tenForty), calc()), shown);
    EXPECT_EQ(stopped.todayKey, started.todayKey);
    EXPECT_FALSE(me().live());
    EXPECT_EQ(me().todayMs, teamBefore + 40 * MINUTE_MS);

    // The next refresh replaces the total with the server's figure.
    run(WidgetRefresher::refreshIfStale(env, false));
    // One hour of task 1 plus 39 minutes of task 3 is 99 minutes, or 5,940,000 ms; nothing of the
    // sample total remains. The clock has not moved since the stop, so the refresh has to treat
    // the snapshot just written by the stop as stale.
    EXPECT_EQ(env.snapshots().load().todayTotal(Date::fromMs(tenForty), calc()), HOUR_MS + 39 * MINUTE_MS);
}

TEST_F(IntentsTest, RunIntentRefusesBadArgumentsBeforePerform) {
    signIn();
    env.snapshots().save(sampleSnapshot(false));
    server.on("GET", "/api/tasks", Reply::json(R"([{"id":"1","name":"Code review","events":[]}])"));
    // One row for each cause: a missing argument, an unknown entity, a fraction, an integer of 20
    // digits that exceeds 64 bits, a word that is not a boolean, an argument the intent does not
    // declare, and an unknown intent.
    const std::vector<std::pair<std::string, std::vector<std::string>>> refused = {
        {"StartTaskIntent", {}},
        {"StartTaskIntent", {"task=nope"}},
        {"WidgetPageIntent", {"delta=1.5"}},
        {"WidgetPageIntent", {"delta=99999999999999999999"}},
        {"ToggleTimerIntent", {"value=yes"}},
        {"WidgetStartIntent", {"taskId=1", "extra=2"}},
        {"NoSuchIntent", {}},
    };
    for (const auto& [name, arguments] : refused) {
        SCOPED_TRACE(name + (arguments.empty() ? "" : " " + arguments[0]));
        EXPECT_TRUE(failureOf(name, arguments).has_value());
    }
    // Nothing performed: no page moved, no timer request, no reload or post.
    EXPECT_EQ(defaults->integer(WIDGET_PAGE_KEY), std::nullopt);
    // Reading the task list is allowed, because task=nope is well formed and can be refused only
    // once the id has been looked up.
    for (const auto& line : requestLines()) EXPECT_EQ(line, "GET /api/tasks");
    EXPECT_TRUE(center->reloads().empty());
    EXPECT_EQ(posts->count(), 0u);
}

}  // namespace
}  // namespace horavo
