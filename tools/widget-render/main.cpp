// widget-render: draws a widget view to PNG or SVG and, with --hit, prints
// what a tap at a point opens.
//
//   widget-render (--view signed-out
//                  | --kind timer (--state signed-out|empty|idle|running | --snapshot FILE)
//                    [--now ISO-INSTANT] [--tz ZONE])
//                 --family small|medium|large|extraLarge
//                 --scheme light|dark --mode fullColor|accented|vibrant
//                 [--offscreen] [--monochrome-preview] [--scale N]
//                 --out FILE.png|FILE.svg [--hit X,Y]
//
// The timer states are the preview samples at --now (default: the current
// time) in --tz (default: the system's zone); "empty" is signed in with no
// tasks and no heat days. --snapshot reads a stored widget snapshot's JSON.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/Codec.h"
#include "kit/model/DayCalc.h"
#include "kit/model/ISODate.h"
#include "platform/calendar/TimeZone.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/ui/HitTest.h"
#include "platform/ui/Painter.h"
#include "widgets/WidgetSamples.h"
#include "widgets/views/TimerWidgetView.h"
#include "widgets/views/WidgetEnvironment.h"
#include "widgets/views/WidgetSignedOut.h"

namespace {

using namespace horavo;
using namespace horavo::ui;

constexpr const char* usage =
    "usage: widget-render (--view signed-out\n"
    "                      | --kind timer (--state signed-out|empty|idle|running | --snapshot FILE)\n"
    "                        [--now ISO-INSTANT] [--tz ZONE])\n"
    "                     --family small|medium|large|extraLarge\n"
    "                     --scheme light|dark --mode fullColor|accented|vibrant\n"
    "                     [--offscreen] [--monochrome-preview] [--scale N]\n"
    "                     --out FILE.png|FILE.svg [--hit X,Y]\n";

// A stored snapshot is small; anything far larger is not one.
constexpr std::size_t maxSnapshotBytes = 16 * 1024 * 1024;

int fail(const std::string& message) {
    std::cerr << "widget-render: " << message << "\n" << usage;
    return 2;
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::optional<double> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::string> readFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > maxSnapshotBytes) {
            error = path + " is larger than a stored snapshot can be";
            return std::nullopt;
        }
    }
    if (in.bad()) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    return bytes;
}

// The timer widget's data for a named state, from the preview samples.
std::optional<TimerWidgetData> timerState(const std::string& state, Date now) {
    const DayCalc calc = DayCalc::current();
    TimerWidgetData data;
    if (state == "signed-out") {
        data.snapshot = WidgetSnapshot::signedOut();
        data.team = TeamSnapshot::empty();
    } else if (state == "empty") {
        data.snapshot = WidgetSamples::snapshot(false, now, calc);
        data.snapshot.tasks.clear();
        data.snapshot.todayTotalMs = 0;
        data.snapshot.heatDays = std::nullopt;
        data.snapshot.heatEndKey = std::nullopt;
        data.team = TeamSnapshot::empty();
    } else if (state == "idle" || state == "running") {
        data.snapshot = WidgetSamples::snapshot(state == "running", now, calc);
        data.team = WidgetSamples::team(now, calc);
    } else {
        return std::nullopt;
    }
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> view, kind, state, snapshotFile, nowText, zone, out;
    std::optional<WidgetFamily> family;
    std::optional<ColorScheme> scheme;
    std::optional<WidgetRenderingMode> mode;
    std::optional<Point> hit;
    bool offscreen = false, preview = false;
    WidgetFrameSettings settings;
    double scale = settings.pngScale;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--offscreen") {
            offscreen = true;
        } else if (arg == "--monochrome-preview") {
            preview = true;
        } else if (arg == "--view" || arg == "--kind" || arg == "--state" || arg == "--snapshot" || arg == "--now" ||
                   arg == "--tz" || arg == "--family" || arg == "--scheme" || arg == "--mode" || arg == "--scale" ||
                   arg == "--out" || arg == "--hit") {
            std::optional<std::string> v = value();
            if (!v) return fail(arg + " needs a value");
            if (arg == "--view") {
                if (*v != "signed-out") return fail("unknown view \"" + *v + "\"");
                view = *v;
            } else if (arg == "--kind") {
                if (*v != "timer") return fail("unknown kind \"" + *v + "\"");
                kind = *v;
            } else if (arg == "--state") {
                if (*v != "signed-out" && *v != "empty" && *v != "idle" && *v != "running") {
                    return fail("unknown state \"" + *v + "\"");
                }
                state = *v;
            } else if (arg == "--snapshot") {
                snapshotFile = *v;
            } else if (arg == "--now") {
                nowText = *v;
            } else if (arg == "--tz") {
                zone = *v;
            } else if (arg == "--family") {
                family = widgetFamily(*v);
                if (!family) return fail("unknown family \"" + *v + "\"");
            } else if (arg == "--scheme") {
                if (*v == "light") scheme = ColorScheme::light;
                else if (*v == "dark") scheme = ColorScheme::dark;
                else return fail("unknown scheme \"" + *v + "\"");
            } else if (arg == "--mode") {
                if (*v == "fullColor") mode = WidgetRenderingMode::fullColor;
                else if (*v == "accented") mode = WidgetRenderingMode::accented;
                else if (*v == "vibrant") mode = WidgetRenderingMode::vibrant;
                else return fail("unknown mode \"" + *v + "\"");
            } else if (arg == "--scale") {
                std::optional<double> s = number(*v);
                if (!s || *s <= 0 || *s > 16) return fail("scale must be a number above 0 and at most 16");
                scale = *s;
            } else if (arg == "--out") {
                if (!endsWith(*v, ".png") && !endsWith(*v, ".svg")) return fail("--out must name a .png or .svg file");
                out = *v;
            } else {
                auto comma = v->find(',');
                std::optional<double> x = comma == std::string::npos ? std::nullopt : number(v->substr(0, comma));
                std::optional<double> y = comma == std::string::npos ? std::nullopt : number(v->substr(comma + 1));
                if (!x || !y) return fail("--hit takes X,Y in widget points");
                hit = Point{*x, *y};
            }
        } else {
            return fail("unknown argument \"" + arg + "\"");
        }
    }
    if (view.has_value() == kind.has_value()) return fail("give either --view or --kind");
    if (kind && state.has_value() == snapshotFile.has_value()) return fail("--kind timer takes either --state or --snapshot");
    if (view && (state || snapshotFile || nowText || zone)) {
        return fail("--state, --snapshot, --now and --tz go with --kind timer");
    }
    if (!family || !scheme || !mode || !out) return fail("--family, --scheme, --mode and --out are required");

    // The views read the zone through the calendar's current zone, which is TZ.
    if (zone) {
        if (!TimeZone::named(*zone)) return fail("unknown time zone \"" + *zone + "\"");
        ::setenv("TZ", zone->c_str(), 1);
    }
    Date now = Date::fromMs(static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
    if (nowText) {
        std::optional<Date> parsed = ISODate::parse(*nowText);
        if (!parsed) return fail("--now takes an ISO 8601 instant such as 2026-12-16T14:00:00+01:00");
        now = *parsed;
    }

    View content = WidgetSignedOut{}.body();
    if (kind) {
        TimerWidgetData data;
        if (state) {
            data = *timerState(*state, now);
        } else {
            std::string error;
            std::optional<std::string> json = readFile(*snapshotFile, error);
            if (!json) {
                std::cerr << "widget-render: " << error << "\n";
                return 1;
            }
            try {
                data.snapshot = JSONDecoder{}.decode<WidgetSnapshot>(*json);
            } catch (const std::exception& e) {
                std::cerr << "widget-render: " << *snapshotFile << " is not a widget snapshot: " << e.what() << "\n";
                return 1;
            }
            data.team = TeamSnapshot::empty();
        }
        content = TimerWidgetView{TimerEntry{now, data}}.body();
    }

    EnvironmentValues env;
    env.set(keys::colorScheme, *scheme);
    env.set(keys::widgetRenderingMode, *mode);
    env.set(widgetOffscreenRender, offscreen);
    env.set(widgetMonochromePreview, preview);
    env.set(keys::renderDate, now.ms());
    // No appearance is stored for a render of its own: the widgets follow --scheme.
    InMemoryDefaultsSuite defaults;
    RenderedWidget widget = renderWidget(horavoWidgetBackground(content, defaults), *family, env, settings);

    bool written = endsWith(*out, ".svg") ? writeSVG(widget, *out) : writePNG(widget, *out, scale);
    if (!written) {
        std::cerr << "widget-render: cannot write " << *out << "\n";
        return 1;
    }
    if (hit) std::cout << hitTest(widget.tree, *hit).description() << "\n";
    return 0;
}
