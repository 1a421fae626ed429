#pragma once
// Layout: a parent proposes a size to each child (see ProposedSize) and the
// child answers the size it takes; the parent then places it. All in points.
//
// Rules:
// - Text. At an unspecified (or infinite) width a text takes its natural
//   width. At width w it wraps at words, keeps at most its line limit of
//   lines counted across line breaks, and ends a cut text with "…". A
//   line-limited text that does not fit first shrinks its font uniformly,
//   down to its minimum scale factor, to fit the proposed width and height,
//   then truncates at the end. Its height is lines × the font's line height
//   (ascent + descent at the size); its first baseline is the ascent. A timer
//   text is a text of its current value.
// - Fixed frame: proposes its lengths (the proposal where none is given),
//   answers them (the child's where none), and aligns the child inside; the
//   child may overflow.
// - Flexible frame: proposes the proposal clamped into [min, max] (the ideal
//   when unspecified). Answers, per axis, with c the child's length and p the
//   proposal (the ideal, else c, when unspecified): with min set
//   max(min, min(c, p)); with max set min(max, max(c, p)); both apply when
//   both are set; neither leaves c.
// - Padding proposes the proposal less the insets (never below 0) and answers
//   the child plus the insets. Overlay and background are proposed the main
//   view's size and aligned on it; the answer is the main view's.
// - Stacks: the spacing (given, or the theme's default) separates every two
//   adjacent children, spacers included; empty views take no place. Spacers
//   first take their minimum length; the other children are proposed the rest
//   by layout priority, highest first, and within one priority in ascending
//   order of flexibility (the length at the maximum proposal less the length
//   at the minimum, along the axis), each being offered what remains ÷ the
//   children left in its group, what remains excluding the minimum lengths
//   of lower-priority children. Whatever is left at the end is shared
//   equally by the spacers. Across the axis every child gets the stack's
//   proposal; the stack is as wide as its widest child and aligns the others.
//   A ZStack proposes its proposal to every child and is as large as the
//   largest.
// - First baseline: a view's alignment guide when set, its own for a text,
//   else the first baseline of its first child that has one, else its bottom.
// - Spacers are zero across their stack's axis; a divider spans its stack's
//   cross axis and is the theme's thickness along it; shapes, canvases and
//   geometry readers take the proposal (10 points where unspecified); a
//   geometry reader passes its size to its builder and places the content
//   top-leading; a symbol image is a square whose side is the font size; a
//   label is its symbol and title in a row; links and buttons are their
//   labels. Negative results are taken as 0. Nothing clips.

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/View.h"

namespace horavo::ui {

struct ResolvedFont {
    double size = 17;  // after scaling
    FontWeight weight = FontWeight::regular;
    FontDesign design = FontDesign::standard;
    bool monospacedDigits = false;
    bool operator==(const ResolvedFont&) const = default;
};

// One laid-out view, with its absolute frame in the coordinates of the
// layout's root. Modifiers appear as nodes of their own around their child.
struct LaidOutNode {
    ViewKind kind = ViewKind::empty;
    Rect frame;
    // Absolute y of the first baseline, when the view has one of its own or
    // through a child.
    std::optional<double> firstBaseline;

    // Resolved look, for the views that draw.
    ColorScheme scheme = ColorScheme::light;
    Style style;        // the foreground style in effect
    Color color;        // what it resolves to
    double opacity = 1; // product of the opacities above
    bool accentable = false;

    // Texts (text, timer text, label titles are texts of their own).
    std::string text;   // what is displayed, after truncation
    ResolvedFont font;
    double wrapWidth = -1;  // Pango width used, -1 for none
    int lineCount = 0;
    double lineHeight = 0;
    double ascent = 0;
    bool truncated = false;

    // Symbols.
    std::string symbol;
    SymbolRenderingMode symbolMode = SymbolRenderingMode::monochrome;
    Color secondaryColor;

    // Shapes and dividers.
    ShapeKind shape = ShapeKind::rectangle;
    double radius = 0;
    std::optional<Color> fill;
    std::optional<ShapeStroke> stroke;
    std::optional<Color> strokeColor;

    // Canvas commands, in canvas coordinates (the canvas origin is frame.origin).
    std::vector<GraphicsContext::Command> canvas;
    std::vector<Color> canvasColors;  // resolved colour per command

    // Recorded modifiers.
    std::string identity;
    std::optional<Transition> transition;
    std::optional<ContentTransition> contentTransition;
    bool invalidatable = false;
    std::string accessibilityLabel;
    bool accessibilityIgnoresChildren = false;
    std::optional<URL> url;                    // link destination or widget URL
    std::optional<intents::IntentValue> intent;  // button
    std::optional<ShapeKind> contentShape;
    std::optional<Color> containerBackground;
    double layoutPriority = 0;

    std::vector<LaidOutNode> children;
};

// Lays `view` out for `proposal`; the root's frame is at the origin with the
// size the view answers.
LaidOutNode layout(const View& view, ProposedSize proposal, const EnvironmentValues& environment = {});

// The size `view` answers for `proposal`.
Size sizeThatFits(const View& view, ProposedSize proposal, const EnvironmentValues& environment = {});

}  // namespace horavo::ui
