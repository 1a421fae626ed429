/*
 * Plain value types that describe positions, sizes and size offers in layout. They hold no shared
 * state and check nothing: negative or infinite lengths are stored as given. Rect derives its
 * edges from an origin and a size, while Alignment and UnitPoint express the same nine positions,
 * one as a pair of enum values and the other as fractions.
 */
#pragma once
// Points, sizes and proposals of the view layer. Every length is in points.

#include <cstdint>
#include <limits>
#include <optional>

namespace horavo::ui {

// Infinity minus infinity is NaN, so arithmetic on a length that may be infinite has to allow for
// it.
inline constexpr double infinity = std::numeric_limits<double>::infinity();

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// The edges are computed from origin and size on each call, so changing a field can't leave them
// stale. With x 10 and width 40, maxX is 50 and midX is 30; a negative width puts maxX below minX.
struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    // The minimum edges are inside and the maximum edges outside, so two rectangles sharing an
    // edge don't both claim a point on it. A rectangle with zero width or height contains nothing.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
};

// Holds an amount for each side, where Edges only says which sides are meant.
struct EdgeInsets {
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;
    bool operator==(const EdgeInsets&) const = default;
};

// A set of edges, for padding.
struct Edges {
    std::uint8_t bits = 0;
    // Each side has its own bit, so sets combine with a bitwise or: horizontal is 2 | 8 = 10,
    // vertical 1 | 4 = 5 and all 15.
    static constexpr std::uint8_t topBit = 1, leadingBit = 2, bottomBit = 4, trailingBit = 8;
    static constexpr Edges top() { return {topBit}; }
    static constexpr Edges leading() { return {leadingBit}; }
    static constexpr Edges bottom() { return {bottomBit}; }
    static constexpr Edges trailing() { return {trailingBit}; }
    static constexpr Edges horizontal() { return {leadingBit | trailingBit}; }
    static constexpr Edges vertical() { return {topBit | bottomBit}; }
    static constexpr Edges all() { return {topBit | leadingBit | bottomBit | trailingBit}; }
    // The or of two bytes is an int, and braces reject narrowing a value not known at compile
    // time, hence the cast; the constants above need none.
    constexpr Edges operator|(Edges o) const { return {static_cast<std::uint8_t>(bits | o.bits)}; }
    // With a mask of several bits this is true when at least one of them is set, not only when all
    // are.
    constexpr bool has(std::uint8_t bit) const { return (bits & bit) != 0; }
    bool operator==(const Edges&) const = default;
};

enum class HorizontalAlignment { leading, center, trailing };
// firstTextBaseline aligns the first baselines of a horizontal stack's children.
enum class VerticalAlignment { top, center, bottom, firstTextBaseline };

struct Alignment {
    HorizontalAlignment horizontal = HorizontalAlignment::center;
    VerticalAlignment vertical = VerticalAlignment::center;
    bool operator==(const Alignment&) const = default;

    static constexpr Alignment topLeading() { return {HorizontalAlignment::leading, VerticalAlignment::top}; }
    static constexpr Alignment top() { return {HorizontalAlignment::center, VerticalAlignment::top}; }
    static constexpr Alignment topTrailing() { return {HorizontalAlignment::trailing, VerticalAlignment::top}; }
    static constexpr Alignment leading() { return {HorizontalAlignment::leading, VerticalAlignment::center}; }
    // Relies on the member defaults, which are center on both axes.
    static constexpr Alignment center() { return {}; }
    static constexpr Alignment trailing() { return {HorizontalAlignment::trailing, VerticalAlignment::center}; }
    static constexpr Alignment bottomLeading() { return {HorizontalAlignment::leading, VerticalAlignment::bottom}; }
    static constexpr Alignment bottom() { return {HorizontalAlignment::center, VerticalAlignment::bottom}; }
    static constexpr Alignment bottomTrailing() { return {HorizontalAlignment::trailing, VerticalAlignment::bottom}; }
};

// A point in a rectangle's own unit square: (0,0) top-leading, (1,1) bottom-trailing.
struct UnitPoint {
    // Fractions of the width and height; the default is the center, and values outside 0 to 1 are
    // not clamped.
    double x = 0.5;
    double y = 0.5;
    bool operator==(const UnitPoint&) const = default;
    static constexpr UnitPoint topLeading() { return {0, 0}; }
    static constexpr UnitPoint top() { return {0.5, 0}; }
    static constexpr UnitPoint topTrailing() { return {1, 0}; }
    static constexpr UnitPoint leading() { return {0, 0.5}; }
    static constexpr UnitPoint center() { return {0.5, 0.5}; }
    static constexpr UnitPoint trailing() { return {1, 0.5}; }
    static constexpr UnitPoint bottomLeading() { return {0, 1}; }
    static constexpr UnitPoint bottom() { return {0.5, 1}; }
    static constexpr UnitPoint bottomTrailing() { return {1, 1}; }
};

// What a parent offers a child, per axis: a length, or none for the child's
// ideal length. 0 asks for the minimum, infinity for the maximum.
struct ProposedSize {
    std::optional<double> width;
    std::optional<double> height;
    // An absent length differs from 0, so unspecified() and of() with a zero size are different
    // proposals.
    bool operator==(const ProposedSize&) const = default;

    static ProposedSize unspecified() { return {}; }
    // Fixes both axes; to leave one open, set the fields separately.
    static ProposedSize of(Size s) { return {s.width, s.height}; }
};

}  // namespace horavo::ui
