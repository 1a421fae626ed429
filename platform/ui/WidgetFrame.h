#pragma once
// The widget frame: family sizes, content margins, the widget's rounded
// shape, and the laying out of a widget's content in it.

#include "platform/ui/Layout.h"
#include "platform/ui/WidgetFamily.h"

namespace horavo::ui {

struct WidgetFrameSettings {
    Size small{170, 170};
    Size medium{364, 170};
    Size large{364, 382};
    Size extraLarge{780, 382};
    // Stands for the platform's default content margins, on every side.
    double contentMargin = 16;
    double cornerRadius = 20;
    // Pixels per point of PNG output.
    double pngScale = 2;

    Size size(WidgetFamily family) const;
};

struct RenderedWidget {
    // Root of kind `widget`, framed (0, 0, size); its child is the content,
    // laid out inside the margins.
    LaidOutNode tree;
    Size size;
    double cornerRadius = 20;
    WidgetRenderingMode mode = WidgetRenderingMode::fullColor;
    Theme theme;
    // The container background the content set, as resolved; none draws nothing.
    std::optional<Color> background;
};

// Lays `content` out in `family`'s frame with `environment` (its widget
// family set to `family`). The container background covers the whole widget.
RenderedWidget renderWidget(const View& content, WidgetFamily family, EnvironmentValues environment,
                            const WidgetFrameSettings& settings = {});

}  // namespace horavo::ui
