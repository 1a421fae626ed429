#include "widgets/WidgetRefresher.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "kit/model/APIError.h"
#include "kit/model/Saturating.h"
#include "kit/sync/APIClient.h"
#include "platform/runtime/Actor.h"
#include "platform/runtime/TimeBox.h"
#include "widgets/ServerURL.h"
#include "widgets/TimerProvider.h"

namespace horavo::WidgetRefresher {

namespace {

using boost::asio::awaitable;

struct Refresh {
    WidgetEnvironment env;
    StoredSession session;
    std::shared_ptr<APIClient> client;
    DayCalc calc;
    std::string today;
};

// A reply is saved only while the session it was fetched with is the stored
// one: a sign-in to another account meanwhile makes it another's data.
bool stillSignedIn(const Refresh& refresh) { return refresh.env.session() == refresh.session; }

// A fetch that failed leaves the stores as they are; one the server refused
// the session for, while that session is still the stored one, is told.
void failed(const Refresh& refresh, const APIError& error) {
    if (error.kind == APIError::Kind::unauthorized && refresh.env.sessionRefused && stillSignedIn(refresh)) {
        refresh.env.sessionRefused();
    }
}

bool isOfSession(const WidgetSnapshot& snapshot, const StoredSession& session) {
    return snapshot.signedIn && sameUser(snapshot.userId, session.userId);
}

awaitable<void> refreshSnapshot(std::shared_ptr<const Refresh> refresh) {
    std::vector<HoravoTask> tasks;
    try {
        tasks = co_await refresh->client->tasks(false);
    } catch (const APIError& error) {
        failed(*refresh, error);
        co_return;
    } catch (...) {
        co_return;
    }
    const WidgetEnvironment& env = refresh->env;
    if (!stillSignedIn(*refresh)) co_return;
    // The running block is carried over from what is stored: a read that
    // failed would save the snapshot as if nothing ran.
    std::string unreadable;
    const WidgetSnapshot stored = env.snapshots().load(&unreadable);
    const auto state = env.timerStore().load(&unreadable);
    if (!unreadable.empty()) co_return;
    std::optional<RunningTimer> running;
    if (state && state->running && sameUser(state->userId, refresh->session.userId)) {
        running = state->running;
    } else if (stored.running && isOfSession(stored, refresh->session)) {
        running = RunningTimer{stored.running->taskId, stored.running->startTime, stored.running->pending.value_or(false)};
    }
    env.snapshots().save(WidgetSnapshot::build(tasks, running, refresh->session, env.now(), refresh->calc));
}

awaitable<void> refreshTeam(std::shared_ptr<const Refresh> refresh) {
    PresenceResponse presence;
    try {
        presence = co_await refresh->client->presence(refresh->today, LeaderboardRange::day);
    } catch (const APIError& error) {
        failed(*refresh, error);
        co_return;
    } catch (...) {
        co_return;
    }
    const WidgetEnvironment& env = refresh->env;
    if (!stillSignedIn(*refresh)) co_return;
    const Date now = env.now();
    TeamSnapshot team = TeamSnapshot::from(presence, refresh->today, refresh->session.userId, now);
    // A read that failed would save the team without this user's pending
    // start, as if nothing ran.
    std::string unreadable;
    const WidgetSnapshot merged = TimerProvider::current(env, &unreadable);
    if (!unreadable.empty()) co_return;
    if (merged.running && merged.running->pending == true && isOfSession(merged, refresh->session)) {
        team = team.applying(merged.running, refresh->session.userId, now, refresh->calc);
    }
    env.teams().save(team);
}

awaitable<void> fetchBoth(std::shared_ptr<const Refresh> refresh, bool snapshot, bool team) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Requests run to their end even when the time box cancels the refresh.
    if (snapshot && team) {
        co_await (uncancellable(refreshSnapshot(refresh)) && uncancellable(refreshTeam(refresh)));
    } else if (snapshot) {
        co_await uncancellable(refreshSnapshot(refresh));
    } else {
        co_await uncancellable(refreshTeam(refresh));
    }
}

}  // namespace

awaitable<void> refreshIfStale(WidgetEnvironment env, bool team) {
    const auto session = env.session();
    if (!session) co_return;
    const auto url = sessionServerURL(session->server);
    if (!url) co_return;

    DayCalc calc = env.calendar();
    const Date now = env.now();
    const int64_t nowMs = now.ms();
    std::string today = calc.dayKey(now);

    const WidgetSnapshot stored = env.snapshots().load();
    const bool snapshotFresh = saturatingSub(nowMs, stored.updatedAt) <= snapshotAgeLimitMs &&
                               stored.heatEndKey == today && stored.heatDays.has_value();
    // A snapshot of another account than the session's is rebuilt whatever its age.
    const bool wantSnapshot = stored.signedIn && (!snapshotFresh || !isOfSession(stored, *session));

    bool wantTeam = false;
    if (team) {
        const TeamSnapshot storedTeam = env.teams().load();
        wantTeam = storedTeam.day != today || saturatingSub(nowMs, storedTeam.fetchedAt) > teamAgeLimitMs ||
                   !sameUser(storedTeam.myId, session->userId);
    }
    if (!wantSnapshot && !wantTeam) co_return;

    auto client = std::make_shared<APIClient>(*url, session->token);
    client->timezone = calc.calendar.timeZone().identifier();
    auto refresh = std::make_shared<const Refresh>(Refresh{env, *session, client, std::move(calc), std::move(today)});
    Sleeper sleeper = env.sleeper;
    co_await raceTimeBox(fetchBoth(refresh, wantSnapshot, wantTeam), std::move(sleeper), timeBoxNs);
}

Date nextRefresh(const WidgetEnvironment& env, Date now) {
    const DayCalc calc = env.calendar();
    const Date soon = Date::fromMs(saturatingAdd(now.ms(), reloadStepMs));
    const auto next = calc.calendar.adding(CalendarUnit::day, 1, calc.startOfDay(now));
    if (!next) return soon;
    const Date midnight = calc.startOfDay(*next);
    return midnight < soon ? midnight : soon;
}

}  // namespace horavo::WidgetRefresher
