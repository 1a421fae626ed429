/*
 * Decides at render time whether a block becomes a tappable link or stays plain content.
 */
#include "widgets/views/WidgetLink.h"

#include "widgets/views/WidgetEnvironment.h"

namespace horavo {

using namespace ui;

View WidgetLink::body() const {
    return EnvironmentReader([url = url, content = content](const EnvironmentValues& env) {
        const bool offscreen = env[widgetOffscreenRender];
        // Styled before the choice, so the content has the same colour with and without a link.
        View styled = content.foregroundStyle(Style::of(SemanticColor::primary));
        std::optional<URL> destination = URL::make(url);
        if (offscreen || !destination) return styled;
        return Link(*destination, styled).tint(Style::of(SemanticColor::primary));
    });
}

}  // namespace horavo
