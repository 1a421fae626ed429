#include "widgets/IntentRuntime.h"

#include "kit/sync/APIClient.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "widgets/ServerURL.h"

namespace horavo::IntentRuntime {

using boost::asio::awaitable;

namespace {

// Drain limit of one intent run: after that the operation waits in the saved
// state for the host application or a later intent.
constexpr int DRAIN_ATTEMPTS = 3;

// A snapshot that names another user than the engine's (another account's,
// left by an earlier sign-in) gets nothing of this one.
bool isOtherUsers(const std::optional<std::string>& stored, const std::optional<std::string>& user) {
    return stored && !sameUser(stored, user);
}

void announce(const WidgetEnvironment& env) {
    env.widgetCenter->reloadAllTimelines();
    env.post(env.timerChangedNotification);
}

}  // namespace

awaitable<std::shared_ptr<TimerEngine>> engine(WidgetEnvironment env) {
    const auto session = env.credentials->load();
    if (!session) throw NotSignedIn();
    auto url = sessionServerURL(session->server);
    if (!url) throw NotSignedIn();
    auto engine = TimerEngine::create(env.executor, std::make_shared<APIClient>(std::move(*url), session->token),
                                      std::make_shared<DefaultsTimerStore>(env.defaults, TIMER_ENGINE_STATE_KEY),
                                      env.clock, env.sleeper);
    co_await engine->setAutoSync(false);
    if (env.timerEvents) co_await engine->setListener(env.timerEvents);
    co_await engine->bind(session->userId);
    co_return engine;
}

awaitable<void> finish(WidgetEnvironment env, std::shared_ptr<TimerEngine> engine) {
    const TimerEngineState state = co_await engine->state();
    // The engine is bound to the session's user: only that user's rows change.
    const std::optional<std::string> user = state.userId;
    std::optional<WidgetSnapshot::Running> block;
    bool applied = false;
    env.snapshots().update([&](const WidgetSnapshot& stored) -> std::optional<WidgetSnapshot> {
        if (isOtherUsers(stored.userId, user)) return std::nullopt;
        WidgetSnapshot next = stored.applying(state.running, env.now(), env.calendar());
        block = next.running;
        applied = true;
        return next;
    });
    if (applied) {
        env.teams().update([&](const TeamSnapshot& team) -> std::optional<TeamSnapshot> {
            if (isOtherUsers(team.myId, user)) return std::nullopt;
            TeamSnapshot next = team.applying(block, user, env.now(), env.calendar());
            if (next == team) return std::nullopt;
            return next;
        });
    }

    env.pages().reset();
    announce(env);

    co_await engine->drain(DRAIN_ATTEMPTS);

    const TimerEngineState confirmed = co_await engine->state();
    env.snapshots().update([&](const WidgetSnapshot& stored) -> std::optional<WidgetSnapshot> {
        if (isOtherUsers(stored.userId, user)) return std::nullopt;
        return stored.applying(confirmed.running, env.now(), env.calendar());
    });
    announce(env);
}

awaitable<void> toggle(WidgetEnvironment env, std::string taskId) {
    // One engine decides and acts in one change of the stored state, so a
    // start of another task from another process cannot fall in between.
    auto acting = co_await engine(env);
    co_await acting->toggle(std::move(taskId));
    co_await finish(std::move(env), std::move(acting));
}

}  // namespace horavo::IntentRuntime
