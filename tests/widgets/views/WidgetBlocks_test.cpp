/*
 * Checks the timer widget's building blocks by laying out each block's `body()` on its own and
 * inspecting the node tree that comes back. `lay` does the layout, and the tests then search the
 * tree by kind, text, accessibility label or identity and compare frames, fonts, colours and
 * intents. Where the drawn colour matters, `paintAlone` rasterizes the block so that single pixels
 * can be compared. The list tests build their input with `listData`, lay it out with `list` and
 * read the rows back with `rowNames`. Sample data and a fixed time feed the expected strings, so
 * changing either moves numbers in several tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tests/platform/ui/LeakSuppressions.h"
#include "tests/widgets/views/TimerViewsFixture.h"
#include "widgets/views/MinuteText.h"
#include "widgets/views/WidgetDots.h"
#include "widgets/views/WidgetIntents.h"
#include "widgets/views/WidgetRunning.h"
#include "widgets/views/WidgetTaskList.h"

namespace horavo {
namespace {

using namespace ui;
using ::horavo::test::expectPixel;
using ::horavo::test::only;
using ::horavo::test::sample;
using ::horavo::test::sampleEnvironment;
using ::horavo::test::sampleNow;
using ::horavo::test::sampleNowMs;

TEST(MinuteText, ZeroMinutesBelowAMinuteElseHoursAndMinutes) {
    // Partial minutes are dropped, not rounded: 59,999 ms is still "0m" and 60,000 ms is the first
    // "1m". A whole hour leaves out its zero minutes, and negative input, down to the smallest
    // 64-bit value, reads "0m".
    for (auto [ms, want] : {std::pair<int64_t, const char*>{-5, "0m"}, {0, "0m"}, {59'999, "0m"}, {60'000, "1m"},
                            {3'600'000, "1h"}, {3'660'000, "1h 1m"}, {std::numeric_limits<int64_t>::min(), "0m"}}) {
        EXPECT_EQ(minuteText(ms), want) << ms;
    }
}

// Lays a view out in the sample environment. A default `ProposedSize` offers no width or height,
// so the view takes its own size; a width alone leaves the height open.
LaidOutNode lay(const View& v, ProposedSize p, ColorScheme scheme = ColorScheme::light) {
    return layout(v, p, sampleEnvironment(scheme));
}

// A block drawn alone on the widget background, for its pixels.
Raster paintAlone(const View& v, Size size, ColorScheme scheme) {
    // The widget is put together by hand rather than by the normal render path, so no margins or
    // corner rounding shift the block: a point in the block is the same point in the picture.
    RenderedWidget w;
    w.size = size;
    w.cornerRadius = 0;
    w.background = Theme{}.resolve(SemanticColor::widgetBackground, scheme);
    w.tree.kind = ViewKind::widget;
    w.tree.frame = {{0, 0}, size};
    // The fixed frame makes the block fill the whole picture, so its centre and edges can be
    // worked out from `size` alone.
    w.tree.children.push_back(layout(v.frame(size.width, size.height), ProposedSize::of(size), sampleEnvironment(scheme)));
    return rasterize(w, 2);
}

// The last argument of `WidgetTaskDot` switches the ring on; the number before it is the diameter
// in points.
TEST(WidgetTaskDot, AccentColourOrBlackAndTheRing) {
    Raster red = paintAlone(WidgetTaskDot{"#c62828", 8, false}.body(), {8, 8}, ColorScheme::light);
    expectPixel(red, 3.75, 3.75, {198, 40, 40}, "task dot");
    // Five digits after the hash do not form a colour, so the dot falls back to black instead of
    // vanishing.
    Raster bad = paintAlone(WidgetTaskDot{"#12345", 8, false}.body(), {8, 8}, ColorScheme::light);
    expectPixel(bad, 3.75, 3.75, {0, 0, 0}, "unreadable colour");

    LaidOutNode plain = lay(WidgetTaskDot{"#c62828", 8, false}.body(), {});
    EXPECT_EQ(plain.frame.size, (Size{8, 8}));
    EXPECT_EQ(findKind(plain, ViewKind::shape).size(), 1u);
    LaidOutNode ringed = lay(WidgetTaskDot{"#c62828", 12, true}.body(), {});
    auto shapes = findKind(ringed, ViewKind::shape);
    ASSERT_EQ(shapes.size(), 2u);
    // Shapes are listed back to front, so index 1 is the ring lying over the dot.
    const LaidOutNode& ring = *shapes[1].node;
    ASSERT_TRUE(ring.stroke);
    // An inside stroke keeps the ring within the 12 point circle, so a ringed dot takes no more
    // room than a plain one of the same size.
    EXPECT_TRUE(ring.stroke->inside);
    EXPECT_DOUBLE_EQ(ring.stroke->lineWidth, 0.5);
    EXPECT_DOUBLE_EQ(ring.opacity, 0.22);
    EXPECT_EQ(ring.frame, (Rect{{0, 0}, {12, 12}}));
}

// The argument is the diameter of the solid dot. The halo is twice as wide and sets the block's
// size, so 5 gives a 10 point block with the dot inset by (10 - 5) / 2 = 2.5 on each side.
TEST(WidgetLiveDot, SolidDotOverItsHaloInTheLiveGreen) {
    LaidOutNode dot = lay(WidgetLiveDot{5}.body(), {});
    EXPECT_EQ(dot.frame.size, (Size{10, 10}));
    auto shapes = findKind(dot, ViewKind::shape);
    ASSERT_EQ(shapes.size(), 2u);
    // Back to front: the halo, then the solid dot, both centred.
    EXPECT_EQ(shapes[0].frame(), (Rect{{0, 0}, {10, 10}}));
    EXPECT_DOUBLE_EQ(shapes[0].node->opacity, 0.25);
    EXPECT_EQ(shapes[1].frame(), (Rect{{2.5, 2.5}, {5, 5}}));
    EXPECT_DOUBLE_EQ(shapes[1].node->opacity, 1);
    for (const auto& s : shapes) {
        EXPECT_EQ(*s.node->fill, Color::hex(0x34C759));
        // Both layers must carry the flag; otherwise an accented widget would tint only one of
        // them and the dot would come apart from its halo.
        EXPECT_TRUE(s.node->accentable);
    }
    EXPECT_EQ(WidgetPalette::live(), Style::of(SemanticColor::green));
    // Equal addresses show that `live()` hands out one shared object and does not build a style on
    // each call.
    EXPECT_EQ(&WidgetPalette::live(), &WidgetPalette::live());
}

TEST(TaskRowGlyph, StopInWhiteOnRedPlayInSecondary) {
    LaidOutNode stop = lay(TaskRowGlyph{true, 20}.body(), {});
    const LaidOutNode& s = only(findKind(stop, ViewKind::image), "stop glyph");
    EXPECT_EQ(s.symbol, "stop.circle.fill");
    EXPECT_EQ(s.symbolMode, SymbolRenderingMode::palette);
    // In palette mode the first colour paints the inner stop mark and the second the disc around
    // it. Swapping them would give a red mark on a white disc.
    EXPECT_EQ(s.color, Color::hex(0xFFFFFF));
    EXPECT_EQ(s.secondaryColor, Color::hex(0xFF3B30));
    EXPECT_EQ(s.font.weight, FontWeight::light);
    EXPECT_EQ(s.frame.size, (Size{20, 20}));
    LaidOutNode play = lay(TaskRowGlyph{false, 20}.body(), {});
    const LaidOutNode& p = only(findKind(play, ViewKind::image), "play glyph");
    EXPECT_EQ(p.symbol, "play.circle");
    EXPECT_EQ(p.symbolMode, SymbolRenderingMode::hierarchical);
    // The play glyph has no fixed colour and follows the secondary style, which keeps idle rows
    // quieter than the running one.
    EXPECT_EQ(p.style, Style::secondary());
}

// The title stacks two lines: the task dot with the name, and the live dot with the start time.
// The dots differ in size, so they are lined up by their centres, not by their leading edges.
TEST(WidgetRunningTitle, DotsShareACentreAndTheDotSitsOnTheBaseline) {
    WidgetSnapshot s = sample(true);
    LaidOutNode title = lay(WidgetRunningTitle{*s.running, 2, 14}.body(), {138.0, std::nullopt});
    const LaidOutNode& name = only(findText(title, "Code review"), "name");
    EXPECT_EQ(name.font.weight, FontWeight::semibold);
    EXPECT_DOUBLE_EQ(name.font.size, 14);
    auto shapes = findKind(title, ViewKind::shape);
    // The order in the tree decides the indices below, so adding a shape to the title changes what
    // each index means.
    ASSERT_EQ(shapes.size(), 3u);  // task dot, halo, live dot
    const Rect task = shapes[0].frame(), halo = shapes[1].frame();
    EXPECT_EQ(task.size, (Size{8, 8}));
    // The 8 point task dot starts at 0 and has its centre at 4; the halo and the live dot must
    // share that centre to look like one column.
    EXPECT_DOUBLE_EQ(task.midX(), 4);
    EXPECT_DOUBLE_EQ(halo.midX(), 4);
    EXPECT_DOUBLE_EQ(shapes[2].frame().midX(), 4);
    ASSERT_TRUE(name.firstBaseline);
    // The dot is tied to the text baseline, with its lower edge one point below it, so it follows
    // the name when the font changes.
    EXPECT_NEAR(task.maxY(), *name.firstBaseline + 1, 1e-9);
    // The name starts after the 8 point dot and a gap of 7.
    EXPECT_DOUBLE_EQ(name.frame.minX(), 8 + 7);

    const LaidOutNode& since = only(findText(title, "Since 12:17"), "since");
    EXPECT_DOUBLE_EQ(since.font.size, 11.5);
    EXPECT_EQ(since.style, Style::secondary());
    auto found = findText(title, "Since 12:17");
    EXPECT_EQ(found[0].contentTransition(), ContentTransition::opacity());
    EXPECT_DOUBLE_EQ(since.frame.minX(), 9 + 3);
    // The 2 is the line gap passed to the title. The tolerance of a whole point leaves room for
    // differences in text line height.
    EXPECT_NEAR(since.frame.minY(), name.frame.maxY() + 2, 1.0);

    // An absent `pending` counts as not pending: both cases show the start time, and only an
    // explicit true replaces it.
    for (std::optional<bool> pending : {std::optional<bool>(false), std::optional<bool>()}) {
        s.running->pending = pending;
        EXPECT_EQ(findText(lay(WidgetRunningTitle{*s.running, 1, 14}.body(), {}), "Since 12:17").size(), 1u);
    }
    s.running->pending = true;
    LaidOutNode starting = lay(WidgetRunningTitle{*s.running, 1, 14}.body(), {});
    // While the start is pending the line says so and gives no time; the two texts never appear
    // together.
    EXPECT_EQ(findText(starting, "Starting…").size(), 1u);
    EXPECT_TRUE(findText(starting, "Since 12:17").empty());
}

TEST(WidgetClock, CountsUpAndGuardsItsStart) {
    // 6,180,000 ms are 103 minutes, hence the 1:43:00 expected below.
    LaidOutNode clock = lay(WidgetClock{sampleNowMs - 6'180'000, 30}.body(), {138.0, std::nullopt});
    const LaidOutNode& text = only(findKind(clock, ViewKind::timerText), "clock");
    EXPECT_EQ(text.text, "1:43:00");
    EXPECT_EQ(text.font.weight, FontWeight::medium);
    EXPECT_EQ(text.font.design, FontDesign::rounded);
    // Digits of equal width keep the clock from shifting sideways as it counts.
    EXPECT_TRUE(text.font.monospacedDigits);
    EXPECT_TRUE(text.accentable);
    EXPECT_EQ(findKind(clock, ViewKind::timerText)[0].contentTransition(), ContentTransition::numericText());

    // A start one hour ahead would give a negative duration; the clock shows zero instead. The
    // tree is a temporary, so the text is read within the same expression.
    EXPECT_EQ(only(findKind(lay(WidgetClock{sampleNowMs + 3'600'000, 30}.body(), {138.0, std::nullopt}),
                            ViewKind::timerText),
                   "future")
                  .text,
              "0:00:00");
    // Subtracting the smallest 64-bit start from the current time does not fit in 64 bits, so the
    // clock has to bound the start before it computes. Whatever it shows must still fit one line
    // in 138 points.
    for (int64_t start : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
        LaidOutNode extreme = lay(WidgetClock{start, 30}.body(), {138.0, std::nullopt});
        const LaidOutNode& t = only(findKind(extreme, ViewKind::timerText), "extreme");
        EXPECT_EQ(t.lineCount, 1) << start;
        EXPECT_LE(t.frame.size.width, 138) << start;
        if (start > 0) {
            EXPECT_EQ(t.text, "0:00:00");
        }
        // There is no pixel to compare here: the call only has to get through drawing with an
        // extreme start.
        paintAlone(WidgetClock{start, 30}.body(), {138, 40}, ColorScheme::light);
    }
}

TEST(WidgetStopPill, RedCapsuleCarryingTheStopIntent) {
    // The light value matches #FF3B30 at an opacity of 0.14 over white: green is 255 - 0.14 x (255
    // - 59), about 228, and blue is 255 - 0.14 x (255 - 48), about 226.
    for (auto [scheme, want] : {std::pair{ColorScheme::light, std::array<int, 3>{255, 228, 226}},
                                {ColorScheme::dark, std::array<int, 3>{59, 33, 34}}}) {
        Raster r = paintAlone(WidgetStopPill{true, 30}.body(), {138, 30}, scheme);
        // The point (10, 15) lies inside the left end of the capsule, clear of the centred symbol
        // and title, so it shows the bare fill.
        expectPixel(r, 10, 15, want, "pill background");
    }
    LaidOutNode pill = lay(WidgetStopPill{true, 30}.body(), {138.0, std::nullopt});
    EXPECT_EQ(pill.frame.size, (Size{138, 30}));
    EXPECT_EQ(hitTest(pill, {69, 15}).description(), "intent WidgetStopIntent");
    // The capsule is the tap area: its rounded corner is not.
    EXPECT_EQ(hitTest(pill, {0.5, 0.5}).kind, HitTarget::Kind::none);
    const LaidOutNode& label = only(findText(pill, "Stop"), "title");
    EXPECT_EQ(label.font.weight, FontWeight::semibold);
    EXPECT_EQ(label.color, Color::hex(0xFF3B30));
    EXPECT_EQ(only(findKind(pill, ViewKind::image), "symbol").symbol, "stop.fill");

    // With false as its second argument the label hugs its content instead of taking the 138
    // points offered; its height still comes from the third argument.
    LaidOutNode snug = lay(StopPillLabel{"Stop", false, 24, 0.2}.body(), {138.0, std::nullopt});
    const LaidOutNode& fill = only(findKind(snug, ViewKind::shape), "capsule");
    EXPECT_LT(snug.frame.size.width, 138);
    EXPECT_DOUBLE_EQ(snug.frame.size.height, 24);
    // The 0.2 passed in raises the fill opacity to 0.34, compared with the 0.14 that fits the pill
    // colours above.
    EXPECT_NEAR(fill.opacity, 0.34, 1e-12);
}

// The total grows with the running timer: 2h 1m recorded plus 1h 43m on the clock gives 3h 44m. A
// label that is passed in takes the place of "Today" as the caption.
TEST(WidgetTodayHero, CaptionAndLiveTotal) {
    struct Case {
        bool running;
        std::optional<std::string> label;
        const char* caption;
        const char* total;
    };
    for (const Case& c : {Case{false, std::nullopt, "Not tracking", "2h 1m"}, Case{true, std::nullopt, "Today", "3h 44m"},
                          Case{true, "This week", "This week", "3h 44m"}}) {
        LaidOutNode hero = lay(WidgetTodayHero{sample(c.running), sampleNow(), 30, c.label}.body(), {138.0, 138.0});
        const LaidOutNode& caption = only(findText(hero, c.caption), c.caption);
        auto totals = findText(hero, c.total);
        const LaidOutNode& total = only(totals, c.total);
        EXPECT_DOUBLE_EQ(total.frame.minY(), caption.frame.maxY() + 1);
        EXPECT_EQ(total.font.weight, FontWeight::semibold);
        EXPECT_EQ(total.font.design, FontDesign::rounded);
        EXPECT_TRUE(total.accentable);
        ASSERT_EQ(totals.size(), 1u);
        // The total has to be marked as invalidatable so that it can be shown as out of date
        // between a tap and the next refresh.
        EXPECT_TRUE(totals[0].invalidatable());
        EXPECT_EQ(totals[0].contentTransition(), ContentTransition::numericText());
    }
}

TEST(WidgetTaskRow, NameWidthTodayTextGlyphAndLabel) {
    // 21 minutes are given in milliseconds, as `todayMs` expects. The id "1" comes back in the
    // intent checked below.
    WidgetSnapshot::TaskItem item{"1", "Code review", "#c62828", 21 * 60'000, 0};
    // After the item come the running flag, the switch for today's time, and the row height.
    LaidOutNode running = lay(WidgetTaskRow{item, true, true, 28.0}.body(), {332.0, 100.0});
    EXPECT_EQ(running.frame.size, (Size{332, 28}));
    const LaidOutNode& name = only(findText(running, "Code review"), "name");
    EXPECT_EQ(name.font.weight, FontWeight::semibold);
    auto today = findText(running, "21m");
    ASSERT_EQ(today.size(), 1u);
    EXPECT_TRUE(today[0].invalidatable());
    EXPECT_EQ(today[0].contentTransition(), ContentTransition::numericText());
    EXPECT_TRUE(today[0].node->font.monospacedDigits);
    EXPECT_EQ(findKind(running, ViewKind::image)[0].contentTransition(), ContentTransition::symbolReplace());
    EXPECT_EQ(findAccessibilityLabel(running, "Stop Code review").size(), 1u);
    // The whole row is one tap target, up to its corner. The running row also carries the start
    // intent with its own id; only its spoken label changes to "Stop".
    EXPECT_EQ(hitTest(running, {1, 1}).description(), "intent WidgetStartIntent taskId=1");

    // Time above zero is shown even when it rounds down to "0m", so one millisecond already brings
    // the text up. Only exactly zero hides it.
    for (auto [ms, text] : {std::pair<int64_t, const char*>{1, "0m"}, {59'999, "0m"}, {3'660'000, "1h 1m"}}) {
        item.todayMs = ms;
        EXPECT_EQ(findText(lay(WidgetTaskRow{item, false, true, 28.0}.body(), {332.0, 100.0}), text).size(), 1u) << ms;
    }
    item.todayMs = 0;
    LaidOutNode idle = lay(WidgetTaskRow{item, false, true, 28.0}.body(), {332.0, 100.0});
    EXPECT_TRUE(findText(idle, "0m").empty());
    EXPECT_EQ(only(findText(idle, "Code review"), "idle name").font.weight, FontWeight::regular);
    EXPECT_EQ(findAccessibilityLabel(idle, "Start Code review").size(), 1u);
    // The time is set back to 21 minutes so that its absence can only come from the switch being
    // off.
    item.todayMs = 21 * 60'000;
    EXPECT_TRUE(findText(lay(WidgetTaskRow{item, false, false, 28.0}.body(), {332.0, 100.0}), "21m").empty());

    // Without a height the row fills what it is offered.
    EXPECT_EQ(lay(WidgetTaskRow{item, false, false, std::nullopt}.body(), {138.0, 40.0}).frame.size, (Size{138, 40}));

    // The name gets what is left and ends in "…" inside it.
    for (auto [width, left] : {std::pair{138.0, 83.0}, {158.0, 103.0}}) {
        // Both widths leave the name 55 points less than the row: 138 - 55 = 83 and 158 - 55 =
        // 103. The 55 cover the dot, the gaps and the glyph.
        item.name = "An uncommonly long task name that cannot fit";
        LaidOutNode row = lay(WidgetTaskRow{item, false, false, std::nullopt}.body(), {width, 26.0});
        auto texts = findKind(row, ViewKind::text);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(texts[0].node->truncated);
        EXPECT_LE(texts[0].frame().size.width, left);
        // What the name leaves of its share goes to the spacer after it.
        const LaidOutNode& spacer = only(findKind(row, ViewKind::spacer), "spacer");
        // The name is cut at a character, so it rarely fills its share exactly. Text and spacer
        // together are constant: for a 138 point row they add up to 83 + 4 = 87.
        EXPECT_NEAR(texts[0].frame().size.width + spacer.frame.size.width, left + 4, 1e-9);
        // The ellipsis takes three bytes in UTF-8, which is why the last three bytes are compared.
        EXPECT_EQ(texts[0].node->text.substr(texts[0].node->text.size() - 3), "…");
        const LaidOutNode& glyph = only(findKind(row, ViewKind::image), "glyph");
        // The glyph stays at the trailing edge however long the name is.
        EXPECT_DOUBLE_EQ(glyph.frame.maxX(), width);
        EXPECT_DOUBLE_EQ(texts[0].frame().minX(), 7 + 8);
    }
}

// Builds list input from the sample with at most `items` tasks. `raw` is the page counter before
// wrapping, so it may be negative or beyond the last page.
TimerWidgetData listData(bool running, std::size_t items, int64_t raw = 0, int64_t direction = 1) {
    TimerWidgetData d;
    d.snapshot = sample(running);
    // The minimum matters because `resize` would otherwise pad the list with blank tasks when more
    // are asked for than the sample holds.
    d.snapshot.tasks.resize(std::min(items, d.snapshot.tasks.size()));
    d.pageRaw = raw;
    d.pageDirection = direction;
    return d;
}

// Uses one fixed size, 332 by 200 points, so the tests can state positions as plain numbers.
LaidOutNode list(const TimerWidgetData& d, int64_t rows) {
    return lay(WidgetTaskList{d, sampleNow(), rows}.body(), {332.0, 200.0});
}

TEST(WidgetTaskList, RunningSampleHeaderPagerAndRows) {
    LaidOutNode tree = list(listData(true, 10), 3);
    EXPECT_EQ(tree.frame.size, (Size{332, 200}));
    const LaidOutNode& title = only(findText(tree, "Tasks"), "title");
    EXPECT_EQ(title.font.weight, FontWeight::medium);
    const LaidOutNode& trailing = only(findText(tree, "Today 3h 44m"), "trailing");
    EXPECT_EQ(findText(tree, "Today 3h 44m")[0].contentTransition(), ContentTransition::numericText());
    EXPECT_TRUE(trailing.font.monospacedDigits);

    auto previous = findAccessibilityLabel(tree, "Previous tasks");
    auto more = findAccessibilityLabel(tree, "More tasks");
    ASSERT_EQ(previous.size(), 1u);
    ASSERT_EQ(more.size(), 1u);
    // Both page buttons are 26 wide with 2 between them, counted from the right edge: the back
    // button starts at 332 - 54 = 278 and the forward button at 306. The total ends 10 points
    // before them, at 268.
    EXPECT_EQ(previous[0].frame(), (Rect{{332 - 26 - 2 - 26, 0}, {26, 22}}));
    EXPECT_EQ(more[0].frame(), (Rect{{332 - 26, 0}, {26, 22}}));
    EXPECT_DOUBLE_EQ(trailing.frame.maxX(), previous[0].frame().minX() - 10);
    // Each tap is aimed at the middle of its button, 13 points in from the side and 11 down.
    EXPECT_EQ(hitTest(tree, {332 - 26 - 2 - 13, 11}).description(), "intent WidgetPageIntent delta=-1");
    EXPECT_EQ(hitTest(tree, {332 - 13, 11}).description(), "intent WidgetPageIntent delta=1");
    EXPECT_EQ(findIntent(tree, WidgetIntentValues::page(-1)).size(), 1u);

    auto rows = findKind(tree, ViewKind::button);
    ASSERT_EQ(rows.size(), 5u);  // two page buttons, three rows
    for (int i = 0; i < 3; ++i) {
        // The rows follow the 22 point header without gaps, so their tops are at 22, 50 and 78.
        // The two page buttons come first in the tree, hence the offset of 2.
        EXPECT_EQ(rows[2 + i].frame(), (Rect{{0, 22.0 + 28 * i}, {332, 28}})) << i;
    }
    // The page index is part of the view's identity, which lets a change of page be animated as
    // one page replacing another.
    EXPECT_EQ(findIdentity(tree, "page-0").size(), 1u);
    const LaidOutNode& code = only(findText(tree, "Code review"), "running row");
    EXPECT_EQ(code.font.weight, FontWeight::semibold);
    EXPECT_EQ(findText(tree, "21m").size(), 1u);
    EXPECT_EQ(findAccessibilityLabel(tree, "Stop Code review").size(), 1u);
    EXPECT_EQ(findAccessibilityLabel(tree, "Start Online course").size(), 1u);
    EXPECT_EQ(findAccessibilityLabel(tree, "Start Client portal redesign").size(), 1u);

    // The stop glyph: white at its centre, red halfway out to its left edge.
    const LaidOutNode& glyph = only(
        findAll(tree, [](const LaidOutNode& n) { return n.kind == ViewKind::image && n.symbol == "stop.circle.fill"; }),
        "stop glyph");
    EXPECT_EQ(glyph.frame.maxX(), 332);
    EXPECT_EQ(glyph.frame.midY(), 22 + 14);
    RenderedWidget w;
    w.size = {332, 200};
    w.cornerRadius = 0;
    w.background = Color::hex(0xFFFFFF);
    w.tree.kind = ViewKind::widget;
    w.tree.frame = {{0, 0}, w.size};
    w.tree.children.push_back(tree);
    Raster r = rasterize(w, 2);
    expectPixel(r, glyph.frame.midX(), glyph.frame.midY(), {255, 255, 255}, "glyph centre");
    // White at the centre alone would prove little, since the background is white too. The red
    // pixel shows that the disc was really drawn.
    expectPixel(r, glyph.frame.midX() - glyph.frame.size.width / 4, glyph.frame.midY(), {255, 59, 48}, "glyph disc");

    LaidOutNode idle = list(listData(false, 10), 3);
    EXPECT_EQ(findText(idle, "Start").size(), 1u);
    EXPECT_TRUE(findText(idle, "Tasks").empty());
    // The last ancestor is the nearest one, here the header row. A single text in it means the
    // idle header shows no total.
    const LaidOutNode& header = *findText(idle, "Start")[0].ancestors.back();
    EXPECT_EQ(findKind(header, ViewKind::text).size(), 1u);
}

// Collects the task names in tree order from labels such as "Start Online course". Everything
// after the first space is the name, so names with several words survive; the labels of the page
// buttons match neither prefix and are skipped.
std::vector<std::string> rowNames(const LaidOutNode& tree) {
    std::vector<std::string> names;
    for (const auto& f : findAll(tree, [](const LaidOutNode& n) { return !n.accessibilityLabel.empty(); })) {
        if (f.node->accessibilityLabel.rfind("Start ", 0) == 0 || f.node->accessibilityLabel.rfind("Stop ", 0) == 0) {
            names.push_back(f.node->accessibilityLabel.substr(f.node->accessibilityLabel.find(' ') + 1));
        }
    }
    return names;
}

TEST(WidgetTaskList, PagesWrapBothWays) {
    struct Case {
        int64_t raw;
        int64_t page;
        std::vector<std::string> names;
    };
    const std::vector<std::string> first{"Code review", "Client portal redesign", "Online course"};
    // Seven tasks at three per page make pages 0 to 2. Counter 3 wraps to 0 and -1 to 2; for -4
    // the C++ remainder is -1, so the page count has to be added once to reach 2.
    for (const Case& c : {Case{0, 0, first}, Case{2, 2, {"Design system"}}, Case{3, 0, first},
                          Case{-1, 2, {"Design system"}}, Case{-4, 2, {"Design system"}}}) {
        LaidOutNode tree = list(listData(false, 7, c.raw), 3);
        EXPECT_EQ(rowNames(tree), c.names) << c.raw;
        EXPECT_EQ(findIdentity(tree, "page-" + std::to_string(c.page)).size(), 1u) << c.raw;
        EXPECT_EQ(findAccessibilityLabel(tree, "More tasks").size(), 1u);
    }
    // Ten items at three rows: four pages, the last holding the tenth item.
    LaidOutNode last = list(listData(true, 10, 3), 3);
    EXPECT_EQ(rowNames(last), (std::vector<std::string>{"Docs"}));
    EXPECT_EQ(findIdentity(last, "page-3").size(), 1u);
    EXPECT_EQ(findIdentity(list(listData(true, 10, 4), 3), "page-0").size(), 1u);

    // One page: no buttons, no space kept for them.
    LaidOutNode three = list(listData(true, 3), 3);
    // With a single page the three rows are the only buttons, and the total moves out to the right
    // edge at 332.
    EXPECT_TRUE(findKind(three, ViewKind::button).size() == 3);
    EXPECT_TRUE(findAccessibilityLabel(three, "More tasks").empty());
    EXPECT_DOUBLE_EQ(only(findText(three, "Today 3h 44m"), "trailing").frame.maxX(), 332);
    LaidOutNode four = list(listData(false, 4), 3);
    EXPECT_EQ(findAccessibilityLabel(four, "Previous tasks").size(), 1u);
    EXPECT_EQ(findAccessibilityLabel(four, "More tasks").size(), 1u);

    // No rows per page: the header over an empty page.
    LaidOutNode none = list(listData(false, 7), 0);
    EXPECT_TRUE(findAccessibilityLabel(none, "More tasks").empty());
    EXPECT_TRUE(rowNames(none).empty());
    EXPECT_EQ(findIdentity(none, "page-0").size(), 1u);
    EXPECT_EQ(findText(none, "Start").size(), 1u);
}

TEST(WidgetTaskList, WithoutTasksTheHint) {
    LaidOutNode idle = list(listData(false, 0), 3);
    EXPECT_TRUE(findKind(idle, ViewKind::button).empty());
    const LaidOutNode& hint = only(findText(idle, "Create a task in Horavo to start."), "hint");
    // The hint sits 6 points below the 22 point header.
    EXPECT_DOUBLE_EQ(hint.frame.minY(), 22 + 6);
    EXPECT_DOUBLE_EQ(hint.frame.minX(), 0);
    EXPECT_DOUBLE_EQ(hint.font.size, 12);
    LaidOutNode running = list(listData(true, 0), 3);
    EXPECT_EQ(findText(running, "Tasks").size(), 1u);
    EXPECT_EQ(findText(running, "Today 3h 44m").size(), 1u);
}

// The same word is written once with a precomposed é and once as e plus a combining accent. The
// bytes differ, so a plain string comparison would miss the running task and offer to start it
// again.
TEST(WidgetTaskPage, TheRunningRowMatchesAnIdSpelledEitherWay) {
    WidgetSnapshot s = sample(false);
    s.tasks[0].id = "caf\u00e9";
    s.running = WidgetSnapshot::Running{"cafe\u0301", s.tasks[0].name, s.tasks[0].accentHex, sampleNowMs - 60'000,
                                        std::nullopt};
    LaidOutNode page = lay(WidgetTaskPage{s, s.tasks, 3, 0, 1}.body(), {332.0, 100.0});
    EXPECT_EQ(findAccessibilityLabel(page, "Stop " + s.tasks[0].name).size(), 1u);
    EXPECT_EQ(findAccessibilityLabel(page, "Start " + s.tasks[0].name).size(), 0u);
}

TEST(WidgetTaskPage, IdentityPushEdgeAndSlice) {
    WidgetSnapshot s = sample(false);
    // Going back pushes the page in from the leading edge. Going forward uses the trailing edge,
    // and so does 0, where there is no direction yet.
    for (auto [direction, edge] : {std::pair<int64_t, Edges>{-1, Edges::leading()}, {0, Edges::trailing()},
                                   {1, Edges::trailing()}}) {
        LaidOutNode page = lay(WidgetTaskPage{s, s.tasks, 3, 1, direction}.body(), {332.0, 100.0});
        auto id = findIdentity(page, "page-1");
        ASSERT_EQ(id.size(), 1u);
        EXPECT_EQ(id[0].transition(), Transition::push(edge)) << direction;
        // Page 1 at three per page starts at index 1 x 3 and holds the fourth to sixth tasks.
        EXPECT_EQ(rowNames(page), (std::vector<std::string>{"Harbour kitchen hub", "Research: pricing", "Standup"}));
    }
    // Outside callers may pass anything: a negative page or size names no rows.
    for (auto [page, perPage] : {std::pair<int64_t, int64_t>{-1, 3}, {0, -3}, {-2, -3},
                                 {std::numeric_limits<int64_t>::max(), 3}, {1, std::numeric_limits<int64_t>::max()}}) {
        EXPECT_TRUE(rowNames(lay(WidgetTaskPage{s, s.tasks, perPage, page, 1}.body(), {332.0, 100.0})).empty())
            << page << " " << perPage;
    }
    // On page 0 the largest size is valid and simply means every task, so the end is limited to
    // the ten that exist.
    EXPECT_EQ(rowNames(lay(WidgetTaskPage{s, s.tasks, std::numeric_limits<int64_t>::max(), 0, 1}.body(), {332.0, 400.0}))
                  .size(),
              10u);
}

TEST(TimerBlocks, ExactlyTheLiveDotClockAndHeroTotalAreAccentable) {
    WidgetSnapshot running = sample(true);
    // All blocks go into one tree so that a flag set by mistake in any of them shows up in the
    // lists below.
    View all = VStack({
        WidgetRunningTitle{*running.running, 1, 14}.body(),
        WidgetClock{running.running->startTime, 30}.body(),
        WidgetStopPill{true, 30}.body(),
        WidgetTodayHero{running, sampleNow(), 30}.body(),
        WidgetTaskList{listData(true, 10), sampleNow(), 3}.body(),
    });
    LaidOutNode tree = lay(all, {332.0, 600.0});
    auto drawn = findAll(tree, [](const LaidOutNode& n) {
        // Limits the search to nodes that draw something, so a container carrying the flag is not
        // counted next to its content.
        return n.accentable && (n.kind == ViewKind::text || n.kind == ViewKind::timerText || n.kind == ViewKind::shape ||
                                n.kind == ViewKind::image);
    });
    std::vector<std::string> seen;
    for (const auto& f : drawn) seen.push_back(f.node->kind == ViewKind::shape ? "shape" : f.node->text);
    // The two shapes are the halo and the solid live dot. Task dots, the stop pill and the task
    // rows do not take the accent.
    EXPECT_EQ(seen, (std::vector<std::string>{"shape", "shape", "1:43:00", "3h 44m"}));
    auto invalidatable = findAll(tree, [](const LaidOutNode& n) { return n.kind == ViewKind::invalidatable && n.invalidatable; });
    std::vector<std::string> marked;
    for (const auto& f : invalidatable) marked.push_back(findKind(*f.node, ViewKind::text).at(0).node->text);
    // The hero total comes first, then the rows that have time today. The total in the list header
    // is not marked.
    EXPECT_EQ(marked, (std::vector<std::string>{"3h 44m", "21m", "10m"}));
}

}  // namespace
}  // namespace horavo
