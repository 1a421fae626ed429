#pragma once
// The timeline providers of the two widgets. They keep nothing between calls:
// each reads the shared stores afresh. A timeline request first lets the
// refresher fetch what is stale, then builds one entry dated now.

#include <functional>
#include <string>

#include "platform/widgetkit/Timeline.h"
#include "widgets/TimerEntry.h"
#include "widgets/WidgetEnvironment.h"

namespace horavo {

class TimerProvider {
public:
    explicit TimerProvider(WidgetEnvironment env) : env_(std::move(env)) {}

    TimerEntry placeholder(const widgetkit::TimelineContext& context) const;
    // Calls back before it returns; the preview reads no store.
    void getSnapshot(const widgetkit::TimelineContext& context, std::function<void(TimerEntry)> completion) const;
    // Returns at once and calls back exactly once, from a task on the env's executor.
    void getTimeline(const widgetkit::TimelineContext& context,
                     std::function<void(widgetkit::Timeline<TimerEntry>)> completion) const;

    // The stored snapshot merged with the timer engine's saved state: the
    // engine's running timer (or its absence) wins unless the state is older
    // than the snapshot and names the same running task; a signed-out
    // snapshot comes back as it is, and so does one whose user is not the
    // state's and the session's (the state is another account's). When the
    // snapshot, or for a signed-in one the timer state or the session,
    // could not be read, the answer is the signed-out snapshot and
    // `unreadable` (when given) gets the read's reason.
    static WidgetSnapshot current(const WidgetEnvironment& env, std::string* unreadable = nullptr);

    // The live entry at `now`: when any read it is built on failed (as
    // current()'s, or the team's), the signed-out one with no team, marked
    // storeUnreadable. Its timeline is then a retrying one.
    static TimerEntry liveEntry(const WidgetEnvironment& env, Date now);

private:
    WidgetEnvironment env_;
};

class TeamProvider {
public:
    explicit TeamProvider(WidgetEnvironment env) : env_(std::move(env)) {}

    TeamEntry placeholder(const widgetkit::TimelineContext& context) const;
    void getSnapshot(const widgetkit::TimelineContext& context, std::function<void(TeamEntry)> completion) const;
    void getTimeline(const widgetkit::TimelineContext& context,
                     std::function<void(widgetkit::Timeline<TeamEntry>)> completion) const;

    // The live entry at `now`, as TimerProvider's (signed out and empty,
    // marked storeUnreadable, when the snapshot, the session or the team
    // could not be read).
    static TeamEntry liveEntry(const WidgetEnvironment& env, Date now);

private:
    WidgetEnvironment env_;
};

}  // namespace horavo
