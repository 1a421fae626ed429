#pragma once
// Painting: a laid-out widget becomes a display list, which Cairo draws to
// a PNG (ARGB32, at a scale) or an SVG (in points). The widget is clipped to
// its rounded shape. Full colour draws colours as resolved; the accented and
// vibrant modes draw on the dark scheme's widget background, accented with
// accentable parts in the accent colour and the rest in the dark scheme's
// primary colour, vibrant with everything in that primary colour; each part
// keeps its opacity. The two layers of a palette symbol keep apart there: each
// draws at its share of the brighter layer's luminance.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/TextEngine.h"
#include "platform/ui/WidgetFrame.h"

namespace horavo::ui {

struct DisplayItem {
    enum class Kind { roundedRect, circle, capsule, text, symbol, path };
    Kind kind = Kind::roundedRect;
    Rect rect;
    double radius = 0;
    bool stroke = false;
    double lineWidth = 1;
    Color color;
    Color secondaryColor;  // symbols
    double opacity = 1;
    bool accentable = false;
    FittedText text;  // text
    std::string symbol;
    SymbolRenderingMode symbolMode = SymbolRenderingMode::monochrome;
    FontWeight weight = FontWeight::regular;
    std::vector<RoundedRect> parts;  // path: rounded rectangles, non-zero winding
};

// The display list of a laid-out tree, back to front.
std::vector<DisplayItem> displayList(const LaidOutNode& tree);

// An RGBA image, straight (not premultiplied) alpha, rows top to bottom.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    std::array<std::uint8_t, 4> pixel(int x, int y) const;
};

Raster rasterize(const RenderedWidget& widget, double scale);
// Writes the widget; false when the file cannot be written.
bool writePNG(const RenderedWidget& widget, const std::string& path, double scale);
bool writeSVG(const RenderedWidget& widget, const std::string& path);
// Reads a PNG file; empty raster when it cannot.
Raster readPNG(const std::string& path);
bool writePNG(const Raster& raster, const std::string& path);

}  // namespace horavo::ui
