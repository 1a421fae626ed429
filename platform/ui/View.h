#pragma once
// Views: immutable values describing what to show. A view is built from the
// constructors below and changed by modifiers, which wrap it; modifiers apply
// innermost first, in the order they are written. Nothing here measures or
// draws: see Layout.h and Painter.h.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/intents/IntentValue.h"
#include "platform/ui/Environment.h"
#include "platform/ui/Geometry.h"

namespace horavo::ui {

class View;
class GraphicsContext;

// A link destination: text that forms a URL (an absolute URI or a non-empty
// relative reference).
class URL {
public:
    static std::optional<URL> make(std::string_view text);
    const std::string& text() const { return text_; }
    bool operator==(const URL&) const = default;

private:
    explicit URL(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

enum class ShapeKind { rectangle, roundedRectangle, circle, capsule };

struct ShapeStroke {
    Style style;
    double lineWidth = 1;
    // Inside the shape's frame (strokeBorder) rather than centred on its edge.
    bool inside = false;
    bool operator==(const ShapeStroke&) const = default;
};

struct Transition {
    enum class Kind { identity, opacity, scale, push, combined };
    Kind kind = Kind::identity;
    UnitPoint anchor;                       // scale
    double scale = 0;                       // scale
    Edges edge = Edges::trailing();         // push: the edge it comes from
    std::vector<Transition> parts;          // combined
    bool operator==(const Transition&) const = default;

    static Transition opacity() { return {Kind::opacity, {}, 0, {}, {}}; }
    static Transition scaled(double s = 0, UnitPoint anchor = UnitPoint::center()) {
        return {Kind::scale, anchor, s, {}, {}};
    }
    static Transition push(Edges from) { return {Kind::push, {}, 0, from, {}}; }
    Transition combined(Transition other) const {
        return {Kind::combined, {}, 0, {}, {*this, std::move(other)}};
    }
};

struct ContentTransition {
    enum class Kind { identity, numericText, opacity, symbolReplace };
    Kind kind = Kind::identity;
    bool countsDown = false;  // numericText
    bool operator==(const ContentTransition&) const = default;

    static ContentTransition numericText(bool countsDown = false) { return {Kind::numericText, countsDown}; }
    static ContentTransition opacity() { return {Kind::opacity, false}; }
    static ContentTransition symbolReplace() { return {Kind::symbolReplace, false}; }
};

// Limits of a flexible frame; unset limits are open. Built fluently:
//   FrameLimits().maxWidth(infinity).maxHeight(infinity).alignment(Alignment::topLeading())
struct FrameLimits {
    std::optional<double> minW, idealW, maxW;
    std::optional<double> minH, idealH, maxH;
    Alignment align;

    FrameLimits minWidth(double v) const { auto c = *this; c.minW = v; return c; }
    FrameLimits idealWidth(double v) const { auto c = *this; c.idealW = v; return c; }
    FrameLimits maxWidth(double v) const { auto c = *this; c.maxW = v; return c; }
    FrameLimits minHeight(double v) const { auto c = *this; c.minH = v; return c; }
    FrameLimits idealHeight(double v) const { auto c = *this; c.idealH = v; return c; }
    FrameLimits maxHeight(double v) const { auto c = *this; c.maxH = v; return c; }
    FrameLimits alignment(Alignment a) const { auto c = *this; c.align = a; return c; }
    // Maximum width and height infinite.
    static FrameLimits fill(Alignment a = Alignment::center()) {
        return FrameLimits().maxWidth(infinity).maxHeight(infinity).alignment(a);
    }
};

enum class ViewKind {
    empty, text, timerText, image, label, spacer, divider, shape, hstack, vstack, zstack, group,
    canvas, geometryReader, environmentReader, link, button,
    // modifiers
    environment, padding, fixedFrame, flexibleFrame, overlay, background, layoutPriority,
    alignmentGuide, contentShape, identity, transition, contentTransition, invalidatable,
    accessibilityLabel, accessibilityIgnoresChildren, widgetURL, containerBackground,
    // made by the layout only
    widget,
};

// One node of the view description. Only the members of its kind are used.
struct ViewNode {
    ViewKind kind = ViewKind::empty;
    std::vector<View> children;
    std::string text;  // text, symbol name, identity, accessibility label
    std::int64_t startMs = 0;
    std::optional<double> length;  // spacer minimum, stack spacing, padding, priority
    HorizontalAlignment hAlign = HorizontalAlignment::center;
    VerticalAlignment vAlign = VerticalAlignment::center;
    Alignment alignment;
    ShapeKind shape = ShapeKind::rectangle;
    double radius = 0;
    std::optional<Style> fill;
    std::optional<ShapeStroke> stroke;
    EdgeInsets insets;
    std::optional<double> width, height;
    FrameLimits limits;
    std::optional<URL> url;
    intents::IntentValue intent;
    Transition transition;
    ContentTransition contentTransition;
    bool flag = false;
    std::function<void(GraphicsContext&, Size)> render;
    std::function<View(Size)> geometry;
    std::function<View(const EnvironmentValues&)> reader;
    std::function<double(Size)> guide;
    std::function<void(EnvironmentValues&)> environment;
};

class View {
public:
    View();  // EmptyView
    explicit View(std::shared_ptr<const ViewNode> node) : node_(std::move(node)) {}

    const ViewNode& node() const { return *node_; }

    template <class T>
    View environment(const EnvironmentKey<T>& key, T value) const {
        return modified([key = &key, value = std::move(value)](EnvironmentValues& env) { env.set(*key, value); });
    }

    View font(Font font) const { return environment(keys::font, font); }
    View monospacedDigit() const { return environment(keys::monospacedDigits, true); }
    View lineLimit(std::optional<int> lines) const { return environment(keys::lineLimit, lines); }
    View minimumScaleFactor(double factor) const { return environment(keys::minimumScaleFactor, factor); }
    View foregroundStyle(Style style) const;
    // The palette symbol mode's two styles.
    View foregroundStyle(Style primary, Style secondary) const;
    View symbolRenderingMode(SymbolRenderingMode mode) const { return environment(keys::symbolRenderingMode, mode); }
    View colorScheme(ColorScheme scheme) const { return environment(keys::colorScheme, scheme); }
    View tint(Style style) const { return environment(keys::tint, std::optional<Style>(style)); }
    View widgetAccentable(bool on = true) const { return environment(keys::accentable, on); }
    View opacity(double value) const;

    View padding(double length) const { return padding(Edges::all(), length); }
    View padding(Edges edges, double length) const;
    View padding(EdgeInsets insets) const;
    // Fixed frame: each given length is proposed and answered.
    View frame(std::optional<double> width, std::optional<double> height,
               Alignment alignment = Alignment::center()) const;
    View frame(FrameLimits limits) const;
    View overlay(View content, Alignment alignment = Alignment::center()) const;
    View background(View content, Alignment alignment = Alignment::center()) const;
    View background(Style fill) const;
    View layoutPriority(double priority) const;
    // The first-text-baseline guide, computed from the view's size.
    View alignmentGuideFirstTextBaseline(std::function<double(Size)> guide) const;
    // Rectangle or capsule: the area that takes taps.
    View contentShape(ShapeKind shape) const;
    View id(std::string identity) const;
    View transition(Transition transition) const;
    View contentTransition(ContentTransition transition) const;
    View invalidatableContent(bool on = true) const;
    View accessibilityLabel(std::string label) const;
    View accessibilityElementIgnoringChildren() const;
    View widgetURL(std::optional<URL> url) const;
    View containerBackground(Style style) const;

private:
    View wrapped(ViewNode node) const;
    View modified(std::function<void(EnvironmentValues&)> change) const;
    std::shared_ptr<const ViewNode> node_;
};

// A shape; as a view of its own it is filled with the foreground style.
class Shape : public View {
public:
    Shape(ShapeKind kind, double radius = 0);
    View fill(Style style) const;
    View stroke(Style style, double lineWidth = 1) const;
    View strokeBorder(Style style, double lineWidth = 1) const;
    // Fill and an inside stroke together.
    View fill(Style style, ShapeStroke stroke) const;

private:
    View make(std::optional<Style> fill, std::optional<ShapeStroke> stroke) const;
    ShapeKind kind_;
    double radius_;
};

inline Shape Rectangle() { return Shape(ShapeKind::rectangle); }
// Continuous corners are drawn as circular ones.
inline Shape RoundedRectangle(double radius) { return Shape(ShapeKind::roundedRectangle, radius); }
inline Shape Circle() { return Shape(ShapeKind::circle); }
inline Shape Capsule() { return Shape(ShapeKind::capsule); }

View EmptyView();
// Plain UTF-8, shown as it stands (ill-formed bytes are repaired).
View Text(std::string_view text);
// Counts up from `startMs`: "H:MM:SS" of max(0, render date - start).
View TimerText(std::int64_t startMs);
// A named symbol: "timer", "play.circle", "stop.circle.fill", "stop.fill",
// "chevron.left", "chevron.right". Others draw nothing.
View Image(std::string_view symbol);
View Label(std::string_view title, std::string_view symbol);
View Spacer(std::optional<double> minLength = std::nullopt);
View Divider();
View VStack(std::vector<View> children, HorizontalAlignment alignment = HorizontalAlignment::center,
            std::optional<double> spacing = std::nullopt);
View HStack(std::vector<View> children, VerticalAlignment alignment = VerticalAlignment::center,
            std::optional<double> spacing = std::nullopt);
View ZStack(std::vector<View> children, Alignment alignment = Alignment::center());
View Group(View child);
View Canvas(std::function<void(GraphicsContext&, Size)> renderer);
View GeometryReader(std::function<View(Size)> builder);
// Builds its content from the environment at layout time.
View EnvironmentReader(std::function<View(const EnvironmentValues&)> builder);
View Link(URL url, View label);
// A plain-style button running `intent` when tapped.
View Button(intents::IntentValue intent, View label);

// Text of the timer: "H:MM:SS", hours unpadded; negative elapsed reads 0:00:00.
std::string timerText(std::int64_t startMs, std::int64_t nowMs);

}  // namespace horavo::ui
