/*
 * Checks the parts the widgets share: colour mode, stored appearance choice, background, links and
 * the signed-out view. Most tests build an environment, lay out or render a view with it, then
 * query the tree, hit test a point or read pixels from a raster at scale 2. The appearance choice
 * goes through an in-memory defaults suite, which the background reads while the view is built, so
 * a test stores the value before rendering. The golden tests at the end compare whole images and
 * first verify the font files, because other glyphs would change the pixels.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/ui/HitTest.h"
#include "platform/ui/Painter.h"
#include "platform/ui/TreeQuery.h"
#include "tests/platform/ui/ImageCompare.h"
#include "tests/platform/ui/LeakSuppressions.h"
#include "widgets/AppearanceChoice.h"
#include "widgets/views/WidgetEnvironment.h"
#include "widgets/views/WidgetLink.h"
#include "widgets/views/WidgetSignedOut.h"

namespace horavo {
namespace {

namespace fs = std::filesystem;
using namespace ui;

const char* const message = "Open Horavo and sign in to start tracking.";

// Sets just the two values these tests vary; every other key keeps its default, including the
// offscreen and preview flags, which are false.
EnvironmentValues environment(ColorScheme scheme, WidgetRenderingMode mode = WidgetRenderingMode::fullColor) {
    EnvironmentValues env;
    env.set(keys::colorScheme, scheme);
    env.set(keys::widgetRenderingMode, mode);
    return env;
}

// The background wraps the signed-out body and reads the suite on each call, so changing the
// stored choice affects the next call and not a widget already built.
RenderedWidget signedOut(WidgetFamily family, EnvironmentValues env, const DefaultsSuite& defaults) {
    return renderWidget(horavoWidgetBackground(WidgetSignedOut{}.body(), defaults), family, env);
}

void expectPixel(const Raster& r, double xPt, double yPt, std::array<int, 3> want) {
    // The factor 2 matches the scale passed to rasterize, so this works only for rasters made at
    // scale 2. Point (8, 85) reads pixel (16, 170). Colours may differ by 2 per channel, but the
    // pixel has to be fully opaque.
    auto p = r.pixel(int(xPt * 2), int(yPt * 2));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(p[c]), want[c], 2) << "channel " << c << " at " << xPt << "," << yPt;
    EXPECT_EQ(p[3], 255);
}

TEST(WidgetColorMode, FullColourOnlyWithoutThePreviewFlag) {
    struct Case {
        WidgetRenderingMode mode;
        bool preview;
        bool full;
    };
    for (Case c : {Case{WidgetRenderingMode::fullColor, false, true}, Case{WidgetRenderingMode::fullColor, true, false},
                   Case{WidgetRenderingMode::accented, false, false}, Case{WidgetRenderingMode::vibrant, false, false}}) {
        EnvironmentValues env = environment(ColorScheme::light, c.mode).with(widgetMonochromePreview, c.preview);
        WidgetColorMode mode = WidgetColorMode::read(env);
        // Full colour needs both the full-colour rendering mode and no preview flag; the flag
        // alone turns a full-colour widget monochrome. The two answers are always opposites.
        EXPECT_EQ(mode.isFullColor(), c.full);
        EXPECT_EQ(mode.isMonochrome(), !c.full);
    }
    EnvironmentValues plain;
    EXPECT_FALSE(plain[widgetOffscreenRender]);
    EXPECT_FALSE(plain[widgetMonochromePreview]);
}

TEST(ColorSchemes, ForcedSchemeReachesTheWholeSubtree) {
    // The reader writes here during layout. Each step below expects the opposite of the value left
    // by the one before, so a reader that did not run would fail the test.
    ColorScheme seen = ColorScheme::light;
    auto reader = [&] {
        return VStack({Text("a"), EnvironmentReader([&](const EnvironmentValues& env) {
                           seen = env[keys::colorScheme];
                           return EmptyView();
                       })});
    };
    layout(forcedColorScheme(reader(), std::nullopt), {}, environment(ColorScheme::dark));
    EXPECT_EQ(seen, ColorScheme::dark);
    layout(forcedColorScheme(reader(), std::nullopt), {}, environment(ColorScheme::light));
    EXPECT_EQ(seen, ColorScheme::light);
    layout(forcedColorScheme(reader(), ColorScheme::dark), {}, environment(ColorScheme::light));
    EXPECT_EQ(seen, ColorScheme::dark);
}

TEST(AppearanceChoice, StoredTextPicksTheWidgetsScheme) {
    InMemoryDefaultsSuite defaults;
    EXPECT_EQ(AppearanceChoice::widgets(defaults), AppearanceChoice::system);
    for (auto [stored, want] : {std::pair{"dark", AppearanceChoice::dark}, {"light", AppearanceChoice::light},
                                {"system", AppearanceChoice::system}, {"Dark", AppearanceChoice::system},
                                {"", AppearanceChoice::system}}) {
        defaults.setString(AppearanceChoice::widgetsKey, stored);
        // The match is exact and case-sensitive: "Dark" is not "dark" and falls back to the
        // system's choice, as does any unknown text.
        EXPECT_EQ(AppearanceChoice::widgets(defaults), want) << stored;
    }
    // A number under the same key is not taken as an index into the choices; it counts as no valid
    // choice.
    defaults.setInteger(AppearanceChoice::widgetsKey, 2);
    EXPECT_EQ(AppearanceChoice::widgets(defaults), AppearanceChoice::system);
    // No scheme means nothing to force, which lets forcedColorScheme pass the surrounding one
    // through.
    EXPECT_EQ(AppearanceChoice(AppearanceChoice::system).colorScheme(), std::nullopt);
    EXPECT_EQ(AppearanceChoice(AppearanceChoice::dark).colorScheme(), ColorScheme::dark);
    EXPECT_EQ(AppearanceChoice::fromRawValue("light"), AppearanceChoice(AppearanceChoice::light));
}

TEST(WidgetBackground, DarkChoiceForcesTheDarkWidgetOnALightSystem) {
    InMemoryDefaultsSuite defaults;
    defaults.setString(AppearanceChoice::widgetsKey, "dark");
    RenderedWidget w = signedOut(WidgetFamily::small, environment(ColorScheme::light), defaults);
    Raster r = rasterize(w, 2);
    // The content starts 16 points in, so a point 8 points from the left edge shows bare
    // background.
    expectPixel(r, 8, 85, {28, 28, 30});
    auto title = findText(w.tree, "Horavo");
    ASSERT_EQ(title.size(), 1u);
    EXPECT_EQ(title[0].node->color, Color::hex(0xFFFFFF));

    // "system", nothing or any other text leaves the system's scheme, read afresh each build.
    for (const char* stored : {"system", "", "midnight"}) {
        defaults.setString(AppearanceChoice::widgetsKey, stored);
        RenderedWidget plain = signedOut(WidgetFamily::small, environment(ColorScheme::light), defaults);
        expectPixel(rasterize(plain, 2), 8, 85, {255, 255, 255});
        EXPECT_EQ(findText(plain.tree, "Horavo").at(0).node->color, Color::hex(0x000000));
    }
    // With nothing stored and a dark system the widget is dark, which shows that the fallback
    // follows the environment and is not simply light.
    defaults.remove(AppearanceChoice::widgetsKey);
    expectPixel(rasterize(signedOut(WidgetFamily::small, environment(ColorScheme::dark), defaults), 2), 8, 85,
                {28, 28, 30});
}

TEST(WidgetLink, PrimaryColourAndNoLinkOffscreen) {
    View block = Rectangle().frame(100.0, 40.0);
    // The widget URL around the link is the fallback target: a tap reports it when no link lies
    // under the point.
    View linked = WidgetLink{"horavo://stats", block}.body().widgetURL(URL::make("horavo://home"));
    LaidOutNode tree = layout(linked, {200.0, 100.0}, environment(ColorScheme::dark));
    auto shape = findKind(tree, ViewKind::shape);
    ASSERT_EQ(shape.size(), 1u);
    EXPECT_EQ(*shape[0].node->fill, Color::hex(0xFFFFFF));
    // (50, 20) is the centre of the 100 by 40 block, and the inner link wins over the widget URL
    // around it.
    EXPECT_EQ(hitTest(tree, {50, 20}).description(), "link horavo://stats");

    LaidOutNode offscreen =
        layout(linked, {200.0, 100.0}, environment(ColorScheme::dark).with(widgetOffscreenRender, true));
    EXPECT_TRUE(findKind(offscreen, ViewKind::link).empty());
    // Only the link goes offscreen; the primary colour stays, so both renderings look alike.
    EXPECT_EQ(*findKind(offscreen, ViewKind::shape).at(0).node->fill, Color::hex(0xFFFFFF));
    EXPECT_EQ(hitTest(offscreen, {50, 20}).description(), "widgetURL horavo://home");

    // Text that does not form a URL shows the content without a link.
    LaidOutNode broken = layout(WidgetLink{"not a url", block}.body(), {200.0, 100.0});
    EXPECT_TRUE(findKind(broken, ViewKind::link).empty());
    EXPECT_EQ(findKind(broken, ViewKind::shape).size(), 1u);
}

TEST(DeepLinks, TextsAndIdleKey) {
    EXPECT_EQ(WidgetDeepLinks::home, "horavo://home");
    EXPECT_EQ(WidgetDeepLinks::stats, "horavo://stats");
    EXPECT_EQ(WidgetDeepLinks::team, "horavo://team");
    EXPECT_EQ(WidgetDeepLinks::task("t-1"), "horavo://task/t-1");
    // An id is a single path segment. Left as they are, a slash would split it, a question mark or
    // hash would end the path, and a percent sign would read as the start of an escape.
    EXPECT_EQ(WidgetDeepLinks::task("a/b?c#d%"), "horavo://task/a%2Fb%3Fc%23d%25");
    // Dots are normally left unescaped, but a bare ".." segment means the parent folder and could
    // be resolved away, so it is written as %2E%2E.
    EXPECT_EQ(WidgetDeepLinks::task(".."), "horavo://task/%2E%2E");
    EXPECT_EQ(idleKey(std::nullopt), "idle");
    EXPECT_EQ(idleKey(std::string("42")), "42");
}

TEST(WidgetSignedOut, SmallLayoutAndTaps) {
    InMemoryDefaultsSuite defaults;
    RenderedWidget w = signedOut(WidgetFamily::small, environment(ColorScheme::light), defaults);
    auto symbol = findKind(w.tree, ViewKind::image);
    ASSERT_EQ(symbol.size(), 1u);
    EXPECT_EQ(symbol[0].frame(), (Rect{{16, 16}, {22, 22}}));
    EXPECT_TRUE(symbol[0].node->accentable);
    EXPECT_EQ(symbol[0].node->color, Color::hex(0x34C759));

    auto text = findText(w.tree, message);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_DOUBLE_EQ(text[0].frame().maxY(), 154);
    EXPECT_LE(text[0].frame().size.width, 138);
    EXPECT_EQ(text[0].node->lineCount, 2);
    EXPECT_EQ(text[0].node->color, Color::hex(0x000000, 0.5));
    auto title = findText(w.tree, "Horavo");
    ASSERT_EQ(title.size(), 1u);
    // The text block hangs from the bottom: the message ends at 154 and the title sits 4 points
    // above it, whatever height the two lines take.
    EXPECT_DOUBLE_EQ(title[0].frame().maxY() + 4, text[0].frame().minY());
    EXPECT_DOUBLE_EQ(title[0].node->font.size, 14);
    EXPECT_EQ(title[0].node->font.weight, FontWeight::semibold);

    // Points near the edges, the middle and the symbol's centre (16 + 11 = 27) all lead home, so
    // no part of the view is dead or has a target of its own.
    for (Point p : {Point{1, 85}, Point{85, 85}, Point{27, 27}, Point{169, 169}, Point{85, 1}}) {
        EXPECT_EQ(hitTest(w.tree, p).description(), "widgetURL horavo://home");
    }
    // Inside a view that sets its own widget URL, the innermost one wins.
    RenderedWidget team = renderWidget(WidgetSignedOut{}.body().widgetURL(URL::make("horavo://team")),
                                       WidgetFamily::small, {});
    EXPECT_EQ(hitTest(team.tree, {85, 85}).description(), "widgetURL horavo://home");
}

TEST(WidgetSignedOut, SymbolTakesTheAccentColourInAccentedMode) {
    InMemoryDefaultsSuite defaults;
    RenderedWidget w = signedOut(WidgetFamily::small, environment(ColorScheme::light, WidgetRenderingMode::accented),
                                 defaults);
    Raster r = rasterize(w, 2);
    // The ring of the timer symbol: left edge of the circle at its centre height.
    const double lw = 22 * 0.1;
    // The spot lies a quarter of the line width in from the ring's left edge: x = 16 + 2.64 + 0.55
    // = 19.19 and y = 16 + 12.32 = 28.32, which is pixel (38, 56). It shows the accent colour in
    // place of the symbol's usual green.
    expectPixel(r, 16 + 22 * 0.12 + lw / 4, 16 + 22 * 0.56, {0x3B, 0x82, 0xF6});
    // Accented mode brings the dark background even though the environment asks for the light
    // scheme.
    expectPixel(r, 8, 85, {28, 28, 30});
}

// Golden images: the pinned fonts first, so a changed font reports itself.
std::string sha256(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "";
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        // The high half of the byte comes first, so 0xa7 becomes "a7". A digest of 32 bytes gives
        // 64 lower-case digits, the form of the pinned hashes.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

bool pinnedFontsPresent() {
    const std::pair<const char*, const char*> pinned[] = {
        {"Inter-Light.otf", "e66f130fbadda71e297a9a78025e2f05e8d225ae9dfcea9f51f6570b68fdd905"},
        {"Inter-Regular.otf", "a7e791e8f5a0fb02b65663f7fca73e1d1ca9543f772ad480cbd76f4e3fe3f8cc"},
        {"Inter-Medium.otf", "99dab2bdcb613c4c8264000a94351d1227f74dc95a86d1249493aeee0c0179c4"},
        {"Inter-SemiBold.otf", "8c1990b6012254ea2b487161697d107357dd0ee55811cfd91c8c11227bbef457"},
        {"Inter-Bold.otf", "1e9dfd6a6e33ac63a8fe3b4ed7ae0df9eac2d0b25e444e8e7daef4ac77943fc1"},
    };
    fs::path folder = TextSettings{}.interFolder;
    for (auto [name, hash] : pinned) {
        // An unreadable file hashes to an empty text, so a missing font fails here just like a
        // changed one.
        if (sha256(folder / name) != hash) return false;
    }
    return true;
}

// The name serves as the image's file name and, with its hyphens replaced, as the test's name, so
// it has to be unique among the cases.
struct GoldenCase {
    const char* name;
    WidgetFamily family;
    ColorScheme scheme;
};

class SignedOutGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(SignedOutGolden, MatchesTheCommittedImage) {
    // Comes before the update branch too, so golden images cannot be rewritten with other fonts.
    ASSERT_TRUE(pinnedFontsPresent()) << "pinned font missing or changed";
    const GoldenCase& c = GetParam();
    InMemoryDefaultsSuite defaults;
    RenderedWidget w = signedOut(c.family, environment(c.scheme), defaults);
    Raster actual = rasterize(w, 2);
    fs::path golden = fs::path(HORAVO_SOURCE_DIR) / "tests/widgets/views/golden" / (std::string(c.name) + ".png");
    // HORAVO_UPDATE_GOLDEN=1 rewrites the committed images.
    const char* update = std::getenv("HORAVO_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        ASSERT_TRUE(writePNG(actual, golden.string()));
        // An update run compares nothing, so it reports the test as skipped and not as passed.
        GTEST_SKIP() << "rewrote " << golden;
    }
    Raster expected = readPNG(golden.string());
    // A width of 0 means that no image was read; stopping here avoids comparing against an empty
    // raster.
    ASSERT_GT(expected.width, 0) << "no golden image " << golden;
    auto d = ui::test::compareImages(actual, expected);
    if (!ui::test::withinTolerance(d)) {
        fs::path out = fs::path(HORAVO_BINARY_DIR) / "test-output" / "widget-views";
        // Both pictures go to the build folder, so a failing run leaves the committed images
        // alone.
        fs::create_directories(out);
        writePNG(actual, (out / (std::string(c.name) + "-actual.png")).string());
        writePNG(ui::test::differenceImage(actual, expected), (out / (std::string(c.name) + "-diff.png")).string());
        ADD_FAILURE() << c.name << ": " << d.offShare * 100 << "% of pixels off, mean difference " << d.meanDifference
                      << "; actual and difference under " << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, SignedOutGolden,
                         ::testing::Values(GoldenCase{"signed-out-small-light", WidgetFamily::small, ColorScheme::light},
                                           GoldenCase{"signed-out-medium-dark", WidgetFamily::medium, ColorScheme::dark}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so "signed-out-small-light" becomes
                             // "signed_out_small_light".
                             for (auto& ch : n) if (ch == '-') ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace horavo
