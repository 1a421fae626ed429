#pragma once
// The settings table of the view layer's look: colours per scheme and the
// default lengths. Views read it from the environment (keys::theme).

#include <string>

#include "platform/ui/Color.h"

namespace horavo::ui {

struct Theme {
    Color primaryLight = Color::hex(0x000000);
    Color primaryDark = Color::hex(0xFFFFFF);
    // The hierarchical secondary style: the primary colour at this opacity.
    double secondaryOpacityLight = 0.5;
    double secondaryOpacityDark = 0.55;
    Color greenLight = Color::hex(0x34C759);
    Color greenDark = Color::hex(0x30D158);
    Color redLight = Color::hex(0xFF3B30);
    Color redDark = Color::hex(0xFF453A);
    Color white = Color::hex(0xFFFFFF);
    Color widgetBackgroundLight = Color::hex(0xFFFFFF);
    Color widgetBackgroundDark = Color::hex(0x1C1C1E);
    // A divider is a line of this thickness in the primary colour at this opacity.
    double dividerThickness = 1;
    double dividerOpacity = 0.12;
    double defaultStackSpacing = 8;
    double defaultSpacerMinimum = 8;
    double labelIconSpacing = 4;
    // A symbol image is a square of this many times its font size.
    double symbolSizeRatio = 1;
    // Accentable parts in the accented rendering mode.
    Color accentColor = Color::hex(0x3B82F6);

    Color resolve(SemanticColor color, ColorScheme scheme) const;
    // The colour a style draws in; the hierarchical levels derive from the
    // primary colour.
    Color resolve(const Style& style, ColorScheme scheme) const;
};

}  // namespace horavo::ui
