#pragma once
// WidgetKit's widget families, with their raw value texts.

#include <optional>
#include <string_view>

namespace horavo::ui {

enum class WidgetFamily { small, medium, large, extraLarge };

constexpr std::string_view rawValue(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::small: return "small";
        case WidgetFamily::medium: return "medium";
        case WidgetFamily::large: return "large";
        case WidgetFamily::extraLarge: return "extraLarge";
    }
    return "small";
}

// Exact, case-sensitive match of a raw value.
constexpr std::optional<WidgetFamily> widgetFamily(std::string_view raw) {
    for (auto f : {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large, WidgetFamily::extraLarge}) {
        if (rawValue(f) == raw) return f;
    }
    return std::nullopt;
}

}  // namespace horavo::ui
