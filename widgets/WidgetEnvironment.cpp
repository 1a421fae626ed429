/*
 * Fills in the shared environment and decides whose data may be shown. The account checks build on
 * one another: shownUser prefers the stored session over the snapshot, and timerStateIsFor and
 * teamFor hold their data's user against that answer through sameUser, where an unknown id matches
 * nothing. sayRefusedSessionOnce replaces callbacks on the environment it is given, so it has to
 * run before copies of that environment are handed out.
 */
#include "widgets/WidgetEnvironment.h"

#include <atomic>
#include <ostream>

#include "kit/widgetdata/AppGroup.h"
#include "platform/notify/Notification.h"
#include "widgets/ServerURL.h"

namespace horavo {

WidgetEnvironment WidgetEnvironment::standard(boost::asio::any_io_executor executor) {
    WidgetEnvironment env;
    env.executor = std::move(executor);
    env.defaults = AppGroup::defaults();
    // The shared store lives for the process; the handle does not own it.
    env.credentials = std::shared_ptr<const CredentialStore>(std::shared_ptr<void>(), &CredentialStore::shared());
    env.clock = systemClock();
    env.sleeper = taskSleeper();
    env.calendar = [] { return DayCalc::current(); };
    env.widgetCenter = std::make_shared<widgetkit::NotifyingWidgetCenter>();
    env.post = [](std::string_view name) { return postNotification(name); };
    env.timerChangedNotification = AppGroup::timerChangedNotification();
    return env;
}

std::string storeUnreadableMessage(std::string_view reason) {
    return "The shared store cannot be read (" + std::string(reason) + ").";
}

void sayRefusedSessionOnce(WidgetEnvironment& env, std::ostream& err, std::string program) {
    // Taps run on threads of their own: the first refusal of any says it.
    auto said = std::make_shared<std::atomic<bool>>(false);
    auto say = [said, &err, program = std::move(program)] {
        // exchange returns the previous value, so of several threads arriving together exactly one
        // sees false and writes.
        if (said->exchange(true)) return;
        err << program << ": the server refused the session (it no longer accepts this sign-in); "
            << "timer changes stay queued here, and a sign-in sends them\n"
            << std::flush;
    };
    // The previous listener is moved into the new closure before the assignment replaces it, and
    // still gets each event. Both callbacks hold a copy of `say` and so share one flag; `err` is
    // held by reference and must outlive them.
    env.timerEvents = [say, listener = std::move(env.timerEvents)](const TimerEngineEvent& event) {
        if (event.isUnauthorized()) say();
        if (listener) listener(event);
    };
    env.sessionRefused = say;
}

bool sameUser(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && sameId(*a, *b);
}

bool sameAccount(const std::optional<StoredSession>& a, const std::optional<StoredSession>& b) {
    if (!a || !b) return !a && !b;
    return sameServer(a->server, b->server) && sameUser(a->userId, b->userId);
}

std::optional<StoredSession> drawnAccount(const WidgetSnapshot& snapshot) {
    if (!snapshot.signedIn || !snapshot.userId) return std::nullopt;
    return StoredSession{snapshot.serverUrl, {}, *snapshot.userId, {}};
}

std::optional<StoredSession> WidgetEnvironment::session(std::string* unreadable) const {
    // The handle made in standard() owns nothing but does point at a store, and this test looks at
    // the pointer, so that store counts as present.
    if (!credentials) return std::nullopt;
    return credentials->load(unreadable);
}

bool WidgetEnvironment::sessionLocked() const { return credentials && credentials->locked(); }

std::optional<std::string> WidgetEnvironment::shownUser(const WidgetSnapshot& snapshot, std::string* unreadable) const {
    if (const auto stored = session(unreadable)) return stored->userId;
    return snapshot.userId;
}

bool WidgetEnvironment::timerStateIsFor(const TimerEngineState& state, const WidgetSnapshot& snapshot,
                                        std::string* unreadable) const {
    // With the state and the snapshot of one user but a session of another, the second test fails.
    // When the first fails, the session is not read and `unreadable` stays untouched.
    return sameUser(state.userId, snapshot.userId) && sameUser(state.userId, shownUser(snapshot, unreadable));
}

TeamSnapshot WidgetEnvironment::teamFor(const WidgetSnapshot& snapshot, std::string* unreadable) const {
    TeamSnapshot team = teams().load(unreadable);
    // A team with no known user of its own ends here too, since sameUser needs both ids.
    if (!sameUser(team.myId, shownUser(snapshot, unreadable))) return TeamSnapshot::empty();
    return team;
}

}  // namespace horavo
