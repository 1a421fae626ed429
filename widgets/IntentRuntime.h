#pragma once
// The machinery behind the timer-changing intents. Each run builds its own
// client and timer engine from the stored session (`begin`); after the engine
// has changed the timer, `finish` pushes the new running state into the
// shared snapshots at once, reloads the widgets and tells other processes,
// then drains the engine's queue to the server and writes the confirmed state.
//
// A sign-in elsewhere switches accounts in one section (ACCOUNT_SWITCH_LOCK):
// a run reads the session, binds its engine, makes its change and writes the
// snapshots wholly before or wholly after a switch, and its engine sends only
// while the stored session is still the one it was built from.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "kit/sync/TimerEngine.h"
#include "platform/intents/Intent.h"
#include "widgets/WidgetEnvironment.h"

namespace horavo::IntentRuntime {

// No stored session, or one whose server text is not a URL.
class NotSignedIn : public intents::IntentError {
public:
    NotSignedIn() : intents::IntentError("Sign in to Horavo first.") {}
};

// The stored session is in a locked keyring, which is never unlocked here (that would prompt).
class KeyringLocked : public intents::IntentError {
public:
    KeyringLocked() : intents::IntentError("The keyring is locked; unlock it and tap again.") {}
};

// What a run holds while it makes its change: the account switch's lock,
// held shared, which keeps a switch waiting, and a tap's turn in its
// window's lane, which keeps the window's later taps waiting. Let go
// together, by leave() or with the object.
class Section {
public:
    Section() = default;
    Section(std::unique_ptr<DefaultsLock> switchHeld, std::shared_ptr<TapLane::Turn> turn)
        : switchHeld_(std::move(switchHeld)), turn_(std::move(turn)) {}
    Section(Section&&) = default;
    Section& operator=(Section&&) = default;
    ~Section() { leave(); }

    void leave() {
        switchHeld_.reset();
        if (turn_) turn_->release();
        turn_.reset();
    }

private:
    std::unique_ptr<DefaultsLock> switchHeld_;
    std::shared_ptr<TapLane::Turn> turn_;
};

// One intent's run: its engine over the stored timer state, with automatic
// syncing off (only the explicit drain talks to the server) and bound to the
// session's user (a state of another user is replaced by an empty one and
// saved); the session it was built from; and the section it holds until
// `finish` has written the snapshots.
struct Run {
    std::shared_ptr<TimerEngine> engine;
    StoredSession session;
    Section held;
};

// Waits for a switch of accounts under way (ACCOUNT_SWITCH_WAIT at most: then
// an IntentError), then for the tap's turn (env.tapped), then reads the
// session and binds. Throws NotSignedIn (KeyringLocked when the session is in
// a locked keyring), or an IntentError when the account the run is for names
// another account (server or user) than the session read after the waits,
// before anything is touched: a tap's account (env.tapped), else the session
// read before the wait. A binding the shared suite cannot take fails as
// `saving` says.
boost::asio::awaitable<Run> begin(WidgetEnvironment env);

// Awaits the engine's change; one that the shared suite could not take (a
// TimerStoreError: nothing of it was made) is an IntentError, "The change
// could not be saved (<reason>).". Awaited while the run still holds the
// switch, so a sign-in after it finds nothing of it.
boost::asio::awaitable<void> saving(boost::asio::awaitable<void> change);

// After the engine's stored change: the widget snapshot gets the engine's
// timer, the team snapshot the user's new row (saved only when it changed),
// the task list goes back to its first page; all timelines reload and the
// timer-changed notification is posted. The switch is then let go. Then the queue is drained (three failed sends at most, 0.4 s
// apart; at once left to another sender that is already sending the shared
// queue, which sends this run's operation too), the widget snapshot gets the
// engine's timer again unless the session has changed meanwhile, and the
// reload and the notification follow once more. What could not be sent stays
// queued in the saved state.
boost::asio::awaitable<void> finish(WidgetEnvironment env, Run run);

// A tap on a page arrow: moves the task list's page by `delta` (in one
// update of the stored page) and reloads the timer widget, in the same
// section and with the same account check as `begin`, but with no session
// stored it pages what the widgets show (the snapshot's account). Throws
// the IntentError of another account, having moved nothing.
boost::asio::awaitable<void> page(WidgetEnvironment env, std::int64_t delta);

// A tap on a task row: stops the timer when that task is the running one,
// else starts it (switching from another running task); decided on the
// stored state in the same change that acts on it.
boost::asio::awaitable<void> toggle(WidgetEnvironment env, std::string taskId);

}  // namespace horavo::IntentRuntime
