#include <gtest/gtest.h>

#include "platform/text/Unicode.h"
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

// A cut text as the layout shows it at `width` with `lines` lines at most.
const LaidOutNode cutAt(const std::string& text, double width, int lines) {
    return layout(Text(text).font(Font::system(13)).lineLimit(lines), {width, 500.0});
}

// Whether a text shown without a limit fits `lines` lines of `width`.
bool fitsIn(const std::string& text, double width, int lines) {
    const LaidOutNode n = layout(Text(text).font(Font::system(13)), {width, 500.0});
    return textIn(n).lineCount <= lines && textIn(n).frame.size.width <= width;
}

std::string trimmedCut(const std::vector<std::string>& clusters, std::size_t count) {
    while (count > 0 && text::trimWhitespace(clusters[count - 1]).empty()) --count;
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += clusters[i];
    return out + "…";
}

TEST(TextFit, ACutKeepsTheLongestRunOfWholeCharactersThatFitsWithTheEllipsis) {
    const std::vector<std::string> names = {
        "Client portal redesign",
        "Harbour kitchen hub",
        "Quarterly planning and roadmap review",
        // e and a combining acute accent; a wave and a thumb with skin tones.
        "Cafe\u0301 re\u0301sume\u0301 e\u0301dition",
        "Team \U0001F44B\U0001F3FD\U0001F44D\U0001F3FF\U0001F44B\U0001F3FD sync",
    };
    for (const std::string& name : names) {
        const std::vector<std::string> clusters = text::graphemeClusters(name);
        const double natural = sizeThatFits(Text(name).font(Font::system(13)), {}).width;
        for (int lines : {1, 2}) {
            for (double share : {0.2, 0.3, 0.45, 0.6, 0.75, 0.9}) {
                const double width = natural * share;
                SCOPED_TRACE(name + " at " + std::to_string(width) + " in " + std::to_string(lines) + " lines");
                const LaidOutNode n = cutAt(name, width, lines);
                const LaidOutNode& t = textIn(n);
                if (fitsIn(name, width, lines)) {
                    EXPECT_FALSE(t.truncated);
                    EXPECT_EQ(t.text, name);
                    continue;
                }
                EXPECT_TRUE(t.truncated);
                EXPECT_LE(t.frame.size.width, width);
                EXPECT_LE(t.lineCount, lines);
                // Some run of whole characters (the spaces after it count as kept), then "…".
                std::optional<std::size_t> kept;
                for (std::size_t count = clusters.size() + 1; count-- > 0 && !kept;) {
                    if (trimmedCut(clusters, count) == t.text) kept = count;
                }
                ASSERT_TRUE(kept) << t.text;
                EXPECT_TRUE(fitsIn(t.text, width, lines)) << t.text;
                EXPECT_EQ(t.text.find(" …"), std::string::npos) << t.text;
                // The longest one: one character more does not fit.
                if (*kept < clusters.size()) {
                    EXPECT_FALSE(fitsIn(trimmedCut(clusters, *kept + 1), width, lines)) << t.text;
                }
            }
            // Given its natural width, it stays whole.
            const LaidOutNode whole = cutAt(name, natural + 0.01, lines);
            EXPECT_EQ(textIn(whole).text, name);
            EXPECT_FALSE(textIn(whole).truncated);
        }
    }
}

TEST(TextFit, ACutTakesCharactersOfTheWordTheLineWouldWrapBefore) {
    // "Client portal" is wider than the line, but "Client port…" fits.
    const double width = sizeThatFits(Text("Client port…").font(Font::system(13)), {}).width + 0.5;
    EXPECT_EQ(textIn(cutAt("Client portal redesign", width, 1)).text, "Client port…");
    // The second line of two is cut the same way; the first wraps at a word.
    const double two = sizeThatFits(Text("Client portal").font(Font::system(13)), {}).width + 0.5;
    const LaidOutNode n = cutAt("Client portal redesign phase", two, 2);
    EXPECT_EQ(textIn(n).lineCount, 2);
    EXPECT_EQ(textIn(n).text.rfind("Client portal redesign p", 0), 0u) << textIn(n).text;
    // A space before the cut goes: never "Client …".
    const double spaced = sizeThatFits(Text("Client p").font(Font::system(13)), {}).width;
    EXPECT_EQ(textIn(cutAt("Client   portal", spaced, 1)).text.find(" …"), std::string::npos);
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
