// widget-render: draws a widget to PNG or SVG the way every host draws it
// (the bundle's configuration: background, margins and content) and, with
// --hit, prints what a tap at a point opens.
//
//   widget-render --kind KIND --family FAMILY
//                 [--state STATE | --preview | --snapshot FILE] [--team FILE] [--now ISO-INSTANT] [--tz ZONE]
//                 [--scheme light|dark] [--mode fullColor|accented|vibrant]
//                 [--offscreen] [--monochrome-preview] [--scale N]
//                 --out FILE.png|FILE.svg [--hit X,Y]
//   widget-render --view signed-out --family FAMILY [the drawing options] --out FILE [--hit X,Y]
//   widget-render contact-sheet --out FILE.png [--scale S]
//
// KIND is HoravoTimer (or timer) or HoravoTeam (or team); a family the widget
// does not support is refused. The entry comes from the widget's provider on
// the shared stores (a gallery snapshot, never the network), dated --now when
// given; from its placeholder with --preview; or from a named sample state at
// --now (default: the current time). --tz (default: the system's zone) is the
// zone the views read. --snapshot reads a stored widget snapshot's JSON (the
// timer widget) and --team a stored team snapshot's (signed in; it replaces
// the team the entry brings). A sample state draws in its own scheme and
// mode, the others in light and full colour, unless --scheme or --mode says
// otherwise.

#include <boost/asio/io_context.hpp>

#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/model/DayCalc.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/ui/HitTest.h"
#include "platform/ui/Painter.h"
#include "tools/widget-render/CommandLine.h"
#include "tools/widget-render/ContactSheet.h"
#include "tools/widget-render/SampleStates.h"
#include "widgets/WidgetBundle.h"
#include "widgets/views/WidgetEnvironment.h"
#include "widgets/views/WidgetSignedOut.h"

namespace {

using namespace horavo;
using namespace horavo::ui;

constexpr const char* usage =
    "usage: widget-render --kind KIND --family FAMILY\n"
    "                     [--state STATE | --preview | --snapshot FILE] [--team FILE] [--now ISO-INSTANT] [--tz ZONE]\n"
    "                     [--scheme light|dark] [--mode fullColor|accented|vibrant]\n"
    "                     [--offscreen] [--monochrome-preview] [--scale N]\n"
    "                     --out FILE.png|FILE.svg [--hit X,Y]\n"
    "       widget-render --view signed-out --family FAMILY [drawing options] --out FILE [--hit X,Y]\n"
    "       widget-render contact-sheet --out FILE.png [--scale S]\n";

// A stored snapshot is small; anything far larger is not one.
constexpr std::size_t maxSnapshotBytes = 16 * 1024 * 1024;

// A value that cannot be used: one line that names it.
int fail(const std::string& message) {
    std::cerr << "widget-render: " << message << "\n";
    return 2;
}

// Arguments that do not fit together: the line and the usage.
int usageError(const std::string& message) {
    std::cerr << "widget-render: " << message << "\n" << usage;
    return 2;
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

// The entry's typed value, to change what a file replaces.
template <class Entry>
Entry typed(const widgetkit::AnyEntry& entry) {
    return *std::static_pointer_cast<const Entry>(entry.entry);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "contact-sheet") {
        return render::contactSheetCommand(std::vector<std::string>(argv + 2, argv + argc), std::cerr);
    }

    std::optional<std::string> view, kind, state, snapshotFile, teamFile, nowText, zone, out, familyText;
    std::optional<ColorScheme> scheme;
    std::optional<WidgetRenderingMode> mode;
    std::optional<Point> hit;
    bool offscreen = false, monochromePreview = false, placeholder = false;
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
            monochromePreview = true;
        } else if (arg == "--preview") {
            placeholder = true;
        } else if (arg == "--view" || arg == "--kind" || arg == "--state" || arg == "--snapshot" || arg == "--team" ||
                   arg == "--now" || arg == "--tz" || arg == "--family" || arg == "--scheme" || arg == "--mode" ||
                   arg == "--scale" || arg == "--out" || arg == "--hit") {
            std::optional<std::string> v = value();
            if (!v) return usageError(arg + " needs a value");
            if (arg == "--view") {
                if (*v != "signed-out") return fail("unknown view \"" + *v + "\"");
                view = *v;
            } else if (arg == "--kind") {
                kind = *v == "timer" ? std::string(TimerWidget::kindName)
                       : *v == "team" ? std::string(TeamWidget::kindName)
                                      : *v;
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
                familyText = *v;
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
                std::optional<double> s = render::number(*v);
                if (!s || *s <= 0 || *s > 16) return fail("scale must be a number above 0 and at most 16");
                scale = *s;
            } else if (arg == "--out") {
                if (!v->ends_with(".png") && !v->ends_with(".svg")) return fail("--out must name a .png or .svg file");
                out = *v;
            } else {
                auto comma = v->find(',');
                std::optional<double> x =
                    comma == std::string::npos ? std::nullopt : render::number(v->substr(0, comma));
                std::optional<double> y = comma == std::string::npos ? std::nullopt : render::number(v->substr(comma + 1));
                if (!x || !y) return fail("--hit takes X,Y in widget points");
                hit = Point{*x, *y};
            }
        } else {
            return usageError("unknown argument \"" + arg + "\"");
        }
    }
    if (view.has_value() == kind.has_value()) return usageError("give either --view or --kind");
    if (view && (state || snapshotFile || teamFile || nowText || zone || placeholder)) {
        return usageError("--state, --preview, --snapshot, --team, --now and --tz go with --kind");
    }
    if (int(state.has_value()) + int(placeholder) + int(snapshotFile.has_value()) > 1) {
        return usageError("give at most one of --state, --preview and --snapshot");
    }
    if (placeholder && teamFile) return usageError("--team does not go with --preview");
    if (!familyText || !out) return usageError("--family and --out are required");

    std::string error;
    const std::optional<Date> moment = render::zoneAndNow(zone, nowText, error);
    if (!moment) return fail(error);
    const Date now = *moment;

    EnvironmentValues env;
    env.set(widgetOffscreenRender, offscreen);
    env.set(widgetMonochromePreview, monochromePreview);
    env.set(keys::renderDate, now.ms());
    RenderedWidget widget;
    if (view) {
        const auto family = widgetFamily(*familyText);
        if (!family) return fail("unknown family \"" + *familyText + "\"");
        env.set(keys::colorScheme, scheme.value_or(ColorScheme::light));
        env.set(keys::widgetRenderingMode, mode.value_or(WidgetRenderingMode::fullColor));
        // No appearance is stored for a bare view: it follows --scheme.
        InMemoryDefaultsSuite defaults;
        widget = renderWidget(horavoWidgetBackground(WidgetSignedOut{}.body(), defaults), *family, env, settings);
    } else {
        boost::asio::io_context io;
        const bool live = !state && !snapshotFile;
        WidgetEnvironment widgetEnv;
        if (live) {
            widgetEnv = WidgetEnvironment::standard(io.get_executor());
            // The providers date their entries now: --now when given.
            widgetEnv.clock = [ms = now.ms()] { return ms; };
        } else {
            widgetEnv.executor = io.get_executor();
            // A sample or a file is a fixed picture: no stored appearance changes it.
            widgetEnv.defaults = std::make_shared<InMemoryDefaultsSuite>();
        }
        const widgetkit::WidgetBundle bundle = HoravoWidgetBundle::body(widgetEnv);
        const auto found = bundle.find(*kind, *familyText);
        if (!found.widget) return fail(found.error);
        const widgetkit::TimelineContext context{found.family, placeholder};
        const bool timer = found.widget->kind == TimerWidget::kindName;
        if (snapshotFile && !timer) return fail("--snapshot goes with the timer widget");

        std::optional<TeamSnapshot> storedTeam;
        if (teamFile) {
            storedTeam = readStored<TeamSnapshot>(*teamFile, "team snapshot");
            if (!storedTeam) return 1;
        }
        widgetkit::AnyEntry entry;
        ColorScheme entryScheme = ColorScheme::light;
        WidgetRenderingMode entryMode = WidgetRenderingMode::fullColor;
        if (state) {
            const auto sample = render::sampleState(*state, now, DayCalc::current());
            if (!sample) return fail("unknown state \"" + *state + "\" (" + render::sampleStateList(true) + ")");
            entry = *sample->entry(found.widget->kind);
            entryScheme = sample->scheme;
            entryMode = sample->mode;
        } else if (snapshotFile) {
            std::optional<WidgetSnapshot> stored = readStored<WidgetSnapshot>(*snapshotFile, "widget snapshot");
            if (!stored) return 1;
            entry = widgetkit::anyEntry(TimerEntry{now, TimerWidgetData{*stored, TeamSnapshot::empty(), 0, 1}});
        } else if (placeholder) {
            entry = found.widget->placeholder(context);
        } else {
            found.widget->getSnapshot(context, [&](widgetkit::AnyEntry e) { entry = std::move(e); });
        }
        if (storedTeam) {
            if (timer) {
                TimerEntry changed = typed<TimerEntry>(entry);
                changed.data.team = *storedTeam;
                entry = widgetkit::anyEntry(std::move(changed));
            } else {
                TeamEntry changed = typed<TeamEntry>(entry);
                changed.team = *storedTeam;
                changed.signedIn = true;
                entry = widgetkit::anyEntry(std::move(changed));
            }
        }
        env.set(keys::colorScheme, scheme.value_or(entryScheme));
        env.set(keys::widgetRenderingMode, mode.value_or(entryMode));
        widget = widgetkit::renderEntry(*found.widget, entry, found.family, env, settings);
    }

    bool written = out->ends_with(".svg") ? writeSVG(widget, *out) : writePNG(widget, *out, scale);
    if (!written) {
        std::cerr << "widget-render: cannot write " << *out << "\n";
        return 1;
    }
    if (hit) std::cout << hitTest(widget.tree, *hit).description() << "\n";
    return 0;
}
