/*
 * Turns the snapshot's day totals into a canvas of week columns with a caption line below. The
 * body first asks for a grid with the number of weeks picked from the width, then reads colour
 * mode, scheme and theme from the environment into a copy of the view without the snapshot. That
 * copy does the drawing. Cells and caption total come from the same shared grid, so they agree.
 */
#include "widgets/views/WidgetHeatMap.h"

#include <algorithm>
#include <memory>

#include "kit/model/Saturating.h"
#include "kit/model/Time.h"
#include "kit/widgetdata/WidgetLayout.h"
#include "widgets/views/MinuteText.h"

namespace horavo {

using namespace ui;

View WidgetHeatMap::body() const {
    constexpr double cell = WidgetLayout::heatCell, gap = WidgetLayout::heatGap;
    const int64_t weeks = WidgetHeat::weeksFor(width, cell, gap);
    // Worked out once per body: the layout may measure the block several times.
    auto grid = std::make_shared<const std::optional<WidgetHeat::Grid>>(s.heatGrid(now, weeks, DayCalc::current()));
    // The pointer is always set; it is the optional behind it that is empty when there is no grid.
    if (!*grid) return EmptyView();

    return EnvironmentReader([now = now, width = width, grid, weeks](const EnvironmentValues& env) {
        // The drawing reads only the colour mode and scheme, not the snapshot.
        const WidgetHeatMap map{{}, now, width, WidgetColorMode::read(env), env[keys::colorScheme], env[keys::theme]};

        const std::string caption = WidgetHeat::caption(weeks);
        // A grid total far beyond any real one saturates rather than overflows.
        const std::string total = minuteText(saturatingMul((*grid)->totalMinutes, MINUTE_MS));
        // The height is fixed at seven cells, the six gaps between them and the label strip. The
        // width is left open, and draw centres the columns in what it gets.
        View canvas = Canvas([map, grid](GraphicsContext& context, Size size) {
                          map.draw(context, size, **grid, cell, gap);
                      })
                          .frame(std::nullopt, 7 * cell + WidgetLayout::heatLabels + 6 * gap)
                          .widgetAccentable();
        View captionLine = HStack({Text(caption), Spacer(),
                                   Text(total).monospacedDigit().contentTransition(ContentTransition::numericText())},
                                  VerticalAlignment::center)
                               .font(Font::system(11))
                               .foregroundStyle(Style::secondary())
                               .frame(std::nullopt, WidgetLayout::heatCaption, Alignment::bottom());
        return VStack({canvas, captionLine}, HorizontalAlignment::leading, 0)
            .accessibilityElementIgnoringChildren()
            .accessibilityLabel(caption + ": " + total + " tracked");
    });
}

void WidgetHeatMap::draw(GraphicsContext& context, Size size, const WidgetHeat::Grid& grid, double cell,
                         double gap) const {
    const bool full = color.isFullColor();
    const bool dark = scheme == ColorScheme::dark;
    const Color primary = theme.resolve(SemanticColor::primary, scheme);
    const Color green = theme.resolve(SemanticColor::green, scheme);
    // Multiplies the opacity instead of replacing it, so a theme colour that is already
    // translucent stays so: 0.5 at 0.32 gives 0.16.
    auto tinted = [](Color c, double opacity) { return Style::of(c.withOpacity(c.opacity * opacity)); };

    const auto n = static_cast<double>(grid.cells.size());
    const double step = cell + gap;
    // n columns have n - 1 gaps between them. The max keeps the first column at the left edge when
    // the grid is wider than the canvas.
    const double x0 = std::max(0.0, (size.width - (n * cell + (n - 1) * gap)) * 0.5);
    const double top = WidgetLayout::heatLabels;
    const double radius = 0.26 * cell;

    for (const auto& month : grid.months) {
        context.draw(Text(month.label).font(Font::system(10)).foregroundStyle(Style::secondary()),
                     {x0 + step * static_cast<double>(month.week), 0}, UnitPoint::topLeading());
    }
    const Style empty = tinted(primary, !full ? 0.14 : (dark ? 0.1 : 0.065));
    for (std::size_t i = 0; i < grid.cells.size(); ++i) {
        const double x = x0 + step * static_cast<double>(i);
        for (std::size_t j = 0; j < grid.cells[i].size(); ++j) {
            const int64_t minutes = grid.cells[i][j];
            if (minutes < 0) continue;  // after today
            const Rect r{{x, top + step * static_cast<double>(j)}, {cell, cell}};
            // Positive minutes clamp to levels 1 to 4, which keeps the index inside the table and
            // a tracked day off entry 0, whose opacity of 0 would hide it.
            const Style fill =
                minutes == 0 ? empty
                             : tinted(full ? green : primary, levelOpacity[std::clamp<int64_t>(WidgetHeat::level(minutes), 1, 4)]);
            context.fill(Path::roundedRect(r, radius), fill);
        }
    }
    // The outline lies 1.2 points outside today's cell on each side, so width and height grow by
    // 2.4; the radius grows by 1.2 to follow the cell's corners.
    const Rect today{{x0 + step * static_cast<double>(grid.todayWeek) - 1.2,
                      top + step * static_cast<double>(grid.todayRow) - 1.2},
                     {cell + 2.4, cell + 2.4}};
    context.stroke(Path::roundedRect(today, radius + 1.2), tinted(primary, 0.55), 1.2);
}

}  // namespace horavo
