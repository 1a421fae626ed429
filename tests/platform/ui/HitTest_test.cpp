/*
 * Lays out small widgets and asks which target a point reaches: a button's intent, a link, a
 * widget URL or nothing. Buttons and links are tried before the widget URL around them, and a
 * point outside the root frame reaches nothing. The later tests cover what the targets carry,
 * namely which texts form a URL and how intents compare and print.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/ui/HitTest.h"
#include "platform/ui/TreeQuery.h"
#include "platform/ui/WidgetFrame.h"
#include "tests/platform/ui/LeakSuppressions.h"

namespace horavo::ui {
namespace {

const intents::IntentValue start{"WidgetStartIntent", {{"taskId", "1"}}};

// Dereferences the result unchecked, so the text must be one that URL::make accepts.
URL url(const char* text) { return *URL::make(text); }

// A 138×30 capsule button at the top of a small widget's content, a linked
// block below it, and the widget URL around everything.
RenderedWidget widget() {
    // The content shape narrows the area that can be hit to the capsule. Its left cap has radius
    // 15 and centre (31, 31), so the point (17, 17) is about 19.8 points away and misses the
    // button.
    View button = Button(start, Text("Start").frame(138.0, 30.0)).contentShape(ShapeKind::capsule);
    View linked = Link(url("horavo://stats"), Rectangle().frame(138.0, 40.0));
    View content = VStack({button, linked, Spacer()}, HorizontalAlignment::leading, 10)
                       .frame(FrameLimits::fill(Alignment::topLeading()))
                       .widgetURL(url("horavo://home"));
    return renderWidget(content, WidgetFamily::small, {});
}

TEST(HitTest, ButtonsThenLinksThenTheWidgetURL) {
    RenderedWidget w = widget();
    auto found = findIntent(w.tree, start);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].frame(), (Rect{{16, 16}, {138, 30}}));

    HitTarget centre = hitTest(w.tree, {16 + 69, 16 + 15});
    EXPECT_EQ(centre.kind, HitTarget::Kind::intent);
    EXPECT_EQ(centre.intent, start);
    EXPECT_EQ(centre.description(), "intent WidgetStartIntent taskId=1");
    // 1 point inside the frame's corner lies outside the capsule.
    EXPECT_EQ(hitTest(w.tree, {17, 17}).description(), "widgetURL horavo://home");
    // The linked block starts at 16 + 30 + 10 = 56 and is 40 high, so y = 70 falls inside it.
    EXPECT_EQ(hitTest(w.tree, {50, 70}).description(), "link horavo://stats");
    EXPECT_EQ(hitTest(w.tree, {5, 5}).description(), "widgetURL horavo://home");  // in the margin
}

TEST(HitTest, InnermostWidgetURLWinsAndNothingWithoutOne) {
    View inner = Text("x").widgetURL(url("horavo://home"));
    LaidOutNode tree = layout(VStack({inner}).widgetURL(url("horavo://team")), {100.0, 100.0});
    EXPECT_EQ(hitTest(tree, {1, 1}).description(), "widgetURL horavo://home");
    EXPECT_EQ(hitTest(layout(Text("x"), {}), {1, 1}).kind, HitTarget::Kind::none);
    // A front-most button wins over one behind it.
    intents::IntentValue back{"Back", {}}, front{"Front", {}};
    // With the front square centred it covers 5 to 15 on both axes, so (10, 10) lies in both
    // buttons and (1, 1) only in the back one.
    LaidOutNode stacked =
        layout(ZStack({Button(back, Rectangle().frame(20.0, 20.0)), Button(front, Rectangle().frame(10.0, 10.0))}), {});
    EXPECT_EQ(hitTest(stacked, {10, 10}).intent, front);
    EXPECT_EQ(hitTest(stacked, {1, 1}).intent, back);
}

TEST(HitTest, APointOffTheWidgetOrNotFiniteHitsNothing) {
    RenderedWidget w = widget();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double width = w.size.width, height = w.size.height;
    // The far edges are exclusive: x = width is already off the widget, while 0 is on it.
    // Comparisons such as < and >= are false for NaN, so a test for "outside" alone would let NaN
    // through.
    for (Point p : {Point{1e308, -1e308}, Point{-1, 5}, Point{5, -0.5}, Point{width, 5}, Point{5, height},
                    Point{-1e308, 1e308}, Point{inf, 5}, Point{5, -inf}, Point{nan, 5}, Point{5, nan},
                    Point{nan, nan}}) {
        EXPECT_EQ(hitTest(w.tree, p).description(), "none") << p.x << ", " << p.y;
    }
    // The edges that belong to the widget still hit it.
    EXPECT_EQ(hitTest(w.tree, {0, 0}).description(), "widgetURL horavo://home");
    EXPECT_EQ(hitTest(w.tree, {width - 0.01, height - 0.01}).description(), "widgetURL horavo://home");
}

TEST(URLs, OnlyTextThatFormsAURL) {
    EXPECT_TRUE(URL::make("horavo://task/abc%20d"));
    EXPECT_TRUE(URL::make("horavo://home"));
    EXPECT_FALSE(URL::make(""));
    EXPECT_FALSE(URL::make("not a url"));
    // A raw space is refused, while the escaped %20 above is accepted.
    EXPECT_FALSE(URL::make("horavo://task/a b"));
}

TEST(Intents, ValuesCompareAndPrint) {
    intents::IntentValue a{"WidgetPageIntent", {{"delta", "-1"}, {"kind", "x"}}};
    EXPECT_EQ(a.description(), "WidgetPageIntent delta=-1 kind=x");
    // Parameters are an ordered list, so the same pairs in another order make a different intent.
    EXPECT_NE(a, (intents::IntentValue{"WidgetPageIntent", {{"kind", "x"}, {"delta", "-1"}}}));
}

}  // namespace
}  // namespace horavo::ui
