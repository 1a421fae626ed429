// widget-render: draws a widget view to PNG or SVG and, with --hit, prints
// what a tap at a point opens.
//
//   widget-render --view signed-out --family small|medium|large|extraLarge
//                 --scheme light|dark --mode fullColor|accented|vibrant
//                 [--offscreen] [--monochrome-preview] [--scale N]
//                 --out FILE.png|FILE.svg [--hit X,Y]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/ui/HitTest.h"
#include "platform/ui/Painter.h"
#include "widgets/views/WidgetEnvironment.h"
#include "widgets/views/WidgetSignedOut.h"

namespace {

using namespace horavo;
using namespace horavo::ui;

constexpr const char* usage =
    "usage: widget-render --view signed-out --family small|medium|large|extraLarge\n"
    "                     --scheme light|dark --mode fullColor|accented|vibrant\n"
    "                     [--offscreen] [--monochrome-preview] [--scale N]\n"
    "                     --out FILE.png|FILE.svg [--hit X,Y]\n";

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

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> view, out;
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
        } else if (arg == "--view" || arg == "--family" || arg == "--scheme" || arg == "--mode" || arg == "--scale" ||
                   arg == "--out" || arg == "--hit") {
            std::optional<std::string> v = value();
            if (!v) return fail(arg + " needs a value");
            if (arg == "--view") {
                if (*v != "signed-out") return fail("unknown view \"" + *v + "\"");
                view = *v;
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
    if (!view || !family || !scheme || !mode || !out) return fail("--view, --family, --scheme, --mode and --out are required");

    EnvironmentValues env;
    env.set(keys::colorScheme, *scheme);
    env.set(keys::widgetRenderingMode, *mode);
    env.set(widgetOffscreenRender, offscreen);
    env.set(widgetMonochromePreview, preview);
    env.set(keys::renderDate, static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             std::chrono::system_clock::now().time_since_epoch())
                                                             .count()));
    // No appearance is stored for a render of its own: the widgets follow --scheme.
    InMemoryDefaultsSuite defaults;
    RenderedWidget widget = renderWidget(horavoWidgetBackground(WidgetSignedOut{}.body(), defaults), *family, env, settings);

    bool written = endsWith(*out, ".svg") ? writeSVG(widget, *out) : writePNG(widget, *out, scale);
    if (!written) {
        std::cerr << "widget-render: cannot write " << *out << "\n";
        return 1;
    }
    if (hit) std::cout << hitTest(widget.tree, *hit).description() << "\n";
    return 0;
}
