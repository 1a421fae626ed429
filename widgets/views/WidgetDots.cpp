/*
 * Builds the small round marks and the play or stop symbol that titles and task rows place beside
 * their text.
 */
#include "widgets/views/WidgetDots.h"

#include "kit/model/Accent.h"

namespace horavo {

using namespace ui;

// Built on the first call and shared afterwards, so the returned reference stays valid between
// calls.
const Style& WidgetPalette::live() {
    static const Style green = Style::of(SemanticColor::green);
    return green;
}

View WidgetTaskDot::body() const {
    const Accent::RGB c = Accent::rgb(hex);
    View dot = Circle().fill(Style::of(Color{c.r, c.g, c.b, 1}));
    if (ring) {
        // strokeBorder draws inside the circle's edge, so the ring does not enlarge the dot.
        dot = dot.overlay(Circle().strokeBorder(Style::of(SemanticColor::primary), 0.5).opacity(0.22));
    }
    return dot.frame(size, size);
}

View WidgetLiveDot::body() const {
    // The halo is a background and adds nothing to the layout size, so the outer frame reserves
    // its room: size 5 takes 10 by 10 points.
    return Circle()
        .fill(WidgetPalette::live())
        .frame(size, size)
        .background(Circle().fill(WidgetPalette::live()).opacity(0.25).frame(2 * size, 2 * size))
        .frame(2 * size, 2 * size)
        .widgetAccentable();
}

View TaskRowGlyph::body() const {
    View symbol = running ? Image("stop.circle.fill")
                                .symbolRenderingMode(SymbolRenderingMode::palette)
                                .foregroundStyle(Style::of(SemanticColor::white), Style::of(SemanticColor::red))
                          : Image("play.circle")
                                .symbolRenderingMode(SymbolRenderingMode::hierarchical)
                                .foregroundStyle(Style::secondary());
    return Group(symbol).font(Font::system(size, FontWeight::light));
}

}  // namespace horavo
