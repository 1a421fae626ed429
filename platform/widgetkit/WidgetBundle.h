#pragma once
// The widgets a process offers, in gallery order, and the one way every host
// draws an entry of them.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/WidgetFrame.h"
#include "platform/widgetkit/WidgetConfiguration.h"

namespace horavo::widgetkit {

class WidgetBundle {
public:
    WidgetBundle() = default;
    explicit WidgetBundle(std::vector<WidgetConfiguration> widgets) : widgets_(std::move(widgets)) {}

    // Stable for the bundle's life: schedulers keep pointers to them.
    const std::vector<WidgetConfiguration>& widgets() const { return widgets_; }
    auto begin() const { return widgets_.begin(); }
    auto end() const { return widgets_.end(); }

    const WidgetConfiguration* widget(std::string_view kind) const;

    // The widget of `kind` for `family` (a family's raw value), or the
    // reason there is none.
    struct Found {
        const WidgetConfiguration* widget = nullptr;
        WidgetFamily family = WidgetFamily::small;
        std::string error;  // empty when found
    };
    Found find(std::string_view kind, std::string_view family) const;

private:
    std::vector<WidgetConfiguration> widgets_;
};

// An entry as a host draws it: the widget's content for it, laid out in the
// family's frame inside the content margins, on the container background the
// content sets. `environment` carries the host's scheme, rendering mode and
// render date.
ui::RenderedWidget renderEntry(const WidgetConfiguration& widget, const AnyEntry& entry, WidgetFamily family,
                               ui::EnvironmentValues environment, const ui::WidgetFrameSettings& settings = {});

}  // namespace horavo::widgetkit
