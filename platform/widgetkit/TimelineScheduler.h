#pragma once
// The host side of timelines: installed widgets (a configuration and a
// family) whose timelines are asked for at install, after each timeline's
// reload date (never sooner than a second after that timeline arrived, so a
// date in the past cannot spin), and when a reload names their kind, also from
// another process through the widget centre's notifications.
//
// A retrying timeline (made without data that could not be read) is asked
// for again sooner than its date: after a fifth of the time the widget's
// timelines have been retrying in a row, 2 s at the least and a minute at the
// most. So a store that opens again is seen within about a fifth of the time
// it could not be read (a minute at the most) with nobody asking for a
// reload, and a store that stays shut is asked no more than once a minute.
//
// A widget never has two requests at once: reloads that come while one is in
// flight make exactly one more request after it ends, however many came.
// Everything runs on one strand of the given executor; the timeline callback
// is called there.

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Sleeper.h"
#include "platform/widgetkit/WidgetConfiguration.h"

namespace horavo::widgetkit {

struct InstalledWidget {
    std::uint64_t id = 0;  // 1, 2, … in install order
    const WidgetConfiguration* configuration = nullptr;
    WidgetFamily family = WidgetFamily::small;
};

// The first and the longest wait after a retrying timeline.
inline constexpr std::int64_t RETRY_FIRST_WAIT_MS = 2'000;
inline constexpr std::int64_t RETRY_LONGEST_WAIT_MS = 60'000;

class TimelineScheduler : public std::enable_shared_from_this<TimelineScheduler> {
public:
    using Callback = std::function<void(const InstalledWidget&, const AnyTimeline&)>;

    // With `observeReloads`, the widget centre's notifications reach it.
    static std::shared_ptr<TimelineScheduler> make(boost::asio::any_io_executor executor, Clock clock,
                                                   Sleeper sleeper, Callback callback, bool observeReloads = true);
    ~TimelineScheduler();

    // Installs a widget and asks for its first timeline. The configuration
    // must outlive the scheduler. Safe from any thread.
    void install(const WidgetConfiguration& configuration, WidgetFamily family);

    // Safe from any thread.
    void reloadAll();
    void reload(std::string_view kind);

    // Ends the waits and observers; timelines still in flight are dropped.
    void stop();

    struct State;

private:
    explicit TimelineScheduler(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace horavo::widgetkit
