#include "widgets/TimerProvider.h"

#include "platform/runtime/BackgroundTask.h"
#include "widgets/WidgetRefresher.h"
#include "widgets/WidgetSamples.h"

namespace horavo {

using widgetkit::Timeline;
using widgetkit::TimelineContext;
using widgetkit::WidgetFamily;

namespace {

bool sameRunningTask(const std::optional<WidgetSnapshot::Running>& block, const std::optional<RunningTimer>& timer) {
    if (!block || !timer) return !block && !timer;
    return sameId(block->taskId, timer->taskId);
}

}  // namespace

WidgetSnapshot TimerProvider::current(const WidgetEnvironment& env, std::string* unreadable) {
    WidgetSnapshot snapshot = env.snapshots().load(unreadable);
    if (!snapshot.signedIn) return snapshot;
    const auto state = env.timerStore().load();
    if (!state) return snapshot;
    // Another account's timer (left by an earlier sign-in) is not this one's.
    if (!env.timerStateIsFor(*state, snapshot)) return snapshot;
    if (state->updatedAt < snapshot.updatedAt && sameRunningTask(snapshot.running, state->running)) return snapshot;
    // A timer stopped elsewhere stopped when its state last changed.
    const Date changed = Date::fromMs(std::min(state->updatedAt, env.now().ms()));
    return snapshot.applying(state->running, changed, env.calendar());
}

TimerEntry TimerProvider::liveEntry(const WidgetEnvironment& env, Date now) {
    const WidgetPageStore pages = env.pages();
    std::string unreadable;
    const WidgetSnapshot snapshot = current(env, &unreadable);
    return TimerEntry{now, TimerWidgetData{snapshot, env.teamFor(snapshot), pages.raw(), pages.direction(),
                                           !unreadable.empty()}};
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
    const bool team = context.family == WidgetFamily::large || context.family == WidgetFamily::extraLarge;
    BackgroundTask::spawn(env_.executor, [env = env_, team, completion = std::move(completion)]() -> boost::asio::awaitable<void> {
        co_await WidgetRefresher::refreshIfStale(env, team);
        const Date now = env.now();
        Timeline<TimerEntry> timeline{{liveEntry(env, now)},
                                      widgetkit::ReloadPolicy::after(WidgetRefresher::nextRefresh(env, now))};
        completion(std::move(timeline));
    });
}

TeamEntry TeamProvider::liveEntry(const WidgetEnvironment& env, Date now) {
    std::string unreadable;
    const WidgetSnapshot snapshot = env.snapshots().load(&unreadable);
    return TeamEntry{now, env.teamFor(snapshot), snapshot.signedIn, !unreadable.empty()};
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
        co_await WidgetRefresher::refreshIfStale(env, true);
        const Date now = env.now();
        Timeline<TeamEntry> timeline{{liveEntry(env, now)},
                                     widgetkit::ReloadPolicy::after(WidgetRefresher::nextRefresh(env, now))};
        completion(std::move(timeline));
    });
}

}  // namespace horavo
