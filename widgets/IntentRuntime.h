#pragma once
// The machinery behind the timer-changing intents. Each run builds its own
// client and timer engine from the stored session; after the engine has
// changed the timer, `finish` pushes the new running state into the shared
// snapshots at once, reloads the widgets and tells other processes, then
// drains the engine's queue to the server and writes the confirmed state.

#include <boost/asio/awaitable.hpp>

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

// An engine over the stored timer state, with automatic syncing off (only
// the explicit drain talks to the server) and bound to the session's user:
// a state of another user is replaced by an empty one and saved. Throws
// NotSignedIn before anything is touched.
boost::asio::awaitable<std::shared_ptr<TimerEngine>> engine(WidgetEnvironment env);

// After the engine's action: the widget snapshot gets the engine's timer,
// the team snapshot the user's new row (saved only when it changed), the
// task list goes back to its first page; all timelines reload and the
// timer-changed notification is posted. Then the queue is drained (three
// failed sends at most, 0.4 s apart; at once left to another process that is
// already sending the shared queue, which sends this run's operation too),
// the widget snapshot gets the engine's timer again, and the reload and the
// notification follow once more.
// Never fails: what could not be sent stays queued in the saved state.
boost::asio::awaitable<void> finish(WidgetEnvironment env, std::shared_ptr<TimerEngine> engine);

// A tap on a task row: stops the timer when that task is the running one,
// else starts it (switching from another running task); decided on the
// stored state in the same change that acts on it.
boost::asio::awaitable<void> toggle(WidgetEnvironment env, std::string taskId);

}  // namespace horavo::IntentRuntime
