#pragma once
// Colours and foreground styles. Semantic colours and hierarchical styles are
// resolved against the colour scheme by the Theme.

#include <cstdint>

namespace horavo::ui {

// An sRGB colour, components in 0...1, with its opacity.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    bool operator==(const Color&) const = default;

    // 0xRRGGBB.
    static constexpr Color hex(std::uint32_t rgb, double opacity = 1) {
        return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, opacity};
    }
    constexpr Color withOpacity(double o) const { return {red, green, blue, o}; }
};

enum class ColorScheme { light, dark };

// WidgetKit's widget rendering modes.
enum class WidgetRenderingMode { fullColor, accented, vibrant };

// Colours whose value depends on the colour scheme.
enum class SemanticColor { primary, green, red, white, widgetBackground };

// A foreground style: the hierarchical primary or secondary level, a
// semantic colour, or a fixed colour.
struct Style {
    enum class Kind { primary, secondary, semantic, color };
    Kind kind = Kind::primary;
    SemanticColor semantic = SemanticColor::primary;
    Color color;
    bool operator==(const Style&) const = default;

    static Style primary() { return {}; }
    static Style secondary() { return {Kind::secondary, SemanticColor::primary, {}}; }
    static Style of(SemanticColor c) { return {Kind::semantic, c, {}}; }
    static Style of(Color c) { return {Kind::color, SemanticColor::primary, c}; }
};

}  // namespace horavo::ui
