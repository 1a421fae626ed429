#pragma once
// What a canvas renderer draws on: texts placed at a point by an anchor, and
// rounded-rectangle paths, filled (non-zero winding, antialiased) or stroked.
// The commands are recorded during layout and drawn by the painter.

#include <vector>

#include "platform/ui/View.h"

namespace horavo::ui {

struct RoundedRect {
    Rect rect;
    double radius = 0;
    bool operator==(const RoundedRect&) const = default;
};

struct Path {
    std::vector<RoundedRect> parts;
    static Path roundedRect(Rect rect, double radius) { return Path{{RoundedRect{rect, radius}}}; }
    void addRoundedRect(Rect rect, double radius) { parts.push_back({rect, radius}); }
};

class GraphicsContext {
public:
    struct Command {
        enum class Kind { fill, stroke, text };
        Kind kind = Kind::fill;
        Path path;
        Style style;
        double lineWidth = 1;
        View text;  // a Text, possibly with modifiers
        Point at;
        UnitPoint anchor;
    };

    // Lays the view out at its ideal size and places it so that `anchor` of
    // its frame lies on `at`.
    void draw(View text, Point at, UnitPoint anchor = UnitPoint::center()) {
        commands_.push_back({Command::Kind::text, {}, {}, 1, std::move(text), at, anchor});
    }
    void fill(Path path, Style style) {
        commands_.push_back({Command::Kind::fill, std::move(path), style, 1, View(), {}, {}});
    }
    void stroke(Path path, Style style, double lineWidth = 1) {
        commands_.push_back({Command::Kind::stroke, std::move(path), style, lineWidth, View(), {}, {}});
    }

    const std::vector<Command>& commands() const { return commands_; }

private:
    std::vector<Command> commands_;
};

}  // namespace horavo::ui
