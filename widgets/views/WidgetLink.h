#pragma once
// A block that opens a deep link when tapped; drawn in the primary colour,
// never in the accent tint. With widgetOffscreenRender set, or when `url`
// does not form a URL, the content shows without a link.

#include <string>

#include "platform/ui/View.h"

namespace horavo {

struct WidgetLink {
    std::string url;
    ui::View content;
    // `offscreen` is read from the environment (widgetOffscreenRender) at render.
    ui::View body() const;
};

}  // namespace horavo
