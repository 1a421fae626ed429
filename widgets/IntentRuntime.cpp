#include "widgets/IntentRuntime.h"

#include <stdexcept>

#include "kit/sync/APIClient.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "widgets/ServerURL.h"
#include "widgets/WidgetBundle.h"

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

// The session's server, asked only while the stored session is still the one
// the run was built from: once another account is signed in, nothing of this
// run's queue goes to the previous server, nor the previous server's timer
// into the new account's state. The check runs as each request starts, under
// the sender's claim, which the sign-in holds across its switch. A failure of
// the check is not the server's: the operation stays queued for the engine
// of the session it belongs to.
class SessionBoundTransport final : public ForwardingTimerTransport {
public:
    SessionBoundTransport(WidgetEnvironment env, StoredSession session, std::shared_ptr<TimerTransport> server)
        : ForwardingTimerTransport(std::move(server)), env_(std::move(env)), session_(std::move(session)) {}

protected:
    void before() override {
        if (env_.session() != session_) throw std::runtime_error("another session is signed in");
    }

private:
    WidgetEnvironment env_;
    StoredSession session_;
};

// The account switch's lock, held shared. `switching` when a sign-in held it
// all the wait long; `held` stays empty as well when the suite cannot give
// the lock at all (the sign-in cannot take it either: no switch to wait for).
struct SwitchHold {
    bool switching = false;
    std::unique_ptr<DefaultsLock> held;
};
SwitchHold holdSwitch(const WidgetEnvironment& env, std::chrono::milliseconds wait) {
    SwitchHold hold;
    if (!env.defaults) return hold;
    std::string problem;
    hold.held = env.defaults->waitLock(ACCOUNT_SWITCH_LOCK, LockMode::shared, wait, &problem);
    hold.switching = !hold.held && problem.empty();
    return hold;
}

// The section entered and the session read in it, checked against the
// account the run is for.
struct Entered {
    Section held;
    std::optional<StoredSession> session;
};

// `signedIn`: a run without a session fails with NotSignedIn (KeyringLocked
// when the session is in a locked keyring, the store's reason when its copy
// in the suite could not be read); else it is for whatever the widgets show.
Entered enter(const WidgetEnvironment& env, bool signedIn) {
    // The account the tap was made for: one switched to another meanwhile
    // would act on rows the tap never saw. A tap carries the account it was
    // drawn for; a run from the command line is for the session it starts with.
    const auto tappedFor = env.tapped ? env.tapped->account : env.session();
    const std::shared_ptr<TapLane::Turn> turn = env.tapped ? env.tapped->turn : nullptr;
    SwitchHold hold = holdSwitch(env, ACCOUNT_SWITCH_WAIT);
    // Let go on every way out of here but the return.
    Entered entered{Section(std::move(hold.held), turn), std::nullopt};
    if (hold.switching) {
        throw intents::IntentError("Signing in to another account is taking too long; try again in a moment.");
    }
    // Each tap waits for the switch by itself, then for the window's earlier
    // taps: what it checks and changes follows theirs.
    if (turn) turn->wait();
    std::string unreadable;
    entered.session = env.session(&unreadable);
    const auto& session = entered.session;
    if (!session && signedIn) {
        if (env.sessionLocked()) throw KeyringLocked();
        // Nothing says the user is signed out: the session may be there.
        if (!unreadable.empty()) throw intents::IntentError(storeUnreadableMessage(unreadable));
        throw NotSignedIn();
    }
    // With no session stored the widgets show the snapshot's account, which
    // a page tap pages whoever it was drawn for.
    if (session && !sameAccount(tappedFor, session)) {
        throw intents::IntentError("Signed in to another account meanwhile; nothing was changed. Tap again.");
    }
    return entered;
}

}  // namespace

awaitable<Run> begin(WidgetEnvironment env) {
    Entered entered = enter(env, true);
    auto session = std::move(entered.session);
    auto url = sessionServerURL(session->server);
    if (!url) throw NotSignedIn();
    auto server = std::make_shared<SessionBoundTransport>(
        env, *session, std::make_shared<APIClient>(std::move(*url), session->token));
    auto engine = TimerEngine::create(env.executor, std::move(server),
                                      std::make_shared<DefaultsTimerStore>(env.defaults, TIMER_ENGINE_STATE_KEY),
                                      env.clock, env.sleeper);
    co_await engine->setAutoSync(false);
    if (env.timerEvents) co_await engine->setListener(env.timerEvents);
    co_await saving(engine->bind(session->userId));
    co_return Run{std::move(engine), std::move(*session), std::move(entered.held)};
}

awaitable<void> saving(awaitable<void> change) {
    try {
        co_await std::move(change);
    } catch (const TimerStoreError& error) {
        throw intents::IntentError(std::string("The change could not be saved (") + error.what() + ").");
    }
}

awaitable<void> finish(WidgetEnvironment env, Run run) {
    const std::shared_ptr<TimerEngine> engine = run.engine;
    const TimerEngineState state = co_await engine->state();
    // The engine is bound to the session's user: only that user's rows change.
    const std::optional<std::string> user = state.userId;

    std::optional<WidgetSnapshot::Running> block;
    bool applied = false;
    env.snapshots().update([&](const WidgetSnapshot& snapshot) -> std::optional<WidgetSnapshot> {
        if (isOtherUsers(snapshot.userId, user)) return std::nullopt;
        WidgetSnapshot next = snapshot.applying(state.running, env.now(), env.calendar());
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
    run.held.leave();

    co_await engine->drain(DRAIN_ATTEMPTS);

    // After a switch of accounts (or during one) the snapshot is the new
    // account's to write.
    const TimerEngineState confirmed = co_await engine->state();
    if (const SwitchHold hold = holdSwitch(env, std::chrono::milliseconds(0));
        !hold.switching && env.session() == run.session) {
        env.snapshots().update([&](const WidgetSnapshot& stored) -> std::optional<WidgetSnapshot> {
            if (isOtherUsers(stored.userId, user)) return std::nullopt;
            return stored.applying(confirmed.running, env.now(), env.calendar());
        });
    }
    announce(env);
}

awaitable<void> page(WidgetEnvironment env, std::int64_t delta) {
    Entered entered = enter(env, false);
    env.pages().move(delta);
    env.widgetCenter->reloadTimelines(TimerWidget::kindName);
    co_return;
}

awaitable<void> toggle(WidgetEnvironment env, std::string taskId) {
    // One engine decides and acts in one change of the stored state, so a
    // start of another task from another process cannot fall in between.
    Run run = co_await begin(env);
    co_await saving(run.engine->toggle(std::move(taskId)));
    co_await finish(std::move(env), std::move(run));
}

}  // namespace horavo::IntentRuntime
