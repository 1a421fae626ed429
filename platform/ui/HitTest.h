#pragma once
// Which tap target a point of a laid-out tree (in its root's coordinates,
// widget points for a widget) hits: the intent of the front-most button
// whose content shape (its frame when it has none) holds the point; else the
// URL of the innermost link holding it; else the widget URL (the innermost
// the tree sets, wherever on the root's frame the point is); else nothing.
// A point outside the root's frame, or not finite, hits nothing.

#include <optional>
#include <string>

#include "platform/ui/Layout.h"

namespace horavo::ui {

struct HitTarget {
    enum class Kind { none, intent, link, widgetURL };
    Kind kind = Kind::none;
    std::optional<intents::IntentValue> intent;
    std::optional<URL> url;

    // "intent WidgetStartIntent taskId=1", "link horavo://stats",
    // "widgetURL horavo://home" or "none".
    std::string description() const;
};

HitTarget hitTest(const LaidOutNode& tree, Point point);

}  // namespace horavo::ui
