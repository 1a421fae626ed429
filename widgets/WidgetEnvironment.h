#pragma once
// What the providers, the refresher and the intents use in place of
// process-wide objects: the shared stores, time, the calendar, the widget
// centre and the timer-changed notification. standard() hands out the shared
// ones; tests pass in-memory stores, a manual clock and recorders.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/DayCalc.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "kit/sync/TimerEngineEvent.h"
#include "kit/widgetdata/CredentialStore.h"
#include "kit/widgetdata/SnapshotStore.h"
#include "kit/widgetdata/WidgetPaging.h"
#include "platform/defaults/DefaultsSuite.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Sleeper.h"
#include "platform/widgetkit/WidgetCenter.h"
#include "widgets/TapLane.h"

namespace horavo {

// The lock beside the shared suite that makes a sign-in's switch of accounts
// one section: the sign-in holds it exclusively from sending the previous
// account's queue and reading the new account's timer through storing the
// new session and resetting the timer state; a timer intent holds it shared
// while it reads the session, binds its engine and makes its change (never
// across its sends), so it works wholly before or wholly after a switch.
inline constexpr const char* ACCOUNT_SWITCH_LOCK = "horavo.account-switch";
// The most an intent waits for a switch to end: beyond the longest a sign-in
// can hold the section by its own bounds (tools/widget-host: 6 s for the
// previous queue, 25 s for the claim to send, 4 s for the new account's
// timer, nine writes of the suite at 5 s each), with 10 s left for the
// keychain.
inline constexpr std::chrono::milliseconds ACCOUNT_SWITCH_WAIT{90'000};

// The account a tap on a drawn widget is for, fixed when the tap is made:
// the server and user of the snapshot its entry was drawn from (none: drawn
// signed out). Only `server` and `userId` of the session are set.
struct TappedAccount {
    std::optional<StoredSession> account;
    // The tap's turn in its window's lane: its change waits for the taps
    // made before it. None: it waits for no other tap.
    std::shared_ptr<TapLane::Turn> turn = nullptr;
};

struct WidgetEnvironment {
    boost::asio::any_io_executor executor;
    std::shared_ptr<DefaultsSuite> defaults;
    // None: no session is stored (session() is empty).
    std::shared_ptr<const CredentialStore> credentials;
    Clock clock;
    Sleeper sleeper;
    // Asked on every use, so a change of the system's zone takes effect.
    std::function<DayCalc()> calendar;
    std::shared_ptr<widgetkit::WidgetCenter> widgetCenter;
    std::function<bool(std::string_view name)> post;
    std::string timerChangedNotification;
    // Receives the events of every engine an intent makes (the host says on
    // its error stream when the shared queue cannot be sent); none: ignored.
    std::function<void(const TimerEngineEvent&)> timerEvents;
    // Told when a refresh of the widgets' data met the server refusing the
    // stored session (an engine tells its own refusals through timerEvents);
    // none: ignored. What is stored stays as it is.
    std::function<void()> sessionRefused;
    // Set for a tap: a timer intent changes something only while this
    // account is signed in. Unset (a run from the command line): the session
    // read as the run starts stands in.
    std::optional<TappedAccount> tapped;

    // The app group's defaults and credential store, the system clock and
    // zone, task sleeps, the notifying widget centre and real notifications.
    static WidgetEnvironment standard(boost::asio::any_io_executor executor);

    // The stores, over `defaults`; each call makes a new one (they hold only
    // their suite and key).
    SnapshotStore snapshots() const { return SnapshotStore(defaults); }
    TeamSnapshotStore teams() const { return TeamSnapshotStore(defaults); }
    WidgetPageStore pages() const { return WidgetPageStore(defaults); }
    DefaultsTimerStore timerStore() const { return DefaultsTimerStore(defaults, TIMER_ENGINE_STATE_KEY); }

    Date now() const { return Date::fromMs(clock()); }

    // The stored session; none when nothing usable is stored or the
    // environment has no credential store. When none is the answer because
    // the plain copy in the suite could not be read, `unreadable` (when
    // given) gets the read's reason (CredentialStore::load).
    std::optional<StoredSession> session(std::string* unreadable = nullptr) const;
    // Whether a session is stored but the keyring holding it is locked.
    bool sessionLocked() const;

    // Whose data the widgets may show: the stored session's user, or, with
    // no session stored, the snapshot's. `unreadable` (when given) gets the
    // reason of a read that failed (the answer then says nothing true), and
    // is left as it is otherwise; so in the two below.
    std::optional<std::string> shownUser(const WidgetSnapshot& snapshot, std::string* unreadable = nullptr) const;
    // Whether a saved timer state may be shown with `snapshot`: it is of the
    // snapshot's user, who is also the session's.
    bool timerStateIsFor(const TimerEngineState& state, const WidgetSnapshot& snapshot,
                         std::string* unreadable = nullptr) const;
    // The stored team snapshot when it is of the shown user, else the empty one.
    TeamSnapshot teamFor(const WidgetSnapshot& snapshot, std::string* unreadable = nullptr) const;
};

// What an intent answers when the shared suite could not be read for what it
// needs (the session, the snapshot's tasks), with the read's reason.
std::string storeUnreadableMessage(std::string_view reason);

// Makes `env` say on `err`, once for all its engines and refreshes, that the
// server refused the stored session (a token it no longer accepts): the line
// starts with `program`. Events already listened for still reach their
// listener. The local change stands and stays queued; a sign-in sends it.
void sayRefusedSessionOnce(WidgetEnvironment& env, std::ostream& err, std::string program);

// Whether two user ids name one user: both known and the same (sameId).
bool sameUser(const std::optional<std::string>& a, const std::optional<std::string>& b);
// Whether two sessions are of one account: one server and one user (two
// absent sessions are the same: no account).
bool sameAccount(const std::optional<StoredSession>& a, const std::optional<StoredSession>& b);
// The account a widget drawn from `snapshot` shows, as a tap made on it
// carries it: none when the snapshot is signed out or names no user.
std::optional<StoredSession> drawnAccount(const WidgetSnapshot& snapshot);

}  // namespace horavo
