// widget-render: draws a widget view to PNG or SVG and, with --hit, prints
// what a tap at a point opens.
//
//   widget-render (--view signed-out
//                  | --kind timer (--state signed-out|empty|idle|running | --snapshot FILE) [--team FILE]
//                    [--now ISO-INSTANT] [--tz ZONE]
//                  | --kind team (--state signed-out|empty|loaded-other-day|members | --team FILE)
//                    [--now ISO-INSTANT] [--tz ZONE])
//                 --family small|medium|large|extraLarge
//                 --scheme light|dark --mode fullColor|accented|vibrant
//                 [--offscreen] [--monochrome-preview] [--scale N]
//                 --out FILE.png|FILE.svg [--hit X,Y]
//
// The states are the preview samples at --now (default: the current time)
// in --tz (default: the system's zone). Timer: "empty" is signed in with no
// tasks and no heat days; the large families show the sample team. Team:
// "empty" is signed in with a team never loaded, "loaded-other-day" the
// sample team as fetched yesterday, "members" the sample team today; the
// team widget has no extra-large family. --snapshot reads a stored widget
// snapshot's JSON and --team a stored team snapshot's (signed in; for the
// timer it replaces the team the state brings).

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
#include "widgets/views/TeamWidgetContent.h"
#include "widgets/views/TimerWidgetView.h"
#include "widgets/views/WidgetEnvironment.h"
#include "widgets/views/WidgetSignedOut.h"

namespace {

using namespace horavo;
using namespace horavo::ui;

constexpr const char* usage =
    "usage: widget-render (--view signed-out\n"
    "                      | --kind timer (--state signed-out|empty|idle|running | --snapshot FILE) [--team FILE]\n"
    "                        [--now ISO-INSTANT] [--tz ZONE]\n"
    "                      | --kind team (--state signed-out|empty|loaded-other-day|members | --team FILE)\n"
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

// A stored value's JSON from a file, decoded; none after printing why.
template <class T>
std::optional<T> readStored(const std::string& path, const char* what) {
    std::string error;
    std::optional<std::string> json = readFile(path, error);
    if (!json) {
        std::cerr << "widget-render: " << error << "\n";
        return std::nullopt;
    }
    try {
        return JSONDecoder{}.decode<T>(*json);
    } catch (const std::exception& e) {
        std::cerr << "widget-render: " << path << " is not a " << what << ": " << e.what() << "\n";
        return std::nullopt;
    }
}

// The team widget's entry for a named state, from the preview samples.
std::optional<TeamEntry> teamState(const std::string& state, Date now) {
    const DayCalc calc = DayCalc::current();
    TeamEntry entry{now, WidgetSamples::team(now, calc), true};
    if (state == "signed-out") {
        entry.signedIn = false;
    } else if (state == "empty") {
        entry.team = TeamSnapshot::empty();
    } else if (state == "loaded-other-day") {
        entry.team.day = calc.dayKey(calc.addDays(calc.startOfDay(now), -1));
        entry.team.fetchedAt = calc.addDays(Date::fromMs(entry.team.fetchedAt), -1).ms();
    } else if (state != "members") {
        return std::nullopt;
    }
    return entry;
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
    std::optional<std::string> view, kind, state, snapshotFile, teamFile, nowText, zone, out;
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
        } else if (arg == "--view" || arg == "--kind" || arg == "--state" || arg == "--snapshot" || arg == "--team" ||
                   arg == "--now" || arg == "--tz" || arg == "--family" || arg == "--scheme" || arg == "--mode" ||
                   arg == "--scale" || arg == "--out" || arg == "--hit") {
            std::optional<std::string> v = value();
            if (!v) return fail(arg + " needs a value");
            if (arg == "--view") {
                if (*v != "signed-out") return fail("unknown view \"" + *v + "\"");
                view = *v;
            } else if (arg == "--kind") {
                if (*v != "timer" && *v != "team") return fail("unknown kind \"" + *v + "\"");
                kind = *v;
            } else if (arg == "--state") {
                state = *v;
            } else if (arg == "--snapshot") {
                snapshotFile = *v;
            } else if (arg == "--team") {
                teamFile = *v;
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
    if (view && (state || snapshotFile || teamFile || nowText || zone)) {
        return fail("--state, --snapshot, --team, --now and --tz go with --kind");
    }
    const bool team = kind == "team";
    if (kind == "timer") {
        if (state.has_value() == snapshotFile.has_value()) return fail("--kind timer takes either --state or --snapshot");
        if (state && *state != "signed-out" && *state != "empty" && *state != "idle" && *state != "running") {
            return fail("unknown timer state \"" + *state + "\"");
        }
    }
    if (team) {
        if (snapshotFile) return fail("--snapshot goes with --kind timer");
        if (state.has_value() == teamFile.has_value()) return fail("--kind team takes either --state or --team");
        if (state && *state != "signed-out" && *state != "empty" && *state != "loaded-other-day" && *state != "members") {
            return fail("unknown team state \"" + *state + "\"");
        }
    }
    if (!family || !scheme || !mode || !out) return fail("--family, --scheme, --mode and --out are required");
    if (team && *family == WidgetFamily::extraLarge) return fail("the team widget has no extraLarge family");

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

    std::optional<TeamSnapshot> storedTeam;
    if (teamFile) {
        storedTeam = readStored<TeamSnapshot>(*teamFile, "team snapshot");
        if (!storedTeam) return 1;
    }
    View content = WidgetSignedOut{}.body();
    if (team) {
        TeamEntry entry = state ? *teamState(*state, now) : TeamEntry{now, *storedTeam, true};
        content = TeamWidgetContent{entry.team, entry.signedIn, entry.date}.body();
    } else if (kind) {
        TimerWidgetData data;
        if (state) {
            data = *timerState(*state, now);
        } else {
            std::optional<WidgetSnapshot> stored = readStored<WidgetSnapshot>(*snapshotFile, "widget snapshot");
            if (!stored) return 1;
            data.snapshot = *stored;
            data.team = TeamSnapshot::empty();
        }
        if (storedTeam) data.team = *storedTeam;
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
