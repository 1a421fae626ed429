/*
 * Lays out a grid of sample renderings in points, converts it to pixels, then paints it onto one
 * image. The layout step fills in the columns, rows and top-left positions, and the drawing step
 * reads those positions back, so both must use the same scale and settings. The command checks its
 * arguments, sets TZ before it builds the bundle, and gives the day calculations that same zone,
 * so that the views and the sample data agree on the day. It returns 2 for unusable arguments, and
 * 1 when the zone is missing or the image cannot be written.
 */
#include "tools/widget-render/ContactSheet.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "platform/calendar/TimeZone.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "tools/widget-render/CommandLine.h"
#include "tools/widget-render/Compose.h"
#include "widgets/WidgetBundle.h"

namespace horavo::render {

using widgetkit::WidgetFamily;

namespace {

std::string familyLabel(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::small: return "small";
        case WidgetFamily::medium: return "medium";
        case WidgetFamily::large: return "large";
        case WidgetFamily::extraLarge: return "extra large";
    }
    // Reached only by a value outside the four enumerators; without it the function would end
    // without returning a string.
    return "small";
}

// Positions are summed in points and rounded only here, so rounding errors do not add up from
// column to column. At scale 1.25, 58 points become 72.5 and then 73 pixels.
int pixels(double points, double scale) { return static_cast<int>(std::lround(points * scale)); }

// A label's text laid out in a box of its own, transparent around the ink.
ui::Raster label(const std::string& text, ui::Size box, double size, const ContactSheetSettings& settings,
                 double scale) {
    const ui::View view = ui::Text(text)
                              .font(ui::Font::system(size, ui::FontWeight::semibold))
                              .foregroundStyle(ui::Style::of(settings.ink))
                              .lineLimit(2)
                              .frame(box.width, box.height, ui::Alignment::topLeading());
    ui::RenderedWidget drawn;
    // The layout is proposed the same box that becomes the drawn size, so the text wraps within
    // the raster that the caller places.
    drawn.tree = ui::layout(view, ui::ProposedSize::of(box));
    drawn.size = box;
    drawn.cornerRadius = 0;
    return ui::rasterize(drawn, scale);
}

}  // namespace

// The render date is taken from the timer entry for both kinds, which works because sampleState
// dates both entries alike. A kind that has no sample entry is rendered with an empty AnyEntry.
ui::RenderedWidget renderSample(const widgetkit::WidgetConfiguration& widget, const SampleState& state,
                                WidgetFamily family, const ui::WidgetFrameSettings& frame) {
    ui::EnvironmentValues environment;
    environment.set(ui::keys::colorScheme, state.scheme);
    environment.set(ui::keys::widgetRenderingMode, state.mode);
    environment.set(ui::keys::renderDate, state.timer.date.ms());
    const auto entry = state.entry(widget.kind);
    return widgetkit::renderEntry(widget, entry ? *entry : widgetkit::AnyEntry{}, family, environment, frame);
}

std::vector<SheetColumn> sheetColumns(const widgetkit::WidgetBundle& bundle) {
    std::vector<SheetColumn> columns;
    for (const auto& widget : bundle) {
        for (const auto family : widget.supportedFamilies) {
            // The column keeps a pointer to the bundle's widget, not a copy, so the bundle must
            // outlive the columns and any sheet that holds them, and must not be changed
            // meanwhile.
            columns.push_back({&widget, family, widget.kind + " " + familyLabel(family)});
        }
    }
    return columns;
}

ContactSheet contactSheetLayout(const widgetkit::WidgetBundle& bundle, double scale, const DayCalc& calc,
                                const ContactSheetSettings& settings) {
    ContactSheet sheet;
    sheet.columns = sheetColumns(bundle);
    const Date now = Date::fromMs(settings.instantMs);
    // The dereference relies on sampleState having a branch for each listed name. A name added to
    // the list without one would dereference an empty optional here.
    for (const auto& name : sampleStateNames()) sheet.rows.push_back(*sampleState(name, now, calc));

    // Column lefts and row tops in points; each row as tall as its tallest family.
    std::vector<double> lefts;
    // With the default settings the first column starts at 24 + 150 + 16 = 190 points. Each
    // further column starts one family width and one gap after the last, so columns differ in
    // width while rows share one height.
    double x = settings.margin + settings.rowLabelWidth + settings.gap;
    for (const auto& column : sheet.columns) {
        lefts.push_back(x);
        x += settings.frame.size(column.family).width + settings.gap;
    }
    double rowHeight = 0;
    for (const auto& column : sheet.columns) rowHeight = std::max(rowHeight, settings.frame.size(column.family).height);
    const double firstTop = settings.margin + settings.columnLabelHeight;
    // The loop leaves a gap after the last column, which is taken off before the right margin is
    // added. The height does the same for the last row: with the defaults, eight rows of height h
    // need 58 + 8(h + 16) - 16 + 24 points.
    sheet.width = pixels(x - settings.gap + settings.margin, scale);
    sheet.height =
        pixels(firstTop + sheet.rows.size() * (rowHeight + settings.gap) - settings.gap + settings.margin, scale);
    for (const double left : lefts) sheet.columnLabels.emplace_back(pixels(left, scale), pixels(settings.margin, scale));
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        const double top = firstTop + r * (rowHeight + settings.gap);
        sheet.rowLabels.emplace_back(pixels(settings.margin, scale), pixels(top, scale));
        sheet.cells.emplace_back();
        // Cells are stored by row first, then column, and share the row's top; a family shorter
        // than the row leaves page colour beneath it.
        for (const double left : lefts) sheet.cells.back().emplace_back(pixels(left, scale), pixels(top, scale));
    }
    return sheet;
}

ContactSheet makeContactSheet(const widgetkit::WidgetBundle& bundle, double scale, const DayCalc& calc,
                              const ContactSheetSettings& settings) {
    ContactSheet sheet = contactSheetLayout(bundle, scale, calc, settings);
    // The page has to be filled before anything is drawn, since drawOver writes into existing
    // pixels and does not enlarge the raster.
    sheet.image = filled(sheet.width, sheet.height, settings.page);
    for (std::size_t c = 0; c < sheet.columns.size(); ++c) {
        // The label box is 6 points shorter than its strip, 28 of 34 by default, which keeps a
        // wrapped label clear of the cells below.
        const ui::Size box{settings.frame.size(sheet.columns[c].family).width, settings.columnLabelHeight - 6};
        const auto [x, y] = sheet.columnLabels[c];
        drawOver(sheet.image, label(sheet.columns[c].label, box, 13, settings, scale), x, y);
    }
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        const auto [labelX, labelY] = sheet.rowLabels[r];
        drawOver(sheet.image, label(sheet.rows[r].label, {settings.rowLabelWidth, 60}, 15, settings, scale), labelX,
                 labelY);
        for (std::size_t c = 0; c < sheet.columns.size(); ++c) {
            const auto& column = sheet.columns[c];
            const auto [x, y] = sheet.cells[r][c];
            drawOver(sheet.image,
                     ui::rasterize(renderSample(*column.widget, sheet.rows[r], column.family, settings.frame), scale),
                     x, y);
        }
    }
    return sheet;
}

int contactSheetCommand(const std::vector<std::string>& args, std::ostream& err) {
    const char* usage = "usage: widget-render contact-sheet --out FILE.png [--scale S]\n";
    std::optional<std::string> file;
    double scale = 1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Arguments are taken in pairs, so an option without a value is refused together with
        // unknown ones. Once the value is read, i points at it and the option is at i - 1. A
        // repeated option overrides the earlier one.
        if (i + 1 >= args.size() || (args[i] != "--out" && args[i] != "--scale")) {
            err << "widget-render: contact-sheet takes --out FILE.png and --scale S\n" << usage;
            return 2;
        }
        const std::string& value = args[++i];
        if (args[i - 1] == "--out") {
            if (!value.ends_with(".png")) {
                err << "widget-render: --out must name a .png file\n";
                return 2;
            }
            file = value;
        } else {
            const std::optional<double> number = render::number(value);
            // A sheet is large already: at most four pixels per point.
            if (!number || !(*number > 0) || *number > 4) {
                err << "widget-render: scale must be a number above 0 and at most 4\n";
                return 2;
            }
            scale = *number;
        }
    }
    if (!file) {
        err << "widget-render: contact-sheet needs --out\n" << usage;
        return 2;
    }

    const ContactSheetSettings settings;
    // The views read the zone through the calendar's current zone, which is TZ.
    ::setenv("TZ", settings.zone.c_str(), 1);
    const auto zone = TimeZone::named(settings.zone);
    if (!zone) {
        err << "widget-render: the time zone " << settings.zone << " is not installed\n";
        return 1;
    }
    // Declared before the environment and the bundle, so it is destroyed after them, while their
    // executor still refers to it. This function never runs it: the cells are drawn from sample
    // entries.
    boost::asio::io_context io;
    WidgetEnvironment env;
    env.executor = io.get_executor();
    // No stored appearance: each state's scheme holds.
    env.defaults = std::make_shared<InMemoryDefaultsSuite>();
    const widgetkit::WidgetBundle bundle = HoravoWidgetBundle::body(env);
    const ContactSheet sheet = makeContactSheet(bundle, scale, DayCalc(*zone), settings);
    if (!ui::writePNG(sheet.image, *file)) {
        err << "widget-render: cannot write " << *file << "\n";
        return 1;
    }
    return 0;
}

}  // namespace horavo::render
