/*
 * Maps the stored appearance text to a case and a case to an optional colour scheme; fromRawValue
 * compares against rawValue for each case, so the spelling of a case lives in one switch.
 */
#include "widgets/AppearanceChoice.h"

namespace horavo {

std::optional<AppearanceChoice> AppearanceChoice::fromRawValue(std::string_view raw) {
    for (Value v : allCases()) {
        if (AppearanceChoice(v).rawValue() == raw) return AppearanceChoice(v);
    }
    return std::nullopt;
}

std::string_view AppearanceChoice::rawValue() const {
    switch (value_) {
        case system: return "system";
        case light: return "light";
        case dark: return "dark";
    }
    return "system";
}

std::optional<ui::ColorScheme> AppearanceChoice::colorScheme() const {
    switch (value_) {
        case system: return std::nullopt;
        case light: return ui::ColorScheme::light;
        case dark: return ui::ColorScheme::dark;
    }
    return std::nullopt;
}

AppearanceChoice AppearanceChoice::widgets(const DefaultsSuite& defaults) {
    std::optional<std::string> stored = defaults.string(widgetsKey);
    if (!stored) return system;
    // Matching is exact: a stored "dark" gives dark, while "Dark" matches no case and falls back
    // to system.
    return fromRawValue(*stored).value_or(system);
}

}  // namespace horavo
