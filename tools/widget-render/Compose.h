#pragma once
// Putting rendered widgets on an opaque ground: the window's backdrop and the
// contact sheet's page. Straight-alpha source over an opaque destination,
// rounded to the nearest value, so two composites of the same pixels agree.

#include <cstdint>

#include "platform/ui/Color.h"
#include "platform/ui/Painter.h"

namespace horavo::render {

// A colour component from 0 to 1 as a byte, rounded to the nearest.
std::uint8_t channel(double component);

// An opaque raster of one colour.
ui::Raster filled(int width, int height, ui::Color color);

// Draws `source` over `destination` with its top-left at (x, y); what falls
// outside is cut.
void drawOver(ui::Raster& destination, const ui::Raster& source, int x, int y);

// `widget` over an opaque backdrop of its own size.
ui::Raster onBackdrop(const ui::Raster& widget, ui::Color backdrop);

}  // namespace horavo::render
