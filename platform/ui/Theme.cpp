/*
 * Turns a semantic colour or a style into a concrete colour for one scheme. The style overload
 * goes through the semantic one, so hierarchical levels follow whatever primary colour the theme
 * holds.
 */
#include "platform/ui/Theme.h"

namespace horavo::ui {

Color Theme::resolve(SemanticColor color, ColorScheme scheme) const {
    const bool dark = scheme == ColorScheme::dark;
    switch (color) {
        case SemanticColor::primary: return dark ? primaryDark : primaryLight;
        case SemanticColor::green: return dark ? greenDark : greenLight;
        case SemanticColor::red: return dark ? redDark : redLight;
        case SemanticColor::white: return white;
        case SemanticColor::widgetBackground: return dark ? widgetBackgroundDark : widgetBackgroundLight;
    }
    return primaryLight;
}

Color Theme::resolve(const Style& style, ColorScheme scheme) const {
    switch (style.kind) {
        case Style::Kind::primary: return resolve(SemanticColor::primary, scheme);
        case Style::Kind::secondary: {
            Color c = resolve(SemanticColor::primary, scheme);
            // Multiplies instead of assigning, so a translucent primary stays in proportion: at
            // the light default of 0.5, a primary of opacity 0.8 gives 0.4.
            c.opacity *= scheme == ColorScheme::dark ? secondaryOpacityDark : secondaryOpacityLight;
            return c;
        }
        case Style::Kind::semantic: return resolve(style.semantic, scheme);
        // An explicit colour is the same in both schemes.
        case Style::Kind::color: return style.color;
    }
    return resolve(SemanticColor::primary, scheme);
}

}  // namespace horavo::ui
