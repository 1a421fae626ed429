#pragma once
// The widgets in real X11 windows: one window per (kind, family), the
// family's size times the scale, on a backdrop. The windows live on the given
// io_context, whose thread only draws: the X connection's descriptor is
// watched there. Timelines come from the widgets' providers through a
// TimelineScheduler (reload dates, reloads of the widget centre, also from
// other processes) on the reads' executor, where each entry's content is
// built too (it reads the appearance choice); the entry and its view come
// back to draw; a window paints the newest entry it has, so one that fell
// behind while drawing paints the last of the waiting entries once.
// Intents wait on locks, the suite, the keychain and servers,
// so each tap runs its intent on a thread of its own, carrying the account
// the tapped entry was drawn for and its turn in the window's lane (a click
// hits the picture the X server had drawn when it made the click): the taps
// make their changes one after another in the order of the clicks, and send
// them each on its own thread. Its outcome comes back to the io_context.
// Each paint prints
// "painted <kind> <family> <entry date ms>"; a tap on a link or a widget URL
// prints "open <url>" (the host application is outside the system).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

#include "platform/intents/Intent.h"
#include "platform/ui/WidgetFrame.h"
#include "platform/widgetkit/WidgetBundle.h"
#include "tools/widget-render/SampleStates.h"
#include "widgets/WidgetEnvironment.h"

namespace horavo::window {

struct WindowSettings {
    // Shows around the widget's rounded corners.
    ui::Color backdrop = ui::Color::hex(0xD5D9E0);
    // X11 has no system colour scheme; the widgets that follow the system
    // draw in this one.
    ui::ColorScheme systemScheme = ui::ColorScheme::light;
    ui::WidgetFrameSettings frame;
    // Between windows placed side by side, in pixels.
    int gap = 24;
};

struct WindowSpec {
    const widgetkit::WidgetConfiguration* widget = nullptr;
    widgetkit::WidgetFamily family = widgetkit::WidgetFamily::small;
};

struct WindowOptions {
    std::vector<WindowSpec> windows;
    double scale = 2;
    // Shows this state in every window instead of the providers' timelines,
    // drawn at the state's instant; a tap on a button prints
    // "intent <type> <parameter>=<value>" instead of running it.
    std::optional<render::SampleState> sample;
};

// Puts the intents a tap can run into the registry, performing on the
// environment given (a copy of the windows' one on the tap's own thread,
// with the tap's account and turn).
using IntentRegistration = std::function<void(intents::IntentRegistry&, const WidgetEnvironment&)>;

class WidgetWindows {
public:
    // The windows' configurations must outlive the object; their providers
    // should perform on `reads` as well (never on `io`), which must outlive
    // the object too.
    WidgetWindows(boost::asio::io_context& io, boost::asio::any_io_executor reads, WidgetEnvironment env,
                  IntentRegistration registerIntents, WindowOptions options, WindowSettings settings,
                  std::ostream& out, std::ostream& err);
    ~WidgetWindows();
    WidgetWindows(const WidgetWindows&) = delete;
    WidgetWindows& operator=(const WidgetWindows&) = delete;

    // Opens the windows on $DISPLAY and runs until the last one is closed
    // (the window manager's delete message) and the intents it started have
    // ended. The exit status: 0, or 1 when the display cannot be opened.
    int run();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace horavo::window
