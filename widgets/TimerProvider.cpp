/*
 * Builds what the two widgets draw from the shared stores. A timeline request runs as a background
 * task: refresh, read the clock, build one live entry, pick the reload date, then call back. For
 * the timer widget, current() first settles whether the snapshot or the engine's saved state tells
 * what runs. When the snapshot, the timer state or the team cannot be read, a signed-out entry
 * takes the place of the whole, so half-read data is not drawn.
 */
#include "widgets/TimerProvider.h"

#include "platform/runtime/BackgroundTask.h"
#include "widgets/WidgetRefresher.h"
#include "widgets/WidgetSamples.h"

namespace horavo {

using widgetkit::Timeline;
using widgetkit::TimelineContext;
using widgetkit::WidgetFamily;

namespace {

// Two absent timers count as the same; one absent and one running do not.
bool sameRunningTask(const std::optional<WidgetSnapshot::Running>& block, const std::optional<RunningTimer>& timer) {
    if (!block || !timer) return !block && !timer;
    return sameId(block->taskId, timer->taskId);
}

// What a widget draws from a store that could not be read: the signed-out
// snapshot, which says nothing of the user, marked as unreadable.
TimerEntry unreadableTimerEntry(Date now) {
    return TimerEntry{now, TimerWidgetData{WidgetSnapshot::signedOut(), TeamSnapshot::empty(), 0, 1, true}};
}

TeamEntry unreadableTeamEntry(Date now) { return TeamEntry{now, TeamSnapshot::empty(), false, true}; }

// The next timeline's date: soon, and backing off, while the store cannot be read.
widgetkit::ReloadPolicy reloadPolicy(const WidgetEnvironment& env, Date now, bool unreadable) {
    const Date next = WidgetRefresher::nextRefresh(env, now);
    return unreadable ? widgetkit::ReloadPolicy::retryingBy(next) : widgetkit::ReloadPolicy::after(next);
}

}  // namespace

WidgetSnapshot TimerProvider::current(const WidgetEnvironment& env, std::string* unreadable) {
    std::string failed;
    WidgetSnapshot snapshot = env.snapshots().load(&failed);
    // A signed-out snapshot ends here too, before the timer state is looked at, so a leftover
    // timer is not merged into it.
    if (!failed.empty() || !snapshot.signedIn) {
        if (unreadable && !failed.empty()) *unreadable = failed;
        return snapshot;
    }
    // A timer that could not be read is not one that does not run: the
    // snapshot's own block may have stopped elsewhere since.
    const auto state = env.timerStore().load(&failed);
    // `failed` is still empty before the state is loaded, so one check after both calls covers the
    // load and the account test. With no stored state the test is skipped and the snapshot stands.
    const bool shown = state && env.timerStateIsFor(*state, snapshot, &failed);
    if (!failed.empty()) {
        if (unreadable) *unreadable = failed;
        return WidgetSnapshot::signedOut();
    }
    // Another account's timer (left by an earlier sign-in) is not this one's.
    if (!shown) return snapshot;
    // With the snapshot at 2000 and the state at 1000, the same task keeps the snapshot, while
    // another task, or none, lets the state win. At equal times the state is applied.
    if (state->updatedAt < snapshot.updatedAt && sameRunningTask(snapshot.running, state->running)) return snapshot;
    // A timer stopped elsewhere stopped when its state last changed.
    const Date changed = Date::fromMs(std::min(state->updatedAt, env.now().ms()));
    // `changed` does not lie ahead of the clock: a state stamped 5000 and read at 4000 gives 4000.
    return snapshot.applying(state->running, changed, env.calendar());
}

TimerEntry TimerProvider::liveEntry(const WidgetEnvironment& env, Date now) {
    // The first read that fails makes the entry: the others are not tried.
    std::string unreadable;
    const WidgetSnapshot snapshot = current(env, &unreadable);
    if (!unreadable.empty()) return unreadableTimerEntry(now);
    TeamSnapshot team = env.teamFor(snapshot, &unreadable);
    if (!unreadable.empty()) return unreadableTimerEntry(now);
    const WidgetPageStore pages = env.pages();
    return TimerEntry{now, TimerWidgetData{snapshot, std::move(team), pages.raw(), pages.direction(), false}};
}

TimerEntry TimerProvider::placeholder(const TimelineContext&) const {
    const Date now = env_.now();
    const DayCalc calc = env_.calendar();
    return TimerEntry{now, TimerWidgetData{WidgetSamples::snapshot(true, now, calc), WidgetSamples::team(now, calc), 0, 1}};
}

void TimerProvider::getSnapshot(const TimelineContext& context, std::function<void(TimerEntry)> completion) const {
    completion(context.isPreview ? placeholder(context) : liveEntry(env_, env_.now()));
}

void TimerProvider::getTimeline(const TimelineContext& context,
                                std::function<void(Timeline<TimerEntry>)> completion) const {
    // Worked out before the task is spawned: `context` is a reference and may be gone when the
    // task runs.
    const bool team = context.family == WidgetFamily::large || context.family == WidgetFamily::extraLarge;
    // The task holds copies of the environment and the callback, not `this`, so the provider may
    // go first.
    BackgroundTask::spawn(env_.executor, [env = env_, team, completion = std::move(completion)]() -> boost::asio::awaitable<void> {
        co_await WidgetRefresher::refreshIfStale(env, team);
        // Read after the refresh, which may take a while, so the entry and its reload date count
        // from the same fresh moment.
        const Date now = env.now();
        TimerEntry entry = liveEntry(env, now);
        const bool unreadable = entry.data.storeUnreadable;
        Timeline<TimerEntry> timeline{{std::move(entry)}, reloadPolicy(env, now, unreadable)};
        completion(std::move(timeline));
    });
}

// Needs no timer state: the snapshot serves for the account and the signed-in flag, so current()
// is not used.
TeamEntry TeamProvider::liveEntry(const WidgetEnvironment& env, Date now) {
    std::string unreadable;
    const WidgetSnapshot snapshot = env.snapshots().load(&unreadable);
    if (!unreadable.empty()) return unreadableTeamEntry(now);
    TeamSnapshot team = env.teamFor(snapshot, &unreadable);
    if (!unreadable.empty()) return unreadableTeamEntry(now);
    return TeamEntry{now, std::move(team), snapshot.signedIn, false};
}

TeamEntry TeamProvider::placeholder(const TimelineContext&) const {
    const Date now = env_.now();
    return TeamEntry{now, WidgetSamples::team(now, env_.calendar()), true};
}

void TeamProvider::getSnapshot(const TimelineContext& context, std::function<void(TeamEntry)> completion) const {
    completion(context.isPreview ? placeholder(context) : liveEntry(env_, env_.now()));
}

void TeamProvider::getTimeline(const TimelineContext&, std::function<void(Timeline<TeamEntry>)> completion) const {
    BackgroundTask::spawn(env_.executor, [env = env_, completion = std::move(completion)]() -> boost::asio::awaitable<void> {
        // The family does not matter here: the flag is true at every size.
        co_await WidgetRefresher::refreshIfStale(env, true);
        const Date now = env.now();
        TeamEntry entry = liveEntry(env, now);
        const bool unreadable = entry.storeUnreadable;
        Timeline<TeamEntry> timeline{{std::move(entry)}, reloadPolicy(env, now, unreadable)};
        completion(std::move(timeline));
    });
}

}  // namespace horavo
