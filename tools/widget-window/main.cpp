// widget-window: the widgets in X11 windows.
//
//   widget-window --kind KIND --family FAMILY [--kind KIND --family FAMILY ...] [--scale S]
//                 [--samples STATE [--now ISO-INSTANT] [--tz ZONE]]
//
// One window per --kind/--family pair, the family's size times S (2 by
// default). Without --samples the widgets show their providers' timelines on
// the shared stores and taps run intents; with it every window shows the
// named sample state at --now (default: the current time) in --tz (default:
// the system's zone) and taps print the intent they would run. The program
// ends when the last window is closed.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/DayCalc.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "tools/widget-render/CommandLine.h"
#include "tools/widget-render/SampleStates.h"
#include "tools/widget-window/WidgetWindow.h"
#include "widgets/Intents.h"
#include "widgets/SharedStoreCheck.h"
#include "widgets/WidgetBundle.h"

namespace {

using namespace horavo;

constexpr const char* usage =
    "usage: widget-window --kind KIND --family FAMILY [--kind KIND --family FAMILY ...] [--scale S]\n"
    "                     [--samples STATE [--now ISO-INSTANT] [--tz ZONE]]\n";

// A value that cannot be used: one line that names it.
int fail(const std::string& message) {
    std::cerr << "widget-window: " << message << "\n";
    return 2;
}

// Arguments that do not fit together: the line and the usage.
int usageError(const std::string& message) {
    std::cerr << "widget-window: " << message << "\n" << usage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::optional<std::string>>> pairs;  // kind, family
    std::optional<std::string> samples, nowText, zone;
    double scale = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "--kind" && arg != "--family" && arg != "--scale" && arg != "--samples" && arg != "--now" &&
            arg != "--tz") {
            return usageError("unknown argument \"" + arg + "\"");
        }
        if (i + 1 >= argc) return usageError(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--kind") {
            if (!pairs.empty() && !pairs.back().second) return usageError("--kind " + pairs.back().first + " has no --family");
            pairs.emplace_back(value, std::nullopt);
        } else if (arg == "--family") {
            if (pairs.empty() || pairs.back().second) return usageError("--family " + value + " follows no --kind");
            pairs.back().second = value;
        } else if (arg == "--scale") {
            const auto s = render::number(value);
            if (!s || *s <= 0 || *s > 16) return fail("scale must be a number above 0 and at most 16");
            scale = *s;
        } else if (arg == "--samples") {
            samples = value;
        } else if (arg == "--now") {
            nowText = value;
        } else {
            zone = value;
        }
    }
    if (pairs.empty()) return usageError("give at least one --kind and --family");
    if (!pairs.back().second) return usageError("--kind " + pairs.back().first + " has no --family");
    if (!samples && (nowText || zone)) return usageError("--now and --tz go with --samples");

    std::string error;
    const std::optional<Date> now = render::zoneAndNow(zone, nowText, error);
    if (!now) return fail(error);

    boost::asio::io_context io;
    // The providers' reads (stores, keychain, refreshes), off the drawing
    // thread, on one thread: the scheduler, the providers and the refresher
    // (its parallel refreshes, its race against the time box) are written
    // for one serial executor. Its requests run on it too: a refresh its
    // time box left behind is abandoned with it, unrun, after everything
    // that uses it has gone.
    const auto reads = std::make_unique<boost::asio::thread_pool>(1);
    WidgetEnvironment env = WidgetEnvironment::standard(reads->get_executor());
    window::WindowOptions options;
    options.scale = scale;
    if (samples) {
        options.sample = render::sampleState(*samples, *now, DayCalc::current());
        if (!options.sample) {
            return fail("unknown sample state \"" + *samples + "\" (" + render::sampleStateList(false) + ")");
        }
        // A sample is a fixed picture: no stored appearance changes it.
        env.defaults = std::make_shared<InMemoryDefaultsSuite>();
    } else if (const SharedStoreCheck store = checkSharedStore("widget-window"); store.warning) {
        std::cerr << *store.warning << "\n";
    }

    // Said once, whether a refresh or a tap met it; the widgets go on showing what is stored.
    sayRefusedSessionOnce(env, std::cerr, "widget-window");
    const widgetkit::WidgetBundle bundle = HoravoWidgetBundle::body(env);
    for (const auto& [kind, family] : pairs) {
        const auto found = bundle.find(kind, *family);
        if (!found.widget) return fail(found.error);
        options.windows.push_back({found.widget, found.family});
    }
    window::WidgetWindows windows(io, reads->get_executor(), env, registerIntents, std::move(options),
                                  window::WindowSettings{}, std::cout, std::cerr);
    const int status = windows.run();
    // What the reads still run uses the bundle and the windows: it ends first.
    reads->stop();
    reads->join();
    return status;
}
