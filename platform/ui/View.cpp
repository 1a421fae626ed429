/*
 * Builds the immutable tree that describes a user interface. Each view holds a shared pointer to a
 * const node; a modifier leaves its receiver alone and returns a new view whose node has the
 * receiver as first child, so the modifier called last is outermost. Factories make leaves and
 * containers the same way: pick a kind, fill the fields that kind uses, then freeze the node.
 * Closures for environment changes, drawing and readers are stored here and not run.
 */
#include "platform/ui/View.h"

#include <boost/url/parse.hpp>

#include "platform/text/Unicode.h"

namespace horavo::ui {

std::optional<URL> URL::make(std::string_view text) {
    // An empty string is a valid relative reference by the URI grammar, so the parser would accept
    // it; it has to be refused separately. Other relative references pass.
    if (text.empty()) return std::nullopt;
    if (!boost::urls::parse_uri_reference(text)) return std::nullopt;
    return URL(std::string(text));
}

namespace {

// The last step of building: after this the node is const and can be shared by several parents
// without copying.
View make(ViewNode node) { return View(std::make_shared<const ViewNode>(std::move(node))); }

// Fields other than the kind keep their defaults, so callers set just what their kind needs.
ViewNode nodeOf(ViewKind kind) {
    ViewNode n;
    n.kind = kind;
    return n;
}

}  // namespace

View::View() : node_(std::make_shared<const ViewNode>()) {}

View View::wrapped(ViewNode node) const {
    // Replaces any children set before, so this suits modifiers with a single child. Overlay and
    // background fill the list themselves. Copying the view shares its node, not the subtree.
    node.children = {*this};
    return make(std::move(node));
}

View View::modified(std::function<void(EnvironmentValues&)> change) const {
    ViewNode n = nodeOf(ViewKind::environment);
    n.environment = std::move(change);
    return wrapped(std::move(n));
}

View View::foregroundStyle(Style style) const { return environment(keys::foregroundStyle, std::optional<Style>(style)); }

View View::foregroundStyle(Style primary, Style secondary) const {
    // Two nested environment nodes, the secondary style outside the primary one. They set
    // different keys, so neither hides the other.
    return foregroundStyle(primary).environment(keys::secondaryForegroundStyle, std::optional<Style>(secondary));
}

View View::opacity(double value) const {
    return modified([value](EnvironmentValues& env) {
        // Both comparisons are false for NaN, so it falls to 0 instead of spreading through the
        // product below.
        double v = value >= 0 ? (value <= 1 ? value : 1) : 0;  // NaN reads 0
        // Multiplies into the inherited value, so nesting accumulates: 0.5 within 0.5 gives 0.25.
        env.set(keys::opacity, env[keys::opacity] * v);
    });
}

View View::padding(Edges edges, double length) const {
    // Sides not named in edges keep the default inset.
    EdgeInsets insets;
    if (edges.has(Edges::topBit)) insets.top = length;
    if (edges.has(Edges::leadingBit)) insets.leading = length;
    if (edges.has(Edges::bottomBit)) insets.bottom = length;
    if (edges.has(Edges::trailingBit)) insets.trailing = length;
    return padding(insets);
}

View View::padding(EdgeInsets insets) const {
    ViewNode n = nodeOf(ViewKind::padding);
    n.insets = insets;
    return wrapped(std::move(n));
}

View View::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) const {
    ViewNode n = nodeOf(ViewKind::fixedFrame);
    // An absent width or height is passed on as absent, so one axis can be fixed without the
    // other.
    n.width = width;
    n.height = height;
    n.alignment = alignment;
    return wrapped(std::move(n));
}

View View::frame(FrameLimits limits) const {
    ViewNode n = nodeOf(ViewKind::flexibleFrame);
    n.limits = limits;
    n.alignment = limits.align;
    return wrapped(std::move(n));
}

View View::overlay(View content, Alignment alignment) const {
    ViewNode n = nodeOf(ViewKind::overlay);
    n.alignment = alignment;
    // The modified view comes first and the added content second. Background uses the same order,
    // so the node kind, not the position, tells which one lies behind.
    n.children = {*this, std::move(content)};
    return make(std::move(n));
}

View View::background(View content, Alignment alignment) const {
    ViewNode n = nodeOf(ViewKind::background);
    n.alignment = alignment;
    n.children = {*this, std::move(content)};
    return make(std::move(n));
}

View View::background(Style fill) const { return background(Rectangle().fill(fill)); }

View View::layoutPriority(double priority) const {
    ViewNode n = nodeOf(ViewKind::layoutPriority);
    // The priority travels in the length field, which stacks use for spacing and spacers for their
    // minimum; the kind decides its meaning.
    n.length = priority;
    return wrapped(std::move(n));
}

View View::alignmentGuideFirstTextBaseline(std::function<double(Size)> guide) const {
    ViewNode n = nodeOf(ViewKind::alignmentGuide);
    n.guide = std::move(guide);
    return wrapped(std::move(n));
}

View View::contentShape(ShapeKind shape) const {
    ViewNode n = nodeOf(ViewKind::contentShape);
    n.shape = shape;
    return wrapped(std::move(n));
}

View View::id(std::string identity) const {
    ViewNode n = nodeOf(ViewKind::identity);
    // The identity is kept in the text field byte for byte, without the UTF-8 repair that labels
    // and texts get.
    n.text = std::move(identity);
    return wrapped(std::move(n));
}

View View::transition(Transition transition) const {
    ViewNode n = nodeOf(ViewKind::transition);
    n.transition = std::move(transition);
    return wrapped(std::move(n));
}

View View::contentTransition(ContentTransition transition) const {
    ViewNode n = nodeOf(ViewKind::contentTransition);
    n.contentTransition = transition;
    return wrapped(std::move(n));
}

View View::invalidatableContent(bool on) const {
    ViewNode n = nodeOf(ViewKind::invalidatable);
    // The flag is stored even when false, so a false node can override a true one further out.
    n.flag = on;
    return wrapped(std::move(n));
}

View View::accessibilityLabel(std::string label) const {
    ViewNode n = nodeOf(ViewKind::accessibilityLabel);
    n.text = text::repairedUtf8(label);
    return wrapped(std::move(n));
}

View View::accessibilityElementIgnoringChildren() const { return wrapped(nodeOf(ViewKind::accessibilityIgnoresChildren)); }

View View::widgetURL(std::optional<URL> url) const {
    ViewNode n = nodeOf(ViewKind::widgetURL);
    // An absent URL still adds a node, one that carries no destination.
    n.url = std::move(url);
    return wrapped(std::move(n));
}

View View::containerBackground(Style style) const {
    ViewNode n = nodeOf(ViewKind::containerBackground);
    n.fill = style;
    return wrapped(std::move(n));
}

// Builds a fresh node from the stored kind and radius, not from the current node, so the result is
// a sibling of the plain shape and not a wrapper around it.
View Shape::make(std::optional<Style> fill, std::optional<ShapeStroke> stroke) const {
    ViewNode n = nodeOf(ViewKind::shape);
    n.shape = kind_;
    n.radius = radius_;
    n.fill = fill;
    n.stroke = stroke;
    n.flag = !fill && !stroke;  // filled with the foreground style
    // Qualified because the member function of the same name hides the namespace one.
    return ui::make(std::move(n));
}

Shape::Shape(ShapeKind kind, double radius) : View(), kind_(kind), radius_(radius) {
    // Runs after kind_ and radius_ are initialised, since make reads them. It assigns just the
    // View part, so a shape used directly as a view already has a node, drawn in the foreground
    // style.
    static_cast<View&>(*this) = make(std::nullopt, std::nullopt);
}

View Shape::fill(Style style) const { return make(style, std::nullopt); }
// The last stroke field tells the two apart: false for a plain stroke, true for strokeBorder.
View Shape::stroke(Style style, double lineWidth) const { return make(std::nullopt, ShapeStroke{style, lineWidth, false}); }
View Shape::strokeBorder(Style style, double lineWidth) const {
    return make(std::nullopt, ShapeStroke{style, lineWidth, true});
}
View Shape::fill(Style style, ShapeStroke stroke) const { return make(style, stroke); }

View EmptyView() { return View(); }

View Text(std::string_view text) {
    ViewNode n = nodeOf(ViewKind::text);
    // The text engine requires valid UTF-8, so bad input is repaired here, where text enters the
    // tree.
    n.text = text::repairedUtf8(text);
    return make(std::move(n));
}

View TimerText(std::int64_t startMs) {
    ViewNode n = nodeOf(ViewKind::timerText);
    // Stores the start and no string, so the node needn't be rebuilt as time passes; timerText
    // formats it for a given moment.
    n.startMs = startMs;
    return make(std::move(n));
}

View Image(std::string_view symbol) {
    ViewNode n = nodeOf(ViewKind::image);
    n.text = std::string(symbol);
    return make(std::move(n));
}

View Label(std::string_view title, std::string_view symbol) {
    ViewNode n = nodeOf(ViewKind::label);
    // The order is fixed: the image is child 0 and the title child 1.
    n.children = {Image(symbol), Text(title)};
    return make(std::move(n));
}

View Spacer(std::optional<double> minLength) {
    ViewNode n = nodeOf(ViewKind::spacer);
    // An absent minimum stays absent in the node and is not replaced by a number here.
    n.length = minLength;
    return make(std::move(n));
}

View Divider() { return make(nodeOf(ViewKind::divider)); }

View VStack(std::vector<View> children, HorizontalAlignment alignment, std::optional<double> spacing) {
    ViewNode n = nodeOf(ViewKind::vstack);
    n.children = std::move(children);
    n.hAlign = alignment;
    // Absent spacing is kept distinct from an explicit 0.
    n.length = spacing;
    return make(std::move(n));
}

View HStack(std::vector<View> children, VerticalAlignment alignment, std::optional<double> spacing) {
    ViewNode n = nodeOf(ViewKind::hstack);
    n.children = std::move(children);
    n.vAlign = alignment;
    n.length = spacing;
    return make(std::move(n));
}

View ZStack(std::vector<View> children, Alignment alignment) {
    ViewNode n = nodeOf(ViewKind::zstack);
    n.children = std::move(children);
    n.alignment = alignment;
    return make(std::move(n));
}

View Group(View child) {
    ViewNode n = nodeOf(ViewKind::group);
    n.children = {std::move(child)};
    return make(std::move(n));
}

View Canvas(std::function<void(GraphicsContext&, Size)> renderer) {
    ViewNode n = nodeOf(ViewKind::canvas);
    n.render = std::move(renderer);
    return make(std::move(n));
}

View GeometryReader(std::function<View(Size)> builder) {
    ViewNode n = nodeOf(ViewKind::geometryReader);
    n.geometry = std::move(builder);
    return make(std::move(n));
}

View EnvironmentReader(std::function<View(const EnvironmentValues&)> builder) {
    ViewNode n = nodeOf(ViewKind::environmentReader);
    n.reader = std::move(builder);
    return make(std::move(n));
}

// Takes a URL and not an optional, so the caller has to deal with a failed URL::make first.
View Link(URL url, View label) {
    ViewNode n = nodeOf(ViewKind::link);
    n.url = std::move(url);
    n.children = {std::move(label)};
    return make(std::move(n));
}

View Button(intents::IntentValue intent, View label) {
    ViewNode n = nodeOf(ViewKind::button);
    n.intent = std::move(intent);
    n.children = {std::move(label)};
    return make(std::move(n));
}

// Formats elapsed time as h:mm:ss, dropping the part below a second. For example 3725999 ms is
// 3725 s: 1 hour, 3725 / 60 = 62 and 62 % 60 = 2 minutes, 5 seconds, giving "1:02:05".
std::string timerText(std::int64_t startMs, std::int64_t nowMs) {
    std::int64_t elapsed = 0;
    // Signed overflow would be undefined, so the subtraction is checked. A difference too large
    // saturates at the maximum, one too negative becomes 0.
    if (__builtin_sub_overflow(nowMs, startMs, &elapsed)) elapsed = nowMs > startMs ? INT64_MAX : 0;
    // A start still in the future shows 0:00:00 and not a negative time.
    if (elapsed < 0) elapsed = 0;
    std::int64_t seconds = elapsed / 1000;
    std::int64_t hours = seconds / 3600;
    int minutes = static_cast<int>((seconds / 60) % 60);
    int secs = static_cast<int>(seconds % 60);
    // Hours are neither padded nor wrapped at 24, so a long run reads like "100:00:00".
    std::string out = std::to_string(hours) + ":";
    // Both values lie in 0 to 59, so each digit is a single character. The cast is needed because
    // the sum is an int.
    out += static_cast<char>('0' + minutes / 10);
    out += static_cast<char>('0' + minutes % 10);
    out += ':';
    out += static_cast<char>('0' + secs / 10);
    out += static_cast<char>('0' + secs % 10);
    return out;
}

}  // namespace horavo::ui
