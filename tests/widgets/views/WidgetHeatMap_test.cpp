/*
 * Checks the heat map of tracked minutes per day: its grid, colours, caption and behaviour on
 * absent or huge data. `heatSnapshot` builds a snapshot with chosen minutes per day, `lay` lays
 * the map out at a given width, and `canvasOf` picks the canvas node whose recorded drawing
 * commands the tests read. Commands and `canvasColors` run in parallel, so one index gives both a
 * shape and its colour. Columns are weeks and rows are weekdays from Monday; cells are 11 points
 * with a 2.5 point gap, hence the step of 13.5, and start 13 points down, below the month labels.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "tests/platform/ui/LeakSuppressions.h"
#include "tests/widgets/views/TimerViewsFixture.h"
#include "widgets/views/MinuteText.h"
#include "widgets/views/WidgetEnvironment.h"
#include "widgets/views/WidgetHeatMap.h"

namespace horavo {
namespace {

using namespace ui;
using Cmd = GraphicsContext::Command;
using ::horavo::test::expectPixel;
using ::horavo::test::only;
using ::horavo::test::sample;
using ::horavo::test::sampleEnvironment;
using ::horavo::test::sampleNow;

// 2026-12-16 is a Wednesday: today sits in row 2 of the last column.
constexpr int64_t todayRow = 2;

// A signed-in snapshot whose heat days end today; `recent` are the minutes of
// the days before today, yesterday first; today shows `todayMinutes`.
WidgetSnapshot heatSnapshot(std::vector<int64_t> recent, int64_t todayMinutes = 0) {
    WidgetSnapshot s = sample(false);
    // The last entry stands for today and stays 0; today's minutes reach the map only through
    // `todayTotalMs`.
    std::vector<int64_t> days(WidgetHeat::days, 0);
    // Yesterday goes to the second entry from the end, and each further value one place earlier.
    // `recent` must therefore be shorter than the number of heat days, or the index would wrap
    // below zero.
    for (std::size_t k = 0; k < recent.size(); ++k) days[days.size() - 2 - k] = recent[k];
    s.heatDays = days;
    s.heatEndKey = DayCalc::current().dayKey(sampleNow());
    // Both keys name the same day, so the stored days are current and need no shifting.
    s.todayKey = s.heatEndKey;
    s.todayTotalMs = todayMinutes * MINUTE_MS;
    return s;
}

LaidOutNode lay(const View& v, double width, EnvironmentValues env = sampleEnvironment()) {
    return layout(v, {width, std::nullopt}, env);
}

// Returns a reference into `tree`, so callers keep the tree in a named variable for as long as
// they use the canvas.
const LaidOutNode& canvasOf(const LaidOutNode& tree) { return only(findKind(tree, ViewKind::canvas), "canvas"); }

// Returns indices rather than commands, because the index also finds the matching colour and shows
// the drawing order.
std::vector<std::size_t> commandsOf(const LaidOutNode& canvas, Cmd::Kind kind) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < canvas.canvas.size(); ++i) {
        if (canvas.canvas[i].kind == kind) out.push_back(i);
    }
    return out;
}

// The opacity of the fill of cell (column, row), or -1 when none is drawn there.
double cellOpacity(const LaidOutNode& canvas, double x0, int64_t column, int64_t row) {
    for (std::size_t i : commandsOf(canvas, Cmd::Kind::fill)) {
        const Rect& r = canvas.canvas[i].path.parts.at(0).rect;
        // Positions come from floating point sums, so they are compared with a small tolerance.
        // Cell (22, 3) with `x0` 5.25 is looked for at 5.25 + 297 = 302.25 across and 13 + 40.5 =
        // 53.5 down.
        if (std::abs(r.minX() - (x0 + 13.5 * double(column))) < 1e-9 && std::abs(r.minY() - (13 + 13.5 * double(row))) < 1e-9) {
            return canvas.canvasColors[i].opacity;
        }
    }
    // No real opacity is negative, so -1 cannot be mistaken for a very faint cell.
    return -1;
}

TEST(WidgetHeatMap, GridGeometryAndTodayOutline) {
    const WidgetSnapshot s = sample(true);
    LaidOutNode tree = lay(WidgetHeatMap{s, sampleNow(), 300}.body(), 300);
    // The canvas takes 13 + 7 x 13.5 - 2.5 = 105 points, as the last row needs no gap after it.
    // The remaining 17 hold the caption.
    EXPECT_EQ(tree.frame.size, (Size{300, 122}));
    const LaidOutNode& canvas = canvasOf(tree);
    EXPECT_EQ(canvas.frame, (Rect{{0, 0}, {300, 105}}));
    EXPECT_TRUE(canvas.accentable);

    // 22 columns take 22 x 13.5 - 2.5 = 294.5 points, while a 23rd would need 308. The 5.5 left
    // over are split evenly between both sides.
    const double x0 = 2.75;  // (300 - 294.5) / 2 for 22 columns
    auto fills = commandsOf(canvas, Cmd::Kind::fill);
    // 21 full weeks, then Monday to Wednesday; the later days stay blank.
    ASSERT_EQ(fills.size(), 21u * 7 + 3);
    for (std::size_t k = 0; k < fills.size(); ++k) {
        const RoundedRect& r = canvas.canvas[fills[k]].path.parts.at(0);
        // Cells are drawn column by column, so the quotient by 7 is the week and the remainder the
        // weekday.
        const double i = double(k / 7), j = double(k % 7);
        EXPECT_DOUBLE_EQ(r.rect.minX(), x0 + 13.5 * i) << k;
        EXPECT_DOUBLE_EQ(r.rect.minY(), 13 + 13.5 * j) << k;
        EXPECT_EQ(r.rect.size, (Size{11, 11}));
        EXPECT_DOUBLE_EQ(r.radius, 2.86);
    }
    for (int64_t row = todayRow + 1; row < 7; ++row) EXPECT_EQ(cellOpacity(canvas, x0, 21, row), -1) << row;

    // Drawn after all cells: the outline of today, in the primary colour at 0.55.
    auto strokes = commandsOf(canvas, Cmd::Kind::stroke);
    ASSERT_EQ(strokes.size(), 1u);
    // A cell painted after the outline could cover part of it, as the outline reaches into the
    // gaps between cells.
    EXPECT_GT(strokes[0], fills.back());
    const Cmd& outline = canvas.canvas[strokes[0]];
    EXPECT_DOUBLE_EQ(outline.lineWidth, 1.2);
    const RoundedRect& o = outline.path.parts.at(0);
    // The outline rectangle is the cell grown by 1.2 on each side: 11 + 2.4 = 13.4 points wide,
    // with the corner radius growing alike from 2.86 to 4.06.
    EXPECT_DOUBLE_EQ(o.rect.minX(), x0 + 13.5 * 21 - 1.2);
    EXPECT_DOUBLE_EQ(o.rect.minY(), 13 + 13.5 * todayRow - 1.2);
    EXPECT_DOUBLE_EQ(o.rect.size.width, 13.4);
    EXPECT_DOUBLE_EQ(o.rect.size.height, 13.4);
    EXPECT_DOUBLE_EQ(o.radius, 4.06);
    for (EnvironmentValues env : {sampleEnvironment(ColorScheme::dark),
                                  sampleEnvironment().with(keys::widgetRenderingMode, WidgetRenderingMode::accented),
                                  sampleEnvironment().with(widgetMonochromePreview, true)}) {
        const LaidOutNode t = lay(WidgetHeatMap{s, sampleNow(), 300}.body(), 300, env);
        const LaidOutNode& c = canvasOf(t);
        // Only the colour scheme decides the outline colour: white in dark, black in light. The
        // accented mode and the monochrome preview leave it alone.
        const Color want = env[keys::colorScheme] == ColorScheme::dark ? Color::hex(0xFFFFFF, 0.55) : Color::hex(0, 0.55);
        EXPECT_EQ(c.canvasColors.at(commandsOf(c, Cmd::Kind::stroke).at(0)), want);
    }

    // Month labels: font 10, secondary, top-leading at their column.
    WidgetHeat::Grid grid = *s.heatGrid(sampleNow(), 22, DayCalc::current());
    ASSERT_FALSE(grid.months.empty());
    auto labels = commandsOf(canvas, Cmd::Kind::text);
    ASSERT_EQ(labels.size(), grid.months.size());
    for (const auto& m : grid.months) {
        const LaidOutNode& label = only(findText(canvas, m.label), m.label);
        EXPECT_DOUBLE_EQ(label.frame.minX(), x0 + 13.5 * double(m.week)) << m.label;
        EXPECT_DOUBLE_EQ(label.frame.minY(), 0) << m.label;
        EXPECT_DOUBLE_EQ(label.font.size, 10);
        EXPECT_EQ(label.style, Style::secondary());
    }

    // A canvas narrower than the grid starts it at the leading edge.
    const LaidOutNode narrowTree = lay(WidgetHeatMap{s, sampleNow(), 300}.body(), 200);
    // The column count follows the width passed to the view, 300, while the canvas gets only 200.
    // Centring would start the grid at (200 - 294.5) / 2 = -47.25 and cut off its first columns,
    // so the start is held at 0.
    const LaidOutNode& narrow = canvasOf(narrowTree);
    EXPECT_DOUBLE_EQ(narrow.canvas.at(commandsOf(narrow, Cmd::Kind::fill).at(0)).path.parts.at(0).rect.minX(), 0);
}

// The minutes sit on both sides of the level limits: 59 is still the lowest level and 60 the next,
// while 359 stays one below the top that 360 reaches. Counting back from Wednesday, they run up
// column 23 and then from the bottom of column 22.
TEST(WidgetHeatMap, LevelsAndZeroCellsByColourMode) {
    // Yesterday 1 minute, then 59, 60, 359, 360 and 0; today 45.
    const WidgetSnapshot s = heatSnapshot({1, 59, 60, 359, 360, 0}, 45);
    // 24 x 13.5 - 2.5 = 321.5, which leaves 10.5 points to share between the two sides.
    const double x0 = 5.25;  // 24 columns in 332 points
    struct Day {
        int64_t column, row;
        double opacity;
    };
    // The last entry is today: its 45 minutes come from the live total, as the stored value for
    // the day is 0.
    const Day days[] = {{23, 1, 0.32}, {23, 0, 0.32}, {22, 6, 0.55}, {22, 5, 0.78}, {22, 4, 1.0}, {23, 2, 0.32}};
    for (EnvironmentValues env : {sampleEnvironment(), sampleEnvironment(ColorScheme::dark),
                                  sampleEnvironment().with(keys::widgetRenderingMode, WidgetRenderingMode::accented),
                                  sampleEnvironment().with(keys::widgetRenderingMode, WidgetRenderingMode::vibrant),
                                  sampleEnvironment().with(widgetMonochromePreview, true)}) {
        const bool full = WidgetColorMode::read(env).isFullColor();
        const bool dark = env[keys::colorScheme] == ColorScheme::dark;
        const LaidOutNode tree = lay(WidgetHeatMap{s, sampleNow(), 332}.body(), 332, env);
        const LaidOutNode& canvas = canvasOf(tree);
        for (const Day& d : days) {
            EXPECT_DOUBLE_EQ(cellOpacity(canvas, x0, d.column, d.row), d.opacity) << d.column << "," << d.row;
        }
        // Thursday has no minutes. Its cell is still drawn, faintly, and the opacity depends on
        // the scheme only in full colour.
        EXPECT_DOUBLE_EQ(cellOpacity(canvas, x0, 22, 3), full ? (dark ? 0.1 : 0.065) : 0.14);
        // Filled cells are green in full colour, the primary colour otherwise.
        for (std::size_t i : commandsOf(canvas, Cmd::Kind::fill)) {
            const Color c = canvas.canvasColors[i].withOpacity(1);
            // 0.3 separates the two groups: the strongest empty cell has 0.14 and the weakest
            // filled one 0.32.
            const bool zero = canvas.canvasColors[i].opacity < 0.3;
            if (full && !zero) EXPECT_EQ(c, Theme{}.resolve(SemanticColor::green, env[keys::colorScheme]));
            else EXPECT_EQ(c, Theme{}.resolve(SemanticColor::primary, env[keys::colorScheme]));
        }
    }
}

// The block alone in a large widget, top-leading inside the margins.
Raster paint(const WidgetSnapshot& s, ColorScheme scheme, WidgetRenderingMode mode) {
    InMemoryDefaultsSuite defaults;
    // Filling the frame with top-leading alignment pins the map to the corner of the content area,
    // so cell positions depend only on the margins.
    View v = WidgetHeatMap{s, sampleNow(), 332}.body().frame(FrameLimits::fill(Alignment::topLeading()));
    return rasterize(renderWidget(horavoWidgetBackground(v, defaults), WidgetFamily::large,
                                  sampleEnvironment(scheme).with(keys::widgetRenderingMode, mode)),
                     2);
}

TEST(WidgetHeatMap, CellColoursInThePicture) {
    // Counting back from yesterday, 60 minutes land on Sunday (22, 6), 360 on Friday (22, 4) and
    // the last 0 on Thursday (22, 3).
    const WidgetSnapshot s = heatSnapshot({0, 0, 60, 0, 360, 0});
    // Cell centres in widget points: zero (22, 3), level 2 (22, 6), level 4 (22, 4).
    auto centre = [](int64_t column, int64_t row) {
        // Adds the 16 point margin, the grid's start, the steps to the cell and half a cell of
        // 5.5. Cell (22, 3) has its centre at (323.75, 75).
        return Point{16 + 5.25 + 13.5 * double(column) + 5.5, 16 + 13 + 13.5 * double(row) + 5.5};
    };
    struct Case {
        ColorScheme scheme;
        WidgetRenderingMode mode;
        std::array<int, 3> zero, level2, level4;
    };
    // Level 2 is the level 4 green at 0.55 over the background. In light, red is 255 - 0.55 x (255
    // - 52), about 143.
    const Case cases[] = {
        {ColorScheme::light, WidgetRenderingMode::fullColor, {239, 239, 239}, {143, 224, 164}, {52, 199, 89}},
        {ColorScheme::dark, WidgetRenderingMode::fullColor, {50, 50, 52}, {39, 128, 62}, {48, 209, 88}},
        // The accent colour at the same opacities, on the dark background in both schemes.
        {ColorScheme::light, WidgetRenderingMode::accented, {32, 42, 60}, {45, 84, 149}, {59, 130, 246}},
        {ColorScheme::dark, WidgetRenderingMode::accented, {32, 42, 60}, {45, 84, 149}, {59, 130, 246}},
    };
    for (const Case& c : cases) {
        Raster r = paint(s, c.scheme, c.mode);
        const Point z = centre(22, 3), two = centre(22, 6), four = centre(22, 4);
        expectPixel(r, z.x, z.y, c.zero, "zero cell");
        expectPixel(r, two.x, two.y, c.level2, "level 2");
        expectPixel(r, four.x, four.y, c.level4, "level 4");
    }
}

TEST(WidgetHeatMap, CaptionTotalAndAccessibility) {
    struct Case {
        std::vector<int64_t> recent;
        int64_t today;
        const char* total;
    };
    // The total adds today to the stored days: 700 + 50 = 750 minutes, or 12h 30m. At 1000 points
    // there is room for far more columns, yet the caption stays at 26 weeks.
    for (const Case& c : {Case{{}, 0, "0m"}, Case{{700}, 50, "12h 30m"}, Case{{30, 30}, 0, "1h"}, Case{{}, 45, "45m"}}) {
        LaidOutNode tree = lay(WidgetHeatMap{heatSnapshot(c.recent, c.today), sampleNow(), 1000}.body(), 1000);
        const LaidOutNode& caption = only(findText(tree, "Last 26 weeks"), "caption");
        const LaidOutNode& total = only(findText(tree, c.total), c.total);
        EXPECT_DOUBLE_EQ(caption.frame.minX(), 0);
        EXPECT_DOUBLE_EQ(total.frame.maxX(), 1000);
        for (const LaidOutNode* t : {&caption, &total}) {
            EXPECT_DOUBLE_EQ(t->font.size, 11);
            EXPECT_EQ(t->style, Style::secondary());
            // Caption and total share one line: both end at the bottom edge, 122, and begin no
            // higher than the end of the canvas at 105.
            EXPECT_DOUBLE_EQ(t->frame.maxY(), 122);
            EXPECT_GE(t->frame.minY(), 105);
        }
        EXPECT_TRUE(total.font.monospacedDigits);
        EXPECT_EQ(findText(tree, c.total).at(0).contentTransition(), ContentTransition::numericText());
        auto element = findAccessibilityLabel(tree, std::string("Last 26 weeks: ") + c.total + " tracked");
        ASSERT_EQ(element.size(), 1u) << c.total;
        // The label names the element whose children are ignored.
        ASSERT_EQ(element[0].node->children.size(), 1u);
        // Without this a screen reader would read the caption and the total again after the
        // combined label.
        EXPECT_TRUE(element[0].node->children[0].accessibilityIgnoresChildren);
    }
}

TEST(WidgetHeatMap, NoHeatDaysNoViewAndNoHeight) {
    WidgetSnapshot none = sample(true);
    none.heatDays = std::nullopt;
    WidgetSnapshot empty = sample(true);
    empty.heatDays = std::vector<int64_t>{};
    // Absent and empty heat days are treated alike: nothing is drawn and no space is kept, not
    // even for the caption.
    for (const WidgetSnapshot& s : {none, empty}) {
        LaidOutNode tree = lay(WidgetHeatMap{s, sampleNow(), 300}.body(), 300);
        EXPECT_EQ(tree.frame.size, (Size{0, 0}));
        EXPECT_TRUE(findKind(tree, ViewKind::canvas).empty());
        EXPECT_TRUE(findKind(tree, ViewKind::text).empty());
    }
}

TEST(WidgetHeatMap, HugeTotalSaturates) {
    // Four such values still fit in 64 bits and the fifth no longer does; turning even one of them
    // into milliseconds overflows as well. The sum has to stop at the largest value instead of
    // wrapping to a negative one.
    const int64_t huge = std::numeric_limits<int64_t>::max() / 4;
    WidgetSnapshot s = heatSnapshot({huge, huge, huge, huge, huge});
    LaidOutNode tree = lay(WidgetHeatMap{s, sampleNow(), 300}.body(), 300);
    EXPECT_EQ(findText(tree, minuteText(std::numeric_limits<int64_t>::max())).size(), 1u);
}

}  // namespace
}  // namespace horavo
