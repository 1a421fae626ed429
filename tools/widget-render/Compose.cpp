/*
 * Works on RGBA rasters of four bytes per pixel, rows from the top. The backdrop helper first
 * fills an opaque ground and then blends the widget into it, so the result is opaque throughout.
 */
#include "tools/widget-render/Compose.h"

#include <algorithm>
#include <cmath>

namespace horavo::render {

std::uint8_t channel(double component) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(component, 0.0, 1.0) * 255));
}

ui::Raster filled(int width, int height, ui::Color color) {
    ui::Raster out;
    out.width = std::max(width, 0);
    out.height = std::max(height, 0);
    // Widening before multiplying keeps the byte count out of int arithmetic; a negative side has
    // become 0, which leaves no pixels to fill.
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    const std::uint8_t pixel[4] = {channel(color.red), channel(color.green), channel(color.blue), 255};
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) std::copy(pixel, pixel + 4, out.rgba.begin() + i);
    return out;
}

void drawOver(ui::Raster& destination, const ui::Raster& source, int x, int y) {
    // The loop bounds are in source coordinates: with x = -5, columns 0 to 4 are skipped and
    // column 5 lands at 0.
    const int fromX = std::max(0, -x), fromY = std::max(0, -y);
    const int toX = std::min(source.width, destination.width - x);
    const int toY = std::min(source.height, destination.height - y);
    for (int sy = fromY; sy < toY; ++sy) {
        for (int sx = fromX; sx < toX; ++sx) {
            const std::uint8_t* s = &source.rgba[(static_cast<std::size_t>(sy) * source.width + sx) * 4];
            std::uint8_t* d = &destination.rgba[(static_cast<std::size_t>(sy + y) * destination.width + sx + x) * 4];
            const int a = s[3];
            // Adding 127 rounds to nearest: 200 at alpha 128 over 100 gives 38427 / 255 = 150.
            for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
            d[3] = 255;
        }
    }
}

ui::Raster onBackdrop(const ui::Raster& widget, ui::Color backdrop) {
    ui::Raster out = filled(widget.width, widget.height, backdrop);
    drawOver(out, widget, 0, 0);
    return out;
}

}  // namespace horavo::render
