/*
 * Turns named arguments into typed intents and runs each one on its own copy of the widget
 * environment. Intents that change the timer go through IntentRuntime in a fixed order: begin
 * binds an engine and holds the account switch, saving awaits the stored change, finish updates
 * the snapshots and drains the queue. Paging builds no engine, and the current-timer query only
 * reads the stores. registerIntents joins each descriptor to a factory that builds the intent from
 * its arguments; the same argument names are written back by arguments().
 */
#include "widgets/Intents.h"

#include <algorithm>

#include "kit/model/Fmt.h"
#include "kit/model/Saturating.h"
#include "widgets/IntentRuntime.h"
#include "widgets/WidgetBundle.h"

namespace horavo {

using boost::asio::awaitable;
using intents::IntentDescriptor;
using intents::IntentParameter;
using intents::IntentResult;
using intents::ParameterKind;
using intents::ResultKind;

namespace {

constexpr const char* NOTHING_RUNS = "No timer is running.";

// Fills only the fields the intents have in common. One that also needs parameterSummary or
// setValue adds it inside the lambda that initialises its static descriptor, since the descriptor
// is const afterwards.
IntentDescriptor described(std::string_view typeName, std::string title, std::vector<IntentParameter> parameters,
                           bool discoverable, ResultKind result) {
    IntentDescriptor descriptor;
    descriptor.typeName = std::string(typeName);
    descriptor.title = std::move(title);
    descriptor.parameters = std::move(parameters);
    descriptor.discoverable = discoverable;
    descriptor.resultKind = result;
    return descriptor;
}

// Leaves the value unset, unlike CurrentTimerIntent, which gives an empty string as its value when
// nothing runs.
IntentResult dialog(std::string text) { return IntentResult{std::nullopt, std::move(text)}; }

// The stored widget snapshot; one that cannot be read fails the intent with
// the store's reason, since the signed-out snapshot would say nothing true.
WidgetSnapshot readSnapshot(const WidgetEnvironment& env) {
    std::string unreadable;
    WidgetSnapshot snapshot = env.snapshots().load(&unreadable);
    if (!unreadable.empty()) throw intents::IntentError(storeUnreadableMessage(unreadable));
    return snapshot;
}

// begin gets a copy of env because finish still needs it. If begin or saving throws, finish is not
// reached: the snapshots stay as they were, and the run's section is let go as the frame unwinds.
awaitable<void> stopTimer(WidgetEnvironment env) {
    IntentRuntime::Run run = co_await IntentRuntime::begin(env);
    co_await IntentRuntime::saving(run.engine->stop());
    co_await IntentRuntime::finish(std::move(env), std::move(run));
}

// The task id is taken by value so that it lives in this frame while begin waits for a switch of
// accounts or an earlier tap.
awaitable<void> startTask(WidgetEnvironment env, std::string taskId) {
    IntentRuntime::Run run = co_await IntentRuntime::begin(env);
    co_await IntentRuntime::saving(run.engine->start(std::move(taskId)));
    co_await IntentRuntime::finish(std::move(env), std::move(run));
}

// The intent lives in the frame, so its perform may read it after waiting.
template <class Intent>
awaitable<IntentResult> performValue(Intent intent, WidgetEnvironment env) {
    co_return co_await intent.perform(std::move(env));
}

template <class Intent>
void add(intents::IntentRegistry& registry, const WidgetEnvironment& env,
         Intent (*make)(const intents::IntentArguments&)) {
    // The handler owns copies of env and make. make runs while the handler is being called, before
    // any coroutine starts, so the arguments need not outlive that call and an error in converting
    // them is thrown from it directly.
    registry.add(Intent::descriptor(), [env, make](const intents::IntentArguments& arguments) {
        return performValue(make(arguments), env);
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// StartTaskIntent

const IntentDescriptor& StartTaskIntent::descriptor() {
    static const IntentDescriptor descriptor = [] {
        IntentDescriptor d = described(typeName, "Start Task",
                                       {{"task", "Task", ParameterKind::entity, std::string(TaskEntity::typeName)}},
                                       true, ResultKind::dialog);
        d.parameterSummary = "Start ${task}";
        return d;
    }();
    return descriptor;
}

// The part before the equals sign must stay the name that registerIntents reads: id "a1" gives
// "task=a1", read back with entity("task").
std::vector<std::string> StartTaskIntent::arguments() const { return {"task=" + task.id}; }

awaitable<IntentResult> StartTaskIntent::perform(WidgetEnvironment env) const {
    // A copy in this frame keeps the name for the dialog across all the waiting below.
    const TaskEntity chosen = task;
    // Coming back from here means the start is stored, not that the server has it: finish leaves
    // what it could not send in the queue.
    co_await startTask(std::move(env), chosen.id);
    co_return dialog("Started " + chosen.name + ".");
}

// ---------------------------------------------------------------------------
// StopTimerIntent

const IntentDescriptor& StopTimerIntent::descriptor() {
    static const IntentDescriptor descriptor = described(typeName, "Stop Timer", {}, true, ResultKind::dialog);
    return descriptor;
}

// Spells out the steps of stopTimer because the dialog depends on the state between binding and
// stopping.
awaitable<IntentResult> StopTimerIntent::perform(WidgetEnvironment env) const {
    IntentRuntime::Run run = co_await IntentRuntime::begin(env);
    // Read from the bound engine: a saved timer of another user was dropped
    // by binding, so nothing of it is stopped.
    const bool wasRunning = (co_await run.engine->state()).running.has_value();
    // Done even when nothing was running, so finish still brings the snapshots in line with the
    // engine and drains operations queued earlier.
    co_await IntentRuntime::saving(run.engine->stop());
    co_await IntentRuntime::finish(std::move(env), std::move(run));
    co_return dialog(wasRunning ? "Stopped." : NOTHING_RUNS);
}

// ---------------------------------------------------------------------------
// CurrentTimerIntent

const IntentDescriptor& CurrentTimerIntent::descriptor() {
    static const IntentDescriptor descriptor =
        described(typeName, "Current Timer", {}, true, ResultKind::valueAndDialog);
    return descriptor;
}

// Holds no switch and sends nothing. The result's value is the task's name alone; the dialog puts
// it in a sentence.
awaitable<IntentResult> CurrentTimerIntent::perform(WidgetEnvironment env) const {
    // Nothing read is not "nothing runs": neither the snapshot, nor the
    // timer, nor the session that tells whose timer it is.
    const WidgetSnapshot snapshot = readSnapshot(env);
    std::string unreadable;
    const auto state = env.timerStore().load(&unreadable);
    // A saved timer of the session's account is the user's whatever the
    // snapshot holds (a new store has the signed-out one until the next
    // sign-in); one of another account is not. With no session stored, the
    // snapshot's user stands in.
    const bool ours = state && state->running && sameUser(state->userId, env.shownUser(snapshot, &unreadable));
    // One check serves both reads. shownUser is asked only when a running timer is saved, so
    // without one an unreadable session is not an error and a reason given by the timer store is
    // still here.
    if (!unreadable.empty()) throw intents::IntentError(storeUnreadableMessage(unreadable));
    // An empty string rather than no value, because the descriptor promises a value as well as a
    // dialog.
    if (!ours) co_return IntentResult{std::string(), NOTHING_RUNS};
    // Both optionals are known to be filled here, since ours is true only then.
    const RunningTimer& running = *state->running;

    // Stays as it is when neither the task list nor the running block can name the task.
    std::string name = "a task";
    const auto item = std::find_if(snapshot.tasks.begin(), snapshot.tasks.end(), [&](const auto& task) {
        return sameId(task.id, running.taskId);
    });
    if (!sameUser(snapshot.userId, state->userId)) {
        // Another account's snapshot (or the signed-out one) names none of this one's tasks.
    } else if (item != snapshot.tasks.end()) {
        name = item->name;
    } else if (snapshot.running && sameId(snapshot.running->taskId, running.taskId)) {
        // Only a block of the same task: another task's name would be wrong.
        name = snapshot.running->taskName;
    }
    // Start 1,000 and now 61,000 give 60,000 ms. A start 5,000 ms ahead of this clock would give
    // -5,000 and counts as 0; the saturating subtraction keeps an extreme stored start from
    // overflowing.
    const int64_t elapsed = std::max<int64_t>(0, saturatingSub(env.now().ms(), running.startTime));
    co_return IntentResult{name, "You're tracking " + name + " \u2014 " + Fmt::durationWords(elapsed, false) +
                                     " so far."};
}

// ---------------------------------------------------------------------------
// The widgets' intents

const IntentDescriptor& WidgetStartIntent::descriptor() {
    static const IntentDescriptor descriptor = described(
        typeName, "Start Horavo Task", {{"taskId", "Task ID", ParameterKind::text, ""}}, false, ResultKind::empty);
    return descriptor;
}

std::vector<std::string> WidgetStartIntent::arguments() const { return {"taskId=" + taskId}; }

awaitable<IntentResult> WidgetStartIntent::perform(WidgetEnvironment env) const {
    // Despite the intent's name, this stops the timer when taskId is already the running task.
    co_await IntentRuntime::toggle(std::move(env), taskId);
    co_return IntentResult{};
}

const IntentDescriptor& WidgetStopIntent::descriptor() {
    static const IntentDescriptor descriptor = described(typeName, "Stop Horavo Timer", {}, false, ResultKind::empty);
    return descriptor;
}

awaitable<IntentResult> WidgetStopIntent::perform(WidgetEnvironment env) const {
    // With no dialog to word, nothing needs to know whether a timer was running, so the shared
    // helper is enough.
    co_await stopTimer(std::move(env));
    co_return IntentResult{};
}

const IntentDescriptor& WidgetPageIntent::descriptor() {
    static const IntentDescriptor descriptor = described(
        typeName, "Page Horavo Tasks", {{"delta", "Direction", ParameterKind::integer, ""}}, false, ResultKind::empty);
    return descriptor;
}

// The sign is kept: a delta of -1 gives "delta=-1".
std::vector<std::string> WidgetPageIntent::arguments() const { return {"delta=" + std::to_string(delta)}; }

awaitable<IntentResult> WidgetPageIntent::perform(WidgetEnvironment env) const {
    co_await IntentRuntime::page(std::move(env), delta);
    co_return IntentResult{};
}

const IntentDescriptor& ToggleTimerIntent::descriptor() {
    static const IntentDescriptor descriptor = [] {
        IntentDescriptor d = described(typeName, "Toggle Horavo Timer",
                                       {{"value", "Running", ParameterKind::boolean, ""}}, false, ResultKind::empty);
        d.setValue = true;
        return d;
    }();
    return descriptor;
}

std::vector<std::string> ToggleTimerIntent::arguments() const {
    return {std::string("value=") + (value ? "true" : "false")};
}

// The value is the state wanted, not a request to flip: false stops whatever runs, true starts the
// last task, so repeating the same value asks for the same state again.
awaitable<IntentResult> ToggleTimerIntent::perform(WidgetEnvironment env) const {
    if (!value) {
        co_await stopTimer(std::move(env));
        co_return IntentResult{};
    }
    // An unreadable snapshot throws here, before an engine is built or the timer is touched.
    const auto first = readSnapshot(env).lastTask();
    // With no last task there is nothing to start; the intent ends quietly, without asking for a
    // session.
    if (!first) co_return IntentResult{};
    co_await startTask(std::move(env), first->id);
    co_return IntentResult{};
}

// ---------------------------------------------------------------------------

std::vector<IntentDescriptor> intentDescriptors() {
    // Lists the same intents as registerIntents, by hand: a new intent has to be added in both
    // places.
    return {StartTaskIntent::descriptor(),   StopTimerIntent::descriptor(),  CurrentTimerIntent::descriptor(),
            WidgetStartIntent::descriptor(), WidgetStopIntent::descriptor(), WidgetPageIntent::descriptor(),
            ToggleTimerIntent::descriptor()};
}

// StartTaskIntent's parameter refers to the entity type by the name registered first here. The
// factories are passed as plain function pointers, so they can capture nothing; what a run needs
// comes from its arguments and from the env that add copies into each handler.
void registerIntents(intents::IntentRegistry& registry, const WidgetEnvironment& env) {
    registry.addEntityType(std::string(TaskEntity::typeName), taskEntityType(env));
    add<StartTaskIntent>(registry, env, [](const intents::IntentArguments& a) {
        return StartTaskIntent{TaskEntity::from(a.entity("task"))};
    });
    add<StopTimerIntent>(registry, env, [](const intents::IntentArguments&) { return StopTimerIntent{}; });
    add<CurrentTimerIntent>(registry, env, [](const intents::IntentArguments&) { return CurrentTimerIntent{}; });
    add<WidgetStartIntent>(registry, env,
                           [](const intents::IntentArguments& a) { return WidgetStartIntent(a.text("taskId")); });
    add<WidgetStopIntent>(registry, env, [](const intents::IntentArguments&) { return WidgetStopIntent{}; });
    add<WidgetPageIntent>(registry, env,
                          [](const intents::IntentArguments& a) { return WidgetPageIntent(a.integer("delta")); });
    add<ToggleTimerIntent>(registry, env,
                           [](const intents::IntentArguments& a) { return ToggleTimerIntent{a.boolean("value")}; });
}

}  // namespace horavo
