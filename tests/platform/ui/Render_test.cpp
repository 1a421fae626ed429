/*
 * Renders a sample widget to pixels and to files and checks sizes, margins, corners and colours.
 * The render helper builds the laid-out widget for a colour scheme and rendering mode, rasterize
 * turns it into an image, and expectPixel samples it at positions given in points. The last test
 * writes the same widget as SVG and PNG, converts the SVG with an external program and compares
 * the two images within a tolerance.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ui/Painter.h"
#include "platform/ui/TreeQuery.h"
#include "tests/platform/ui/ImageCompare.h"
#include "tests/platform/ui/LeakSuppressions.h"

namespace horavo::ui {
namespace {

namespace fs = std::filesystem;

fs::path outputDir() {
    // The build has to define HORAVO_BINARY_DIR. Creating a directory that already exists is no
    // error, so repeated runs reuse it and overwrite their files.
    fs::path dir = fs::path(HORAVO_BINARY_DIR) / "test-output" / "platform-ui";
    fs::create_directories(dir);
    return dir;
}

// A block at the top-left, a text and an accentable green dot.
View sample() {
    View block = RoundedRectangle(6).fill(Style::of(SemanticColor::red)).frame(40.0, 30.0);
    // Marked as accentable so that the accented mode has one view to tint while the red block
    // shows the treatment of the rest.
    View dot = Circle().fill(Style::of(SemanticColor::green)).frame(20.0, 20.0).widgetAccentable();
    return VStack({block, Text("Focus 1:02").font(Font::system(14, FontWeight::semibold)), Spacer(), dot},
                  HorizontalAlignment::leading, 4)
        .frame(FrameLimits::fill(Alignment::topLeading()))
        .containerBackground(Style::of(SemanticColor::widgetBackground));
}

RenderedWidget render(ColorScheme scheme, WidgetRenderingMode mode = WidgetRenderingMode::fullColor) {
    EnvironmentValues env;
    env.set(keys::colorScheme, scheme);
    env.set(keys::widgetRenderingMode, mode);
    return renderWidget(sample(), WidgetFamily::small, env);
}

void expectPixel(const Raster& r, double xPt, double yPt, std::array<int, 4> want, double scale = 2) {
    // Positions are in points and are scaled here: (36, 31) at scale 2 reads pixel (72, 62). The
    // scale passed must be the one the image was rasterized with.
    auto p = r.pixel(int(xPt * scale), int(yPt * scale));
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(int(p[c]), want[c], 2) << "channel " << c << " at " << xPt << "," << yPt;
    }
}

TEST(WidgetRender, SizesMarginsAndCorners) {
    RenderedWidget light = render(ColorScheme::light);
    EXPECT_EQ(light.tree.frame.size, (Size{170, 170}));
    Raster r = rasterize(light, 2);
    EXPECT_EQ(r.width, 340);
    EXPECT_EQ(r.height, 340);
    expectPixel(r, 8, 85, {255, 255, 255, 255});       // margin
    // The corner pixels must be fully transparent, alpha included, not merely white.
    expectPixel(r, 0.5, 0.5, {0, 0, 0, 0});            // outside the rounded corner
    expectPixel(r, 169.5, 169.5, {0, 0, 0, 0});
    expectPixel(r, 36, 31, {0xFF, 0x3B, 0x30, 255});   // the block's centre
    // The content sits inside the margins.
    auto block = findKind(light.tree, ViewKind::shape);
    // The two shapes are the block and the dot, found in the order in which the stack holds them.
    ASSERT_EQ(block.size(), 2u);
    EXPECT_EQ(block[0].frame(), (Rect{{16, 16}, {40, 30}}));
    // The spacer pushes the dot down to the lower margin: 170 - 16 = 154. Its centre, sampled
    // below, is therefore (16 + 10, 154 - 10) = (26, 144).
    EXPECT_EQ(block[1].frame().maxY(), 154);

    Raster dark = rasterize(render(ColorScheme::dark), 2);
    expectPixel(dark, 8, 85, {28, 28, 30, 255});
    expectPixel(dark, 36, 31, {0xFF, 0x45, 0x3A, 255});
    expectPixel(dark, 26, 144, {0x30, 0xD1, 0x58, 255});
    // Scale 1 is half the size and the same layout.
    Raster one = rasterize(light, 1);
    EXPECT_EQ(one.width, 170);
    expectPixel(one, 36, 31, {0xFF, 0x3B, 0x30, 255}, 1);
}

TEST(WidgetRender, AccentedAndVibrantModes) {
    Raster accented = rasterize(render(ColorScheme::light, WidgetRenderingMode::accented), 2);
    // The background is the dark one although the light scheme was asked for; the vibrant mode
    // below does the same.
    expectPixel(accented, 8, 85, {28, 28, 30, 255});
    expectPixel(accented, 26, 144, {0x3B, 0x82, 0xF6, 255});  // accentable dot
    expectPixel(accented, 36, 31, {255, 255, 255, 255});       // the rest in the dark primary colour
    Raster vibrant = rasterize(render(ColorScheme::light, WidgetRenderingMode::vibrant), 2);
    expectPixel(vibrant, 26, 144, {255, 255, 255, 255});
    expectPixel(vibrant, 8, 85, {28, 28, 30, 255});
}

TEST(WidgetRender, SvgIsInPointsAndMatchesThePng) {
    RenderedWidget w = render(ColorScheme::light);
    fs::path dir = outputDir();
    fs::path svg = dir / "sample.svg", png = dir / "sample.png", fromSvg = dir / "sample-from-svg.png";
    ASSERT_TRUE(writeSVG(w, svg.string()));
    ASSERT_TRUE(writePNG(w, png.string(), 2));
    std::ifstream in(svg);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("width=\"170pt\""), std::string::npos);
    EXPECT_NE(text.str().find("height=\"170pt\""), std::string::npos);
    // rsvg-convert at zoom 2 of a 170pt document gives 340 pixels only when
    // it reads points at 72 per inch, which --dpi-x/y 72 makes sure of.
    std::string command = "rsvg-convert --dpi-x 72 --dpi-y 72 -z 2 -o '" + fromSvg.string() + "' '" + svg.string() + "'";
    // Needs rsvg-convert on the path. A failed run ends the test here, before an absent or stale
    // output file is read.
    ASSERT_EQ(std::system(command.c_str()), 0);
    Raster a = readPNG(png.string()), b = readPNG(fromSvg.string());
    auto d = test::compareImages(a, b);
    // The share of pixels allowed to be off is 0.5 percent, at most 578 of the 340 × 340 = 115600,
    // which leaves room for two renderers that smooth edges differently.
    EXPECT_TRUE(test::withinTolerance(d)) << d.offShare << " " << d.meanDifference;
    // Written only on a mismatch, to show where the two images differ.
    if (!test::withinTolerance(d)) writePNG(test::differenceImage(a, b), (dir / "sample-diff.png").string());
}

}  // namespace
}  // namespace horavo::ui
