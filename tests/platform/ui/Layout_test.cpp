/*
 * Lays out small view trees for a proposed size and checks the frames, text cuts, colours and
 * recorded modifiers of the resulting nodes. The usual path is to build a View, pass it to layout
 * or sizeThatFits, then walk the tree with the child and inner helpers or search it with a query.
 * An empty proposal leaves both axes open. Frames are in the root's coordinates, not the parent's,
 * so expected origins add up the offsets of all the levels above.
 */
#include <gtest/gtest.h>

#include "platform/ui/Layout.h"
#include "platform/ui/TreeQuery.h"
#include "tests/platform/ui/LeakSuppressions.h"

namespace horavo::ui {
namespace {

// Uses at, so a missing child throws and fails the test instead of reading past the end.
const LaidOutNode& child(const LaidOutNode& n, std::size_t i) { return n.children.at(i); }

// The view under a chain of modifiers.
const LaidOutNode& inner(const LaidOutNode& n) { return n.children.size() == 1 ? inner(n.children[0]) : n; }

// Has a fixed size whatever is proposed, which lets the expected positions be worked out by hand.
View block(double w, double h) { return Rectangle().frame(w, h); }

std::string longText() { return "A rather long task name that cannot fit in the row"; }

TEST(StackLayout, RowWithTextSpacerAndTwoShapes) {
    auto row = [](std::string text) {
        return HStack({block(7, 7), Text(text).lineLimit(1), Spacer(4), block(20, 20)}, VerticalAlignment::center, 8);
    };
    LaidOutNode cut = layout(row(longText()), {138.0, 30.0});
    EXPECT_DOUBLE_EQ(cut.frame.size.width, 138);
    // The helper goes down through single-child nodes, here the one for the line limit, to the
    // text node that holds the shown string.
    const LaidOutNode& text = inner(child(cut, 1));
    // The row leaves the text 138 - 7 - 20 - 3 × 8 = 87, less the spacer's minimum of 4, so 83 at
    // most.
    EXPECT_LE(text.frame.size.width, 83);
    EXPECT_GT(text.frame.size.width, 70);
    EXPECT_EQ(text.frame.origin.x, 15);
    EXPECT_TRUE(text.truncated);
    // The ellipsis takes three bytes in UTF-8, hence the last 3 bytes and not the last one.
    EXPECT_EQ(text.text.substr(text.text.size() - 3), "…");
    EXPECT_DOUBLE_EQ(child(cut, 3).frame.origin.x, 118);

    LaidOutNode short_ = layout(row("Focus"), {138.0, 30.0});
    const LaidOutNode& t = inner(child(short_, 1));
    const LaidOutNode& spacer = child(short_, 2);
    EXPECT_FALSE(t.truncated);
    // The spacer takes all that is left; 24 is the three gaps of 8.
    EXPECT_DOUBLE_EQ(spacer.frame.size.width, 138 - 7 - 20 - 24 - t.frame.size.width);
    EXPECT_DOUBLE_EQ(child(short_, 3).frame.maxX(), 138);

    // Default spacing.
    LaidOutNode spaced = layout(HStack({block(10, 10), block(10, 10)}), {});
    // 10 for the first block and a default gap of 8.
    EXPECT_DOUBLE_EQ(child(spaced, 1).frame.origin.x, 18);
    LaidOutNode vspaced = layout(VStack({block(10, 10), block(10, 10)}), {});
    EXPECT_DOUBLE_EQ(child(vspaced, 1).frame.origin.y, 18);
}

TEST(StackLayout, TwoInfiniteColumnsShareTheWidth) {
    FrameLimits fill = FrameLimits::fill(Alignment::topLeading());
    View columns = HStack({Text("Left").frame(fill), Text("Right side").frame(fill)}, VerticalAlignment::top, 16);
    LaidOutNode n = layout(columns, {332.0, 138.0});
    // The split is equal although the texts differ in length: (332 - 16) / 2 = 158. The second
    // column then starts at 158 + 16 = 174.
    EXPECT_DOUBLE_EQ(child(n, 0).frame.size.width, 158);
    EXPECT_DOUBLE_EQ(child(n, 1).frame.size.width, 158);
    EXPECT_DOUBLE_EQ(child(n, 0).frame.origin.x, 0);
    EXPECT_DOUBLE_EQ(child(n, 1).frame.origin.x, 174);
}

TEST(StackLayout, RowsShareAFlexibleFrameBelowASpacer) {
    View rows = VStack({Rectangle(), Rectangle(), Rectangle()}, HorizontalAlignment::center, 0)
                    .frame(FrameLimits().maxHeight(78));
    View column = VStack({block(100, 50), Spacer(6), rows}, HorizontalAlignment::leading, 0);
    LaidOutNode n = layout(column, {138.0, 138.0});
    const LaidOutNode& frame = child(n, 2);
    // The spacer grows past its minimum of 6, since 138 - 50 - 78 leaves 10, and the rows start at
    // 50 + 10 = 60.
    EXPECT_DOUBLE_EQ(frame.frame.origin.y, 60);
    EXPECT_DOUBLE_EQ(frame.frame.size.height, 78);
    const LaidOutNode& stack = child(frame, 0);
    // Three rows without gaps share the 78 points, 26 each, so they start at 60, 86 and 112.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(child(stack, i).frame.size.height, 26);
        EXPECT_DOUBLE_EQ(child(stack, i).frame.origin.y, 60 + 26.0 * i);
    }
}

TEST(FrameLayout, FlexibleAndFixedFrames) {
    LaidOutNode wide = layout(Text("Hi").frame(FrameLimits().maxWidth(infinity)), {158.0, 50.0});
    EXPECT_DOUBLE_EQ(wide.frame.size.width, 158);

    LaidOutNode tall = layout(block(10, 10).frame(FrameLimits().minHeight(30)), {100.0, 20.0});
    // The minimum wins over the smaller proposal of 20.
    EXPECT_DOUBLE_EQ(tall.frame.size.height, 30);

    LaidOutNode fixed = layout(block(10, 40).frame(std::nullopt, 22.0), {100.0, 100.0});
    EXPECT_DOUBLE_EQ(fixed.frame.size.height, 22);
    // A child larger than its fixed frame keeps its size and is centred, sticking out on both
    // sides: (22 - 40) / 2 = -9.
    EXPECT_DOUBLE_EQ(child(fixed, 0).frame.origin.y, -9);
    EXPECT_DOUBLE_EQ(child(fixed, 0).frame.size.height, 40);

    // A fixed frame answers the child's length on the axis it leaves open.
    LaidOutNode half = layout(block(12, 40).frame(30.0, std::nullopt), {});
    EXPECT_EQ(half.frame.size, (Size{30, 40}));

    // Padding: insets taken off the proposal, never below zero; negative allowed.
    LaidOutNode padded = layout(Rectangle().padding(10), {30.0, 15.0});
    // The child is offered 30 - 20 = 10 across, and 15 - 20 is held at 0 down. The padded view is
    // then 0 + 20 = 20 high, more than the 15 proposed.
    EXPECT_EQ(child(padded, 0).frame.size, (Size{10, 0}));
    EXPECT_EQ(padded.frame.size, (Size{30, 20}));
    LaidOutNode pulled = layout(HStack({block(5, 5), block(5, 5).padding(Edges::leading(), -1)}, VerticalAlignment::center, 0), {});
    // The second block would start at 5; the inset of -1 pulls it back to 4, over the first.
    EXPECT_DOUBLE_EQ(child(child(pulled, 1), 0).frame.origin.x, 4);
}

TEST(StackLayout, LayoutPriorityServesOneTextFirst) {
    std::string a = "Quarterly planning meeting with the whole team", b = "Another task name";
    LaidOutNode plain = layout(HStack({Text(a).lineLimit(1), Text(b).lineLimit(1)}, VerticalAlignment::center, 0), {200.0, 40.0});
    LaidOutNode first = layout(
        HStack({Text(a).lineLimit(1), Text(b).lineLimit(1).layoutPriority(1)}, VerticalAlignment::center, 0),
        {200.0, 40.0});
    const LaidOutNode& favoured = child(first, 1);
    // An open proposal gives the width the text takes on one line without being cut.
    double natural = sizeThatFits(Text(b), {}).width;
    EXPECT_DOUBLE_EQ(favoured.frame.size.width, natural);
    EXPECT_FALSE(inner(favoured).truncated);
    EXPECT_TRUE(inner(child(plain, 1)).truncated);
    EXPECT_TRUE(inner(child(first, 0)).truncated);
    // The text of lower priority gets only what the favoured one leaves; the 0.001 allows for
    // rounding.
    EXPECT_LT(child(first, 0).frame.size.width, 200 - natural + 0.001);
}

TEST(BaselineLayout, GuideAlignsACircleBelowTheTextBaseline) {
    // The guide puts the circle's baseline at 8 - 1 = 7 from its top. Aligned with the text's
    // baseline, the circle's bottom edge therefore lies 1 point below that line.
    View dot = Circle().frame(8.0, 8.0).alignmentGuideFirstTextBaseline([](Size s) { return s.height - 1; });
    View row = HStack({dot, Text("Focus").font(Font::system(14))}, VerticalAlignment::firstTextBaseline, 4);
    LaidOutNode n = layout(row, {});
    const LaidOutNode& circle = child(n, 0);
    const LaidOutNode& text = child(n, 1);
    ASSERT_TRUE(text.firstBaseline);
    EXPECT_DOUBLE_EQ(circle.frame.maxY(), *text.firstBaseline + 1);
    // The stack's baseline is its first child's.
    ASSERT_TRUE(n.firstBaseline);
    EXPECT_DOUBLE_EQ(*n.firstBaseline, *text.firstBaseline);
}

TEST(ViewLayout, LeavesAndContainers) {
    // Shapes, canvases and geometry readers take the proposal, 10 where unspecified.
    EXPECT_EQ(sizeThatFits(Circle(), {}), (Size{10, 10}));
    EXPECT_EQ(sizeThatFits(Canvas([](GraphicsContext&, Size) {}), {40.0, std::nullopt}), (Size{40, 10}));
    Size seen;
    LaidOutNode g = layout(GeometryReader([&](Size s) {
                               seen = s;
                               return block(5, 5);
                           }),
                           {60.0, 30.0});
    EXPECT_EQ(seen, (Size{60, 30}));
    // The reader's content goes to the top-left corner and is not centred, although it is smaller
    // than the reader.
    EXPECT_EQ(g.children.at(0).frame.origin, (Point{0, 0}));
    // A symbol is its square, a divider spans the stack.
    EXPECT_EQ(sizeThatFits(Image("timer").font(Font::system(22)), {}), (Size{22, 22}));
    LaidOutNode v = layout(VStack({block(40, 10), Divider()}, HorizontalAlignment::center, 0), {100.0, 100.0});
    // The divider takes the 100 proposed, not the 40 of its sibling, and is 1 thick along the
    // stack's axis.
    EXPECT_EQ(child(v, 1).frame.size, (Size{100, 1}));
    LaidOutNode h = layout(HStack({block(40, 10), Divider()}, VerticalAlignment::center, 0), {100.0, 30.0});
    EXPECT_EQ(child(h, 1).frame.size, (Size{1, 30}));
    // Empty views take no place and no spacing; a group passes its child through.
    EXPECT_EQ(sizeThatFits(HStack({block(4, 4), EmptyView(), block(4, 4)}, VerticalAlignment::center, 10), {}),
              (Size{18, 4}));
    EXPECT_EQ(sizeThatFits(Group(block(3, 9)), {}), (Size{3, 9}));
    // Overlay and background take the main view's size.
    LaidOutNode o = layout(block(20, 10).overlay(Rectangle(), Alignment::topLeading()), {});
    EXPECT_EQ(o.frame.size, (Size{20, 10}));
    EXPECT_EQ(child(o, 1).frame.size, (Size{20, 10}));
    // Negative lengths are taken as zero.
    EXPECT_EQ(sizeThatFits(Rectangle().frame(-5.0, -5.0), {}), (Size{0, 0}));
}

TEST(Environment, KeysHaveDefaultsAndSubtreeValues) {
    static const EnvironmentKey<int> depth{3};
    EnvironmentValues env;
    EXPECT_EQ(env[depth], 3);
    int inner = 0, outer = 0;
    View v = VStack({EnvironmentReader([&](const EnvironmentValues& e) {
                         inner = e[depth];
                         return EmptyView();
                     })
                         .environment(depth, 7),
                     EnvironmentReader([&](const EnvironmentValues& e) {
                         outer = e[depth];
                         return EmptyView();
                     })});
    // The readers run during layout, so both variables are filled in by this call. The value 7
    // applies only under the view that sets it; the sibling still reads the default.
    layout(v, {});
    EXPECT_EQ(inner, 7);
    EXPECT_EQ(outer, 3);
    // Colour scheme resolves the semantic colours.
    LaidOutNode dark = layout(Rectangle().fill(Style::of(SemanticColor::green)).colorScheme(ColorScheme::dark), {});
    EXPECT_EQ(*dark.children.at(0).fill, Color::hex(0x30D158));
    LaidOutNode secondary = layout(Text("x").foregroundStyle(Style::secondary()), {});
    EXPECT_EQ(secondary.children.at(0).color, Color::hex(0x000000, 0.5));
}

TEST(TimerText, CountsUpFromTheStart) {
    // 3723000 ms are 3723 s, that is 3600 + 2 × 60 + 3.
    EXPECT_EQ(timerText(1000, 1000 + 3723000), "1:02:03");
    // A date before the start shows zero, not a negative time.
    EXPECT_EQ(timerText(5000, 1000), "0:00:00");
    // Hours do not wrap at 24: 36000000 ms are 10 hours, ten times that 100, and 59000 ms add 59
    // seconds.
    EXPECT_EQ(timerText(0, 36000000LL * 10 + 59000), "100:00:59");
    // The true difference does not fit in 64 bits. Held at INT64_MAX milliseconds it is about 2.56
    // × 10^12 hours, hence the leading digits.
    EXPECT_EQ(timerText(INT64_MIN, INT64_MAX).substr(0, 3), "256");  // saturates, no overflow
    EXPECT_EQ(timerText(INT64_MAX, INT64_MIN), "0:00:00");
    LaidOutNode n = layout(TimerText(0).environment(keys::renderDate, std::int64_t{61000}), {});
    EXPECT_EQ(findText(n, "0:01:01").size(), 1u);
}

TEST(RecordedModifiers, QueriesFindThemWithTheirViews) {
    View clock = TimerText(0)
                     .font(Font::system(30, FontWeight::semibold))
                     .monospacedDigit()
                     .contentTransition(ContentTransition::numericText(true))
                     .invalidatableContent()
                     .accessibilityLabel("Elapsed")
                     .accessibilityElementIgnoringChildren();
    View hero = VStack({clock}).id("idle").transition(Transition::opacity().combined(Transition::scaled(0.8, UnitPoint::top())));
    // The render date stands in for the clock, so the text is fixed: 3600000 ms after a start of 0
    // is one hour.
    LaidOutNode tree = layout(hero, {}, EnvironmentValues().with(keys::renderDate, std::int64_t{3600000}));
    auto found = findText(tree, "1:00:00");
    ASSERT_EQ(found.size(), 1u);
    const Found& f = found[0];
    // The identity and the transition were set on the stack around the text, so a found node also
    // answers for the views that enclose it.
    EXPECT_EQ(f.identity(), "idle");
    EXPECT_EQ(f.accessibilityLabel(), "Elapsed");
    EXPECT_TRUE(f.invalidatable());
    EXPECT_EQ(f.contentTransition(), ContentTransition::numericText(true));
    ASSERT_TRUE(f.transition());
    EXPECT_EQ(f.transition()->kind, Transition::Kind::combined);
    // Parts keep the order in which they were combined: opacity is 0, the scaling 1.
    EXPECT_EQ(f.transition()->parts.at(1), Transition::scaled(0.8, UnitPoint::top()));
    EXPECT_EQ(f.node->font, (ResolvedFont{30, FontWeight::semibold, FontDesign::standard, true}));
    EXPECT_EQ(findIdentity(tree, "idle").size(), 1u);
    // The label's node and the text share one frame, as the recorded modifiers add no size.
    EXPECT_EQ(findAccessibilityLabel(tree, "Elapsed").at(0).frame(), f.frame());
}

TEST(CanvasLayout, RecordsPathsAndPlacesTextsByAnchor) {
    View canvas = Canvas([](GraphicsContext& g, Size size) {
        g.fill(Path::roundedRect({{0, 0}, {size.width, 10}}, 3), Style::of(SemanticColor::red));
        g.draw(Text("Mo").font(Font::system(10)), {size.width / 2, 20}, UnitPoint::center());
        g.stroke(Path::roundedRect({{1, 1}, {8, 8}}, 2), Style::primary(), 1);
    });
    LaidOutNode n = layout(canvas.padding(5), {110.0, 50.0}, EnvironmentValues().with(keys::colorScheme, ColorScheme::dark));
    const LaidOutNode& c = n.children.at(0);
    // Padding of 5 on each side leaves 110 - 10 by 50 - 10 for the canvas, moved to (5, 5).
    EXPECT_EQ(c.frame, (Rect{{5, 5}, {100, 40}}));
    // The two paths and the text are recorded as one list, and the fill drawn first supplies
    // colour 0.
    ASSERT_EQ(c.canvas.size(), 3u);
    EXPECT_EQ(c.canvasColors[0], Color::hex(0xFF453A));
    auto label = findText(n, "Mo");
    ASSERT_EQ(label.size(), 1u);
    // The anchor is given in the canvas's own coordinates, (50, 20), so the canvas's origin is
    // added to it.
    EXPECT_DOUBLE_EQ(label[0].frame().midX(), 5 + 50);
    EXPECT_DOUBLE_EQ(label[0].frame().midY(), 5 + 20);
    EXPECT_EQ(label[0].node->color, Color::hex(0xFFFFFF));
}

}  // namespace
}  // namespace horavo::ui
