/*
 * Finds what a tap at a point hits by walking the laid-out tree once, depth first. hitTest turns
 * away points off the root, Search gathers one candidate each for button, link and widget URL on
 * the way down, and the result is then chosen in that order. Search only keeps pointers into the
 * tree, while the returned target holds its own intent or URL.
 */
#include "platform/ui/HitTest.h"

#include <algorithm>
#include <cmath>

namespace horavo::ui {

namespace {

struct Region {
    Rect frame;
    ShapeKind shape = ShapeKind::rectangle;
};

bool holds(const Region& r, Point p) {
    if (!r.frame.contains(p)) return false;
    // The corner radius is not looked at, so a point in the cut corner of a rounded rectangle
    // still hits.
    if (r.shape == ShapeKind::rectangle || r.shape == ShapeKind::roundedRectangle) return true;
    double w = r.frame.size.width, h = r.frame.size.height;
    // For a 100×40 capsule at the origin the radius is 20 and the core runs from x 20 to 80 at y
    // 20. The point (5, 5) is 15 off both ways, and 450 > 400, so it misses.
    double radius = std::min(w, h) / 2;
    // Distance to the capsule's core segment.
    double cx = std::clamp(p.x, r.frame.minX() + radius, r.frame.maxX() - radius);
    double cy = std::clamp(p.y, r.frame.minY() + radius, r.frame.maxY() - radius);
    if (r.shape == ShapeKind::circle) {
        cx = r.frame.midX();
        cy = r.frame.midY();
    }
    double dx = p.x - cx, dy = p.y - cy;
    return dx * dx + dy * dy <= radius * radius;
}

// A content shape set on the button's label, looking through single-child nodes.
std::optional<Region> labelShape(const LaidOutNode& n) {
    const LaidOutNode* at = &n;
    while (at->children.size() == 1) {
        at = &at->children.front();
        // The outermost shape wins, and the walk ends at a nested button, whose inner shapes are
        // its own.
        if (at->contentShape) return Region{at->frame, *at->contentShape};
        if (at->kind == ViewKind::button) break;
    }
    return std::nullopt;
}

struct Search {
    Point point;
    const LaidOutNode* button = nullptr;
    const LaidOutNode* link = nullptr;
    int linkDepth = -1;
    const LaidOutNode* widgetURL = nullptr;
    int urlDepth = -1;

    void visit(const LaidOutNode& n, int depth, std::optional<Region> pending) {
        if (n.contentShape) pending = Region{n.frame, *n.contentShape};
        if (n.kind == ViewKind::button) {
            // A shape set around the button goes before one on its label; the plain frame comes
            // last.
            Region region = pending ? *pending : labelShape(n).value_or(Region{n.frame, ShapeKind::rectangle});
            if (holds(region, point)) button = &n;  // later siblings are in front
        }
        // Depth decides, not drawing order: a link at depth 5 beats one at depth 3 visited later.
        // At equal depth the later one wins.
        if (n.kind == ViewKind::link && n.url && n.frame.contains(point) && depth >= linkDepth) {
            link = &n;
            linkDepth = depth;
        }
        if (n.kind == ViewKind::widgetURL && n.url && depth >= urlDepth) {
            widgetURL = &n;
            urlDepth = depth;
        }
        // A content shape reaches a button only through single-child nodes.
        std::optional<Region> passed = n.children.size() == 1 ? pending : std::nullopt;
        for (const auto& c : n.children) visit(c, depth + 1, passed);
    }
};

}  // namespace

std::string HitTarget::description() const {
    switch (kind) {
        case Kind::none: return "none";
        case Kind::intent: return "intent " + (intent ? intent->description() : std::string());
        case Kind::link: return "link " + (url ? url->text() : std::string());
        case Kind::widgetURL: return "widgetURL " + (url ? url->text() : std::string());
    }
    return "none";
}

HitTarget hitTest(const LaidOutNode& tree, Point point) {
    // A point off the widget (or no point at all) taps nothing, not even the
    // widget URL.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !tree.frame.contains(point)) return {};
    Search s{point};
    s.visit(tree, 0, std::nullopt);
    HitTarget t;
    if (s.button) {
        t.kind = HitTarget::Kind::intent;
        t.intent = s.button->intent;
    } else if (s.link) {
        t.kind = HitTarget::Kind::link;
        t.url = s.link->url;
    } else if (s.widgetURL) {
        t.kind = HitTarget::Kind::widgetURL;
        t.url = s.widgetURL->url;
    }
    return t;
}

}  // namespace horavo::ui
