#include <gtest/gtest.h>

#include "platform/ui/Layout.h"
#include "platform/ui/Painter.h"
#include "platform/ui/TextEngine.h"
#include "platform/ui/TreeQuery.h"
#include "tests/platform/ui/LeakSuppressions.h"

namespace horavo::ui {
namespace {

const LaidOutNode& textIn(const LaidOutNode& tree) {
    auto found = findKind(tree, ViewKind::text);
    EXPECT_EQ(found.size(), 1u);
    return *found.at(0).node;
}

TEST(TextMeasure, MonospacedDigitsMakeDigitsEqualWidth) {
    auto width = [](const char* text, bool mono) {
        View v = Text(text).font(Font::system(14));
        return sizeThatFits(mono ? v.monospacedDigit() : v, {}).width;
    };
    EXPECT_DOUBLE_EQ(width("0000", true), width("1111", true));
    EXPECT_NE(width("0000", false), width("1111", false));
    LaidOutNode n = layout(Text("12").font(Font::system(14)).monospacedDigit(), {});
    EXPECT_TRUE(textIn(n).font.monospacedDigits);
}

TEST(TextMeasure, LineHeightAndBaselineAreTheFontMetrics) {
    // Inter at 14 points: ascent 0.96875 em and descent 0.2415 em, unhinted.
    LaidOutNode n = layout(Text("Horavo").font(Font::system(14, FontWeight::semibold)), {});
    const LaidOutNode& t = textIn(n);
    EXPECT_DOUBLE_EQ(t.frame.size.height, 13.5625 + 3.380859375);
    ASSERT_TRUE(t.firstBaseline);
    EXPECT_DOUBLE_EQ(*t.firstBaseline, 13.5625);
    // Two lines are twice as high.
    LaidOutNode two = layout(Text("Open Horavo and sign in to start tracking.").font(Font::system(14)), {100.0, 200.0});
    EXPECT_EQ(textIn(two).lineCount, 3);
    EXPECT_DOUBLE_EQ(textIn(two).frame.size.height, 3 * (13.5625 + 3.380859375));
    EXPECT_LE(textIn(two).frame.size.width, 100);
}

TEST(TextFit, MinimumScaleFactorShrinksBeforeTruncating) {
    const std::string name = "Deep work on the report";
    View text = Text(name).font(Font::system(20)).lineLimit(1).minimumScaleFactor(0.55);
    double natural = sizeThatFits(Text(name).font(Font::system(20)), {}).width;

    // Narrower than natural but wider than 0.55 of it: shrinks, no "…".
    double w = natural * 0.7;
    const LaidOutNode narrow = layout(text, {w, 100.0});
    const LaidOutNode& t = textIn(narrow);
    EXPECT_FALSE(t.truncated);
    EXPECT_EQ(t.text, name);
    EXPECT_LT(t.font.size, 20 * 0.71);
    EXPECT_GE(t.font.size, 20 * 0.55);
    EXPECT_LE(t.frame.size.width, w + 0.001);  // Pango lengths are 1/1024 point

    // A lower height shrinks it as well.
    FontMetrics m = TextEngine::shared().metrics({20});
    const LaidOutNode low = layout(text, {1000.0, m.lineHeight() * 0.8});
    EXPECT_FALSE(textIn(low).truncated);
    EXPECT_NEAR(textIn(low).font.size, 16, 0.01);

    // Too narrow even at 0.55: the smallest size, cut with "…".
    const LaidOutNode tiny = layout(text, {natural * 0.4, 100.0});
    EXPECT_TRUE(textIn(tiny).truncated);
    EXPECT_DOUBLE_EQ(textIn(tiny).font.size, 11);
    EXPECT_EQ(textIn(tiny).text.substr(textIn(tiny).text.size() - 3), "…");

    // Without a minimum scale factor the text truncates at its size.
    const LaidOutNode cut = layout(Text(name).font(Font::system(20)).lineLimit(1), {w, 100.0});
    EXPECT_TRUE(textIn(cut).truncated);
    EXPECT_DOUBLE_EQ(textIn(cut).font.size, 20);
}

TEST(TextFit, LineLimitCountsLinesAcrossLineBreaks) {
    View text = Text("First line\nSecond line").font(Font::system(14)).lineLimit(1);
    const LaidOutNode n = layout(text, {200.0, 100.0});
    EXPECT_EQ(textIn(n).lineCount, 1);
    EXPECT_DOUBLE_EQ(textIn(n).frame.size.height, 13.5625 + 3.380859375);
    EXPECT_EQ(textIn(n).text, "First line…");

    const LaidOutNode two = layout(Text("One two three four five six seven").font(Font::system(14)).lineLimit(2), {60.0, 500.0});
    EXPECT_EQ(textIn(two).lineCount, 2);
    EXPECT_TRUE(textIn(two).truncated);
    // Unspecified width still keeps the limit.
    EXPECT_EQ(textIn(layout(text, {})).lineCount, 1);
}

TEST(TextInput, TextIsShownAsItStands) {
    // No markup: the tags are characters.
    const LaidOutNode marked = layout(Text("<b>x</b> & y").font(Font::system(14)), {});
    EXPECT_EQ(textIn(marked).text, "<b>x</b> & y");
    EXPECT_GT(textIn(marked).frame.size.width, sizeThatFits(Text("x & y").font(Font::system(14)), {}).width * 1.8);
    // Ill-formed UTF-8 is repaired.
    const LaidOutNode bad = layout(Text(std::string("ab\xff\xc3")), {});
    EXPECT_EQ(textIn(bad).text, "ab\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_GT(textIn(bad).frame.size.width, 0);
}

// Leftmost column with ink in a widget raster, in points.
double leftmostInk(const Raster& r, double scale) {
    for (int x = 0; x < r.width; ++x) {
        for (int y = 0; y < r.height; ++y) {
            auto p = r.pixel(x, y);
            if (p[3] == 255 && p[0] < 128) return x / scale;
        }
    }
    return -1;
}

TEST(TextInput, RightToLeftNamesStartAtTheLeadingEdge) {
    for (const char* name : {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
                             "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85"}) {
        View content = VStack({Text(name).font(Font::system(14)).frame(FrameLimits::fill(Alignment::topLeading()))});
        RenderedWidget w = renderWidget(content.containerBackground(Style::of(SemanticColor::widgetBackground)),
                                        WidgetFamily::medium, {});
        auto found = findText(w.tree, name);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_DOUBLE_EQ(found[0].frame().minX(), 16);
        double ink = leftmostInk(rasterize(w, 2), 2);
        EXPECT_GE(ink, 16);
        EXPECT_LT(ink, 18) << name;
    }
}

}  // namespace
}  // namespace horavo::ui
