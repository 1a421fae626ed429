#pragma once
// One picture of every widget: a column per supported (kind, family), in the
// bundle's order, and a row per sample state, each cell drawn exactly as the
// render tool draws that kind, family and state alone, on the sheet's page,
// with the row and column labels. Fixed instant and zone, so the sheet is the
// same on every machine.

#include <iosfwd>
#include <string>
#include <vector>

#include "kit/model/DayCalc.h"
#include "platform/ui/Painter.h"
#include "platform/widgetkit/WidgetBundle.h"
#include "tools/widget-render/SampleStates.h"

namespace horavo::render {

// How a host draws a sample state: the widget's content for the state's
// entry of that kind, in the state's scheme and rendering mode, timer texts
// at the state's instant.
ui::RenderedWidget renderSample(const widgetkit::WidgetConfiguration& widget, const SampleState& state,
                                widgetkit::WidgetFamily family, const ui::WidgetFrameSettings& frame = {});

struct ContactSheetSettings {
    ui::Color page = ui::Color::hex(0xECEEF1);
    ui::Color ink = ui::Color::hex(0x1F2329);
    // In points.
    double margin = 24;
    double rowLabelWidth = 150;
    double columnLabelHeight = 34;
    double gap = 16;
    ui::WidgetFrameSettings frame;
    // 2026-12-16T14:00:00+01:00, in this zone.
    std::int64_t instantMs = 1'797'426'000'000;
    std::string zone = "Europe/Prague";
};

struct SheetColumn {
    const widgetkit::WidgetConfiguration* widget = nullptr;
    widgetkit::WidgetFamily family = widgetkit::WidgetFamily::small;
    std::string label;  // "HoravoTimer extra large"
};

struct ContactSheet {
    ui::Raster image;  // empty in a layout alone
    int width = 0;  // pixels
    int height = 0;
    std::vector<SheetColumn> columns;
    std::vector<SampleState> rows;
    // Top-left pixel of cell (row, column), and of each label.
    std::vector<std::vector<std::pair<int, int>>> cells;
    std::vector<std::pair<int, int>> rowLabels;
    std::vector<std::pair<int, int>> columnLabels;
};

// Every supported (kind, family) of the bundle, in its order.
std::vector<SheetColumn> sheetColumns(const widgetkit::WidgetBundle& bundle);

// Where everything lies at `scale` pixels per point, without drawing.
ContactSheet contactSheetLayout(const widgetkit::WidgetBundle& bundle, double scale, const DayCalc& calc,
                                const ContactSheetSettings& settings = {});

// The sheet at `scale` pixels per point. The views read the zone through the
// calendar's current zone: the caller sets it to settings.zone first.
ContactSheet makeContactSheet(const widgetkit::WidgetBundle& bundle, double scale, const DayCalc& calc,
                              const ContactSheetSettings& settings = {});

// `widget-render contact-sheet --out FILE.png [--scale S]` (args after the
// command's name): writes the sheet of the bundle with no stored appearance;
// the exit status (2 for bad usage).
int contactSheetCommand(const std::vector<std::string>& args, std::ostream& err);

}  // namespace horavo::render
