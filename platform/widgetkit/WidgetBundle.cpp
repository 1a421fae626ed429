/*
 * Looks up a bundle's widgets by kind and family, and draws an entry of one through the shared UI
 * renderer.
 */
#include "platform/widgetkit/WidgetBundle.h"

namespace horavo::widgetkit {

// The first widget wins if two share a kind. The pointer leads into the bundle's own vector, so it
// lasts no longer than the bundle.
const WidgetConfiguration* WidgetBundle::widget(std::string_view kind) const {
    for (const auto& configuration : widgets_) {
        if (configuration.kind == kind) return &configuration;
    }
    return nullptr;
}

// Stops at the first check that fails. The family then keeps its default of small, so test widget
// before using it.
WidgetBundle::Found WidgetBundle::find(std::string_view kind, std::string_view family) const {
    Found found;
    const WidgetConfiguration* configuration = widget(kind);
    if (!configuration) {
        found.error = "no widget of kind " + std::string(kind);
        return found;
    }
    const auto parsed = widgetFamily(family);
    if (!parsed) {
        found.error = "no widget family " + std::string(family) + " (small, medium, large or extraLarge)";
        return found;
    }
    if (!configuration->supports(*parsed)) {
        found.error = configuration->kind + " does not support the family " + std::string(family);
        return found;
    }
    found.widget = configuration;
    found.family = *parsed;
    return found;
}

ui::RenderedWidget renderEntry(const WidgetConfiguration& widget, const AnyEntry& entry, WidgetFamily family,
                               ui::EnvironmentValues environment, const ui::WidgetFrameSettings& settings) {
    return ui::renderWidget(widget.content(entry), family, std::move(environment), settings);
}

}  // namespace horavo::widgetkit
