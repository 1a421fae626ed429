/*
 * Lays a widget's content out inside the content margins and wraps it in a root node of the
 * family's full size. The content is first laid out from (0, 0), then its whole tree is shifted by
 * the margin. The background found in that tree is lifted to the root, so it covers the margins
 * too.
 */
#include "platform/ui/WidgetFrame.h"

#include <functional>

namespace horavo::ui {

Size WidgetFrameSettings::size(WidgetFamily family) const {
    switch (family) {
        case WidgetFamily::small: return small;
        case WidgetFamily::medium: return medium;
        case WidgetFamily::large: return large;
        case WidgetFamily::extraLarge: return extraLarge;
    }
    return small;
}

namespace {

// Depth first, parent before children: the outermost background wins, then the earliest sibling's.
// A container node without a resolved colour is passed over.
const LaidOutNode* firstBackground(const LaidOutNode& n) {
    if (n.kind == ViewKind::containerBackground && n.containerBackground) return &n;
    for (const auto& c : n.children) {
        if (const LaidOutNode* found = firstBackground(c)) return found;
    }
    return nullptr;
}

}  // namespace

RenderedWidget renderWidget(const View& content, WidgetFamily family, EnvironmentValues environment,
                            const WidgetFrameSettings& settings) {
    environment.set(keys::widgetFamily, family);
    RenderedWidget out;
    out.size = settings.size(family);
    out.cornerRadius = settings.cornerRadius;
    out.mode = environment[keys::widgetRenderingMode];
    out.theme = environment[keys::theme];
    const double m = settings.contentMargin;
    // A 170 by 170 widget with margin 16 leaves 138 by 138; margins wider than the widget give 0,
    // not a negative size.
    Size inner{std::max(0.0, out.size.width - 2 * m), std::max(0.0, out.size.height - 2 * m)};
    LaidOutNode body = layout(content.frame(inner.width, inner.height), ProposedSize::of(inner), environment);
    std::function<void(LaidOutNode&)> shift = [&](LaidOutNode& n) {
        n.frame.origin.x += m;
        n.frame.origin.y += m;
        if (n.firstBaseline) *n.firstBaseline += m;
        for (auto& c : n.children) shift(c);
    };
    shift(body);
    // Must come before body is moved into the tree below.
    if (const LaidOutNode* bg = firstBackground(body)) out.background = bg->containerBackground;
    out.tree.kind = ViewKind::widget;
    out.tree.frame = {{0, 0}, out.size};
    out.tree.scheme = environment[keys::colorScheme];
    out.tree.containerBackground = out.background;
    out.tree.children.push_back(std::move(body));
    return out;
}

}  // namespace horavo::ui
