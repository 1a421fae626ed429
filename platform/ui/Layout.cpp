/*
 * Computes the size and place of every view in two stages. Pass::lay measures a view for a
 * proposal and returns a shared Box whose children have offsets relative to it; toTree then turns
 * the boxes into nodes with absolute frames. Within a pass, lay answers from its cache or calls
 * make, which handles each kind of view and calls lay again for the children, so proposals go down
 * and sizes come back up. Style, colour and text are resolved during measuring, because the
 * environment is no longer at hand when the tree is built. sizeThatFits stops after the first
 * stage.
 */
#include "platform/ui/Layout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>

#include "platform/ui/TextEngine.h"

namespace horavo::ui {

namespace {

// The main axis of the enclosing stack, which spacers and dividers need to know. Modifiers hand it
// on to their child; a ZStack, a geometry reader's content, an overlay's or background's second
// view and canvas text start again at none.
enum class Axis { none, horizontal, vertical };

// A laid-out view in its own coordinates; children carry offsets. Boxes are
// shared between the measurements of one pass.
struct Box {
    // The frame's origin stays unset here, since one box can be measured for several uses; toTree
    // fills it in on its own copy.
    LaidOutNode node;  // frame.size is the answer; children unused
    std::vector<std::shared_ptr<const Box>> children;
    // Runs parallel to children: entry i is the top-left corner of child i, relative to this box.
    std::vector<Point> offsets;
    std::optional<double> baseline;  // from the top, when the view has one
    // Read by the enclosing stack when it shares out space. The layoutPriority modifier sets it;
    // passThrough, overlay and background carry it up from their child.
    double priority = 0;
    Size size() const { return node.frame.size; }
};
using BoxPtr = std::shared_ptr<const Box>;

double nonNegative(double v) { return v > 0 ? v : 0; }  // NaN reads 0

// Keeps "unspecified" apart from 0 and lets infinity through, which stacks use as a probe. NaN
// must not get past here: it has no order, and the proposal becomes part of a std::map key.
std::optional<double> sanitized(std::optional<double> v) {
    if (!v) return v;
    if (std::isnan(*v) || *v < 0) return 0.0;
    return v;
}

// The result is negative when the child is larger than its container, so a centred child of 140 in
// 100 starts at -20 and overflows equally on both sides.
double alignOffset(HorizontalAlignment a, double outer, double inner) {
    switch (a) {
        case HorizontalAlignment::leading: return 0;
        case HorizontalAlignment::center: return (outer - inner) / 2;
        case HorizontalAlignment::trailing: return outer - inner;
    }
    return 0;
}

double alignOffset(VerticalAlignment a, double outer, double inner) {
    switch (a) {
        case VerticalAlignment::top: return 0;
        case VerticalAlignment::firstTextBaseline:
        case VerticalAlignment::center: return (outer - inner) / 2;
        case VerticalAlignment::bottom: return outer - inner;
    }
    return 0;
}

Point aligned(Alignment a, Size outer, const Box& child) {
    // Outside a horizontal stack a first-baseline alignment centres.
    return {alignOffset(a.horizontal, outer.width, child.size().width),
            alignOffset(a.vertical, outer.height, child.size().height)};
}

// One layout run. The cache is only valid while the views and environments it was keyed on are
// alive, so all of them are members that end together.
class Pass {
public:
    // The entry point for every measurement, including those make asks for. A stack may measure a
    // child three times (at 0, at infinity and at its final offer), and nesting multiplies that,
    // so repeated proposals are answered from the cache. Calling make directly would skip both the
    // cache and the copies that keep key addresses alive.
    BoxPtr lay(const View& view, ProposedSize p, const EnvironmentValues& env, Axis axis = Axis::none) {
        p.width = sanitized(p.width);
        p.height = sanitized(p.height);
        // The has_value flags keep an unspecified length apart from a proposal of 0, as both put 0
        // in the value slot. The axis belongs in the key because a spacer or divider answers
        // differently in a row and in a column.
        Key key{&view.node(), env.identity(), p.width.has_value(), p.width.value_or(0), p.height.has_value(),
                p.height.value_or(0), axis};
        auto it = cache_.find(key);
        if (it != cache_.end()) return it->second;
        keep_.push_back(view);
        envs_.push_back(env);
        BoxPtr box = make(view, p, env, axis);
        cache_.emplace(key, box);
        return box;
    }

private:
    using Key = std::tuple<const ViewNode*, const void*, bool, double, bool, double, Axis>;
    std::map<Key, BoxPtr> cache_;
    // Views and environments built during the pass stay alive so that their
    // addresses, used as cache keys, are never reused.
    std::vector<View> keep_;
    std::vector<EnvironmentValues> envs_;
    TextEngine& text_ = TextEngine::shared();

    // Scheme and style have to be set before the colour, which is resolved from both of them.
    static void stylize(LaidOutNode& n, const EnvironmentValues& env) {
        n.scheme = env[keys::colorScheme];
        n.style = env[keys::foregroundStyle].value_or(Style::primary());
        n.color = env[keys::theme].resolve(n.style, n.scheme);
        n.opacity = env[keys::opacity];
        n.accentable = env[keys::accentable];
    }

    // Every box starts here, containers too, so each carries the resolved look of its environment
    // and a size that is not negative or NaN. Containers that pass an empty size set the real one
    // later.
    static Box leaf(ViewKind kind, Size size, const EnvironmentValues& env) {
        Box b;
        b.node.kind = kind;
        b.node.frame.size = {nonNegative(size.width), nonNegative(size.height)};
        stylize(b.node, env);
        return b;
    }

    // A modifier that shows its child as it is.
    Box passThrough(const ViewNode& node, ProposedSize p, const EnvironmentValues& env, Axis axis,
                    const View& child) {
        // Handing on the axis lets a spacer or divider inside a modifier still follow the stack
        // around it. Copying baseline and priority below lets that stack see through the modifier
        // as well.
        BoxPtr c = lay(child, p, env, axis);
        Box b = leaf(node.kind, c->size(), env);
        b.children = {c};
        b.offsets = {{0, 0}};
        b.baseline = c->baseline;
        b.priority = c->priority;
        return b;
    }

    static Size takeProposal(ProposedSize p) { return {p.width.value_or(10), p.height.value_or(10)}; }

    // Computes the box for a proposal the cache does not hold. The proposal has already been
    // sanitized by lay, so its lengths are unspecified, 0 or more, or infinite. Child views are
    // measured through lay.
    BoxPtr make(const View& view, ProposedSize p, const EnvironmentValues& env, Axis axis) {
        const ViewNode& node = view.node();
        switch (node.kind) {
            case ViewKind::empty:
            case ViewKind::widget: return std::make_shared<Box>(leaf(node.kind, {}, env));
            case ViewKind::text: return std::make_shared<Box>(textBox(node.kind, node.text, p, env));
            // The text is the timer's value at the environment's render date, not at the moment of
            // layout, so laying out again with the same date gives the same text.
            case ViewKind::timerText:
                return std::make_shared<Box>(
                    textBox(node.kind, timerText(node.startMs, env[keys::renderDate]), p, env));
            case ViewKind::image: return std::make_shared<Box>(imageBox(node, env));
            case ViewKind::label: {
                // This row is a new view on each call. It outlives this case because lay keeps a
                // copy, as it does for views built by readers.
                View row = HStack({node.children.at(0), node.children.at(1)}, VerticalAlignment::center,
                                  env[keys::theme].labelIconSpacing);
                Box b = passThrough(node, p, env, axis, row);
                return std::make_shared<Box>(std::move(b));
            }
            case ViewKind::spacer: {
                double minimum = node.length.value_or(env[keys::theme].defaultSpacerMinimum);
                // With a minimum of 8, a proposal of 30 gives 30, while a proposal of 3 or none
                // gives 8. Outside a stack the spacer grows both ways.
                auto along = [&](std::optional<double> v) { return std::max(minimum, v.value_or(minimum)); };
                Size s{0, 0};
                if (axis == Axis::horizontal) s.width = along(p.width);
                else if (axis == Axis::vertical) s.height = along(p.height);
                else s = {along(p.width), along(p.height)};
                return std::make_shared<Box>(leaf(node.kind, s, env));
            }
            case ViewKind::divider: {
                const Theme& theme = env[keys::theme];
                // Without a proposal across the stack the divider has no length to span and
                // answers 0 there. Outside a horizontal stack it lies flat, even when there is no
                // stack at all.
                Size s = axis == Axis::horizontal ? Size{theme.dividerThickness, p.height.value_or(0)}
                                                  : Size{p.width.value_or(0), theme.dividerThickness};
                Box b = leaf(node.kind, s, env);
                // A divider ignores the foreground style in effect: it resolves primary itself,
                // multiplies the opacity, and overwrites the style and colour that leaf has set.
                Color c = theme.resolve(SemanticColor::primary, b.node.scheme);
                c.opacity *= theme.dividerOpacity;
                b.node.style = Style::primary();
                b.node.fill = c;
                b.node.color = c;
                return std::make_shared<Box>(std::move(b));
            }
            case ViewKind::shape: {
                Box b = leaf(node.kind, takeProposal(p), env);
                const Theme& theme = env[keys::theme];
                b.node.shape = node.shape;
                b.node.radius = node.radius;
                std::optional<Style> fill = node.fill;
                // The flag asks for the foreground style from the environment, which leaf has just
                // stored in the node, and takes precedence over the shape's own fill.
                if (node.flag) fill = b.node.style;
                if (fill) {
                    b.node.style = *fill;
                    b.node.fill = theme.resolve(*fill, b.node.scheme);
                    b.node.color = *b.node.fill;
                }
                if (node.stroke) {
                    b.node.stroke = node.stroke;
                    b.node.strokeColor = theme.resolve(node.stroke->style, b.node.scheme);
                    // A shape that is only stroked reports the stroke's style and colour as its
                    // own; with a fill, the fill's stay.
                    if (!fill) {
                        b.node.style = node.stroke->style;
                        b.node.color = *b.node.strokeColor;
                    }
                }
                return std::make_shared<Box>(std::move(b));
            }
            case ViewKind::hstack: return std::make_shared<Box>(stack(node, p, env, Axis::horizontal));
            case ViewKind::vstack: return std::make_shared<Box>(stack(node, p, env, Axis::vertical));
            case ViewKind::zstack: {
                Box b = leaf(node.kind, {}, env);
                Size s;
                std::vector<BoxPtr> kids;
                // Children are measured first and placed in a second loop, since alignment needs
                // the final size, which is only known after the last child.
                for (const auto& c : node.children) {
                    if (c.node().kind == ViewKind::empty) continue;
                    kids.push_back(lay(c, p, env));
                    s.width = std::max(s.width, kids.back()->size().width);
                    s.height = std::max(s.height, kids.back()->size().height);
                }
                b.node.frame.size = s;
                for (const auto& k : kids) {
                    b.children.push_back(k);
                    b.offsets.push_back(aligned(node.alignment, s, *k));
                }
                b.baseline = firstBaseline(b);
                return std::make_shared<Box>(std::move(b));
            }
            case ViewKind::group:
            case ViewKind::environmentReader: {
                View child = node.kind == ViewKind::group
                                 ? (node.children.empty() ? View() : node.children.front())
                                 : (node.reader ? node.reader(env) : View());
                return std::make_shared<Box>(passThrough(node, p, env, axis, child));
            }
            case ViewKind::canvas: return std::make_shared<Box>(canvas(node, p, env));
            case ViewKind::geometryReader: {
                Size s = takeProposal(p);
                // The builder also runs for the probes of an enclosing stack, so it can be given a
                // length of 0 or infinity besides the final one. It should not count on being
                // called once.
                View content = node.geometry ? node.geometry(s) : View();
                BoxPtr c = lay(content, ProposedSize::of(s), env);
                Box b = leaf(node.kind, s, env);
                b.children = {c};
                b.offsets = {{0, 0}};
                return std::make_shared<Box>(std::move(b));
            }
            case ViewKind::link: {
                EnvironmentValues inner = env;
                // A link's label draws in the tint unless a style is set.
                if (!env[keys::foregroundStyle] && env[keys::tint]) inner.set(keys::foregroundStyle, env[keys::tint]);
                // The inner environment is a local and its identity goes into cache keys, so a
                // copy is kept for the rest of the pass.
                envs_.push_back(inner);
                Box b = passThrough(node, p, inner, axis, node.children.at(0));
                b.node.url = node.url;
                return std::make_shared<Box>(std::move(b));
            }
            case ViewKind::button: {
                Box b = passThrough(node, p, env, axis, node.children.at(0));
                b.node.intent = node.intent;
                return std::make_shared<Box>(std::move(b));
            }
            case ViewKind::environment: {
                EnvironmentValues inner = env;
                if (node.environment) node.environment(inner);
                envs_.push_back(inner);
                return std::make_shared<Box>(passThrough(node, p, inner, axis, node.children.at(0)));
            }
            case ViewKind::padding: {
                const EdgeInsets& in = node.insets;
                ProposedSize q = p;
                // With insets of 10 on both sides a proposal of 100 offers the child 80, and a
                // proposal of 15 offers 0. A child that takes 80 makes the answer 100. An
                // unspecified length stays unspecified.
                if (q.width) q.width = nonNegative(*q.width - in.leading - in.trailing);
                if (q.height) q.height = nonNegative(*q.height - in.top - in.bottom);
                BoxPtr c = lay(node.children.at(0), q, env, axis);
                Box b = leaf(node.kind,
                             {c->size().width + in.leading + in.trailing, c->size().height + in.top + in.bottom}, env);
                b.children = {c};
                b.offsets = {{in.leading, in.top}};
                if (c->baseline) b.baseline = *c->baseline + in.top;
                return std::make_shared<Box>(std::move(b));
            }
            case ViewKind::fixedFrame: {
                std::optional<double> w = sanitized(node.width), h = sanitized(node.height);
                // A given length replaces the proposal on its axis only, so a frame with just a
                // width still passes the proposed height to the child.
                ProposedSize q{w ? w : p.width, h ? h : p.height};
                BoxPtr c = lay(node.children.at(0), q, env, axis);
                Box b = leaf(node.kind, {w.value_or(c->size().width), h.value_or(c->size().height)}, env);
                return std::make_shared<Box>(framed(std::move(b), c, node.alignment));
            }
            case ViewKind::flexibleFrame: return std::make_shared<Box>(flexibleFrame(node, p, env, axis));
            case ViewKind::overlay:
            case ViewKind::background: {
                BoxPtr main = lay(node.children.at(0), p, env, axis);
                // The main view has to be measured first, because its answer is the proposal for
                // the other one. The extra view never affects the size, baseline or priority.
                BoxPtr extra = lay(node.children.at(1), ProposedSize::of(main->size()), env);
                Box b = leaf(node.kind, main->size(), env);
                Point at = aligned(node.alignment, main->size(), *extra);
                if (node.kind == ViewKind::background) {
                    // Order in children is front order, later ones in front, and hit testing
                    // relies on it: a background goes before the main view, an overlay after it.
                    b.children = {extra, main};
                    b.offsets = {at, {0, 0}};
                } else {
                    b.children = {main, extra};
                    b.offsets = {{0, 0}, at};
                }
                b.baseline = main->baseline;
                b.priority = main->priority;
                return std::make_shared<Box>(std::move(b));
            }
            case ViewKind::alignmentGuide: {
                Box b = passThrough(node, p, env, axis, node.children.at(0));
                // The guide is given the answered size and replaces the child's own baseline.
                // Without a guide the child's baseline stays.
                if (node.guide) b.baseline = node.guide(b.size());
                return std::make_shared<Box>(std::move(b));
            }
            case ViewKind::layoutPriority: {
                Box b = passThrough(node, p, env, axis, node.children.at(0));
                // NaN has to be turned into 0 here. It is not equal to itself, so the loop in
                // stack that collects items of equal priority would find an empty group and never
                // move on.
                b.priority = std::isfinite(node.length.value_or(0)) ? node.length.value_or(0) : 0;
                b.node.layoutPriority = b.priority;
                return std::make_shared<Box>(std::move(b));
            }
            case ViewKind::contentShape:
            case ViewKind::identity:
            case ViewKind::transition:
            case ViewKind::contentTransition:
            case ViewKind::invalidatable:
            case ViewKind::accessibilityLabel:
            case ViewKind::accessibilityIgnoresChildren:
            case ViewKind::widgetURL:
            case ViewKind::containerBackground: {
                // These modifiers do not change the layout. They record a value on their own node,
                // which stays in the tree around the child for later readers such as hit testing.
                Box b = passThrough(node, p, env, axis, node.children.at(0));
                LaidOutNode& n = b.node;
                switch (node.kind) {
                    case ViewKind::contentShape: n.contentShape = node.shape; break;
                    case ViewKind::identity: n.identity = node.text; break;
                    case ViewKind::transition: n.transition = node.transition; break;
                    case ViewKind::contentTransition: n.contentTransition = node.contentTransition; break;
                    case ViewKind::invalidatable: n.invalidatable = node.flag; break;
                    case ViewKind::accessibilityLabel: n.accessibilityLabel = node.text; break;
                    case ViewKind::accessibilityIgnoresChildren: n.accessibilityIgnoresChildren = true; break;
                    case ViewKind::widgetURL: n.url = node.url; break;
                    case ViewKind::containerBackground:
                        // The colour is resolved now because the theme comes from the environment,
                        // which the finished tree does not carry.
                        n.containerBackground = env[keys::theme].resolve(node.fill.value_or(Style::primary()), n.scheme);
                        break;
                    default: break;
                }
                return std::make_shared<Box>(std::move(b));
            }
        }
        return std::make_shared<Box>(leaf(ViewKind::empty, {}, env));
    }

    // Takes the first child in order that has a baseline, not the highest one on screen. Children
    // and offsets must both be filled in before this is called.
    static std::optional<double> firstBaseline(const Box& b) {
        for (std::size_t i = 0; i < b.children.size(); ++i) {
            if (b.children[i]->baseline) return *b.children[i]->baseline + b.offsets[i].y;
        }
        return std::nullopt;
    }

    // The box must already have its final size, as the child is aligned within it. The child's
    // baseline moves down by the same offset as the child.
    static Box framed(Box b, const BoxPtr& c, Alignment alignment) {
        Point at = aligned(alignment, b.size(), *c);
        b.children = {c};
        b.offsets = {at};
        if (c->baseline) b.baseline = *c->baseline + at.y;
        return b;
    }

    // Works in two steps per axis: propose clamps what the child is offered, and answer derives
    // the frame's size from what the child took. With min 50 and max 200, a proposal of 120 and a
    // child that takes 80, the min step keeps 80 and the max step widens it to 120.
    Box flexibleFrame(const ViewNode& node, ProposedSize p, const EnvironmentValues& env, Axis axis) {
        const FrameLimits& l = node.limits;
        auto propose = [](std::optional<double> given, std::optional<double> mn, std::optional<double> ideal,
                          std::optional<double> mx) -> std::optional<double> {
            if (!given) return sanitized(ideal);
            double v = *given;
            if (mx) v = std::min(v, nonNegative(*mx));
            if (mn) v = std::max(v, nonNegative(*mn));
            return v;
        };
        ProposedSize q{propose(p.width, l.minW, l.idealW, l.maxW),
                       propose(p.height, l.minH, l.idealH, l.maxH)};
        BoxPtr c = lay(node.children.at(0), q, env, axis);
        auto answer = [](double child, std::optional<double> given, std::optional<double> mn,
                         std::optional<double> ideal, std::optional<double> mx) {
            // With neither limit the frame hugs its child; an ideal length alone only changes what
            // the child is offered.
            if (!mn && !mx) return child;
            double prop = given ? *given : (ideal ? nonNegative(*ideal) : child);
            double r = child;
            if (mn) r = std::max(nonNegative(*mn), std::min(r, prop));
            // A maximum makes the frame grow to the proposal, not merely stop there: with an
            // infinite maximum, a child of 80 in a proposal of 300 gives 300.
            if (mx) r = std::min(nonNegative(*mx), std::max(r, prop));
            return r;
        };
        Box b = leaf(node.kind,
                     {answer(c->size().width, p.width, l.minW, l.idealW, l.maxW),
                      answer(c->size().height, p.height, l.minH, l.idealH, l.maxH)},
                     env);
        return framed(std::move(b), c, node.alignment);
    }

    Box textBox(ViewKind kind, const std::string& text, ProposedSize p, const EnvironmentValues& env) {
        const Font& f = env[keys::font];
        // A size that is zero, negative or not finite becomes 0 before it reaches the text engine.
        ResolvedFont font{f.size > 0 && std::isfinite(f.size) ? f.size : 0, f.weight, f.design,
                          env[keys::monospacedDigits]};
        FittedText fitted = text_.fit(text, font, env[keys::lineLimit], env[keys::minimumScaleFactor], p);
        Box b = leaf(kind, {fitted.width, fitted.height()}, env);
        LaidOutNode& n = b.node;
        // The node stores the fitted text and font, after any cut or shrinking, so that they agree
        // with the size measured here and not with what was asked for.
        n.text = fitted.text;
        n.font = fitted.font;
        n.wrapWidth = fitted.wrapWidth;
        n.lineCount = fitted.lines;
        n.lineHeight = fitted.metrics.lineHeight();
        n.ascent = fitted.metrics.ascent;
        n.truncated = fitted.truncated;
        b.baseline = fitted.metrics.ascent;
        return b;
    }

    static Box imageBox(const ViewNode& node, const EnvironmentValues& env) {
        const Font& f = env[keys::font];
        const Theme& theme = env[keys::theme];
        double side = f.size > 0 && std::isfinite(f.size) ? f.size * theme.symbolSizeRatio : 0;
        // Checked a second time because the product with the theme's ratio can itself overflow or
        // be negative. The box gets no baseline, so in a row aligned by first baseline a symbol
        // sits on its bottom edge.
        side = std::isfinite(side) && side > 0 ? side : 0;
        Box b = leaf(ViewKind::image, {side, side}, env);
        LaidOutNode& n = b.node;
        n.symbol = node.text;
        n.font = {side, f.weight, f.design, false};
        n.symbolMode = env[keys::symbolRenderingMode];
        switch (n.symbolMode) {
            case SymbolRenderingMode::monochrome: n.secondaryColor = n.color; break;
            case SymbolRenderingMode::hierarchical:
                n.secondaryColor = n.color;
                n.secondaryColor.opacity *=
                    n.scheme == ColorScheme::dark ? theme.secondaryOpacityDark : theme.secondaryOpacityLight;
                break;
            case SymbolRenderingMode::palette:
                // Without a secondary style the palette falls back to the symbol's own style, so
                // both layers get the same colour.
                n.secondaryColor = theme.resolve(env[keys::secondaryForegroundStyle].value_or(n.style), n.scheme);
                break;
        }
        return b;
    }

    Box canvas(const ViewNode& node, ProposedSize p, const EnvironmentValues& env) {
        Size s = takeProposal(p);
        Box b = leaf(ViewKind::canvas, s, env);
        GraphicsContext context;
        if (node.render) node.render(context, s);
        const Theme& theme = env[keys::theme];
        // canvas and canvasColors stay parallel, one entry per command. Children are added for
        // text commands only, so a child's index is not its command's index.
        for (const auto& cmd : context.commands()) {
            b.node.canvas.push_back(cmd);
            b.node.canvasColors.push_back(theme.resolve(cmd.style, b.node.scheme));
            if (cmd.kind == GraphicsContext::Command::Kind::text) {
                BoxPtr t = lay(cmd.text, ProposedSize::unspecified(), env);
                b.children.push_back(t);
                // The anchor is a fraction of the text's size: a text 20 wide, drawn at x 50 with
                // anchor 0.5, starts at x 40.
                b.offsets.push_back({cmd.at.x - cmd.anchor.x * t->size().width,
                                     cmd.at.y - cmd.anchor.y * t->size().height});
            }
        }
        return b;
    }

    // Measures the children along the axis first, then sizes the stack, then places them. Both
    // branches below must fill every entry of boxes, as the later loops dereference them all. The
    // lambdas map main and cross onto width and height, so that rows and columns share the code.
    Box stack(const ViewNode& node, ProposedSize p, const EnvironmentValues& env, Axis axis) {
        const bool horizontal = axis == Axis::horizontal;
        auto mainOf = [&](Size s) { return horizontal ? s.width : s.height; };
        auto crossOf = [&](Size s) { return horizontal ? s.height : s.width; };
        auto proposal = [&](std::optional<double> main) {
            return horizontal ? ProposedSize{main, p.height} : ProposedSize{p.width, main};
        };
        const std::optional<double> pMain = horizontal ? p.width : p.height;
        const Theme& theme = env[keys::theme];

        std::vector<View> kids;
        for (const auto& c : node.children) {
            if (c.node().kind != ViewKind::empty) kids.push_back(c);
        }
        const std::size_t n = kids.size();
        double spacing = node.length.value_or(theme.defaultStackSpacing);
        if (!std::isfinite(spacing)) spacing = 0;
        // The test also protects the empty stack: n is unsigned, and n - 1 would wrap round to a
        // huge count.
        const double totalSpacing = n > 1 ? spacing * static_cast<double>(n - 1) : 0;
        std::vector<BoxPtr> boxes(n);
        // Looks at the child's own kind, so a spacer wrapped in a modifier is shared out like an
        // ordinary child.
        auto isSpacer = [&](std::size_t i) { return kids[i].node().kind == ViewKind::spacer; };
        auto spacerMin = [&](std::size_t i) {
            return nonNegative(kids[i].node().length.value_or(theme.defaultSpacerMinimum));
        };

        // With no length to divide, each child takes its natural size and the spacers shrink to
        // their minimum.
        if (!pMain) {
            for (std::size_t i = 0; i < n; ++i) {
                boxes[i] = lay(kids[i], proposal(isSpacer(i) ? std::optional<double>(spacerMin(i)) : std::nullopt),
                               env, axis);
            }
        } else {
            // Can go below zero when spacing, spacer minimums and children need more than the
            // proposal. Offers are then clamped to 0 and the stack overflows.
            double remaining = *pMain - totalSpacing;
            std::vector<std::size_t> others;
            std::size_t spacers = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (isSpacer(i)) {
                    remaining -= spacerMin(i);
                    ++spacers;
                } else {
                    others.push_back(i);
                }
            }
            struct Item {
                std::size_t index;
                double priority, minimum, flexibility;
            };
            std::vector<Item> items;
            for (std::size_t i : others) {
                BoxPtr lo = lay(kids[i], proposal(0.0), env, axis);
                BoxPtr hi = lay(kids[i], proposal(infinity), env, axis);
                double flex = mainOf(hi->size()) - mainOf(lo->size());
                // Infinity less infinity is NaN, which happens when a child is infinite even at a
                // proposal of 0. It counts as inflexible, since NaN would break the sort below.
                if (std::isnan(flex)) flex = 0;
                items.push_back({i, lo->priority, mainOf(lo->size()), flex});
            }
            // Rigid children go first so that the share they leave unused passes to the flexible
            // ones. With 100 to divide between a child fixed at 20 and a shape, the fixed one is
            // offered 50 and takes 20, and the shape is then offered 80. The stable sort keeps
            // ties in child order.
            std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
                if (a.priority != b.priority) return a.priority > b.priority;
                return a.flexibility < b.flexibility;
            });
            for (std::size_t g = 0; g < items.size();) {
                std::size_t end = g;
                while (end < items.size() && items[end].priority == items[g].priority) ++end;
                // Holds back what the later groups need at least: with 100 left and a
                // lower-priority child whose minimum is 30, a single child of this group is
                // offered 70.
                double lowerMinimum = 0;
                for (std::size_t k = end; k < items.size(); ++k) lowerMinimum += items[k].minimum;
                for (std::size_t k = g; k < end; ++k) {
                    double left = static_cast<double>(end - k);
                    double offer = nonNegative((remaining - lowerMinimum) / left);
                    boxes[items[k].index] = lay(kids[items[k].index], proposal(offer), env, axis);
                    // Subtracts what the child took, not what it was offered, so the next offer
                    // corrects for children that took less or more.
                    remaining -= mainOf(boxes[items[k].index]->size());
                }
                g = end;
            }
            // Spacer minimums are already deducted, so this is on top of them: two spacers with a
            // minimum of 8 and 40 left over get 28 each. If the children overflow, remaining is
            // negative and the spacers keep their minimum.
            double extra = spacers && remaining > 0 ? remaining / static_cast<double>(spacers) : 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (isSpacer(i)) boxes[i] = lay(kids[i], proposal(spacerMin(i) + extra), env, axis);
            }
        }

        Box b = leaf(node.kind, {}, env);
        double main = totalSpacing, cross = 0;
        for (const auto& bx : boxes) {
            main += mainOf(bx->size());
            cross = std::max(cross, crossOf(bx->size()));
        }
        // First-baseline alignment lines up each child's baseline (its bottom
        // when it has none) with the lowest of them.
        double baselineLine = 0;
        const bool byBaseline = horizontal && node.vAlign == VerticalAlignment::firstTextBaseline;
        if (byBaseline) {
            // A text of height 20 with its baseline at 15, next to a symbol 24 high without one,
            // puts the line at 24. The text moves down by 9 and the row becomes 29 high, more than
            // its tallest child.
            for (const auto& bx : boxes) baselineLine = std::max(baselineLine, bx->baseline.value_or(bx->size().height));
            cross = 0;
            for (const auto& bx : boxes) {
                cross = std::max(cross, baselineLine - bx->baseline.value_or(bx->size().height) + bx->size().height);
            }
        }
        double at = 0;
        for (const auto& bx : boxes) {
            Point offset;
            if (horizontal) {
                offset.x = at;
                offset.y = byBaseline ? baselineLine - bx->baseline.value_or(bx->size().height)
                                      : alignOffset(node.vAlign, cross, bx->size().height);
            } else {
                offset.y = at;
                offset.x = alignOffset(node.hAlign, cross, bx->size().width);
            }
            // The spacing added after the last child is never used; the stack's own length comes
            // from main, which counts only the gaps between children.
            at += mainOf(bx->size()) + spacing;
            b.children.push_back(bx);
            b.offsets.push_back(offset);
        }
        b.node.frame.size = horizontal ? Size{nonNegative(main), nonNegative(cross)}
                                       : Size{nonNegative(cross), nonNegative(main)};
        b.baseline = firstBaseline(b);
        return b;
    }
};

// Adds up the offsets on the way down: a parent at (10, 20) with a child offset of (5, 0) puts the
// child at (15, 20). The node is copied because a box can be shared and must stay unchanged.
LaidOutNode toTree(const Box& box, Point origin) {
    LaidOutNode out = box.node;
    out.frame.origin = origin;
    if (box.baseline) out.firstBaseline = origin.y + *box.baseline;
    out.children.reserve(box.children.size());
    for (std::size_t i = 0; i < box.children.size(); ++i) {
        out.children.push_back(
            toTree(*box.children[i], {origin.x + box.offsets[i].x, origin.y + box.offsets[i].y}));
    }
    return out;
}

}  // namespace

// The pass lasts for this call only, so nothing is cached between layouts. The returned tree owns
// its nodes and does not refer to the boxes.
LaidOutNode layout(const View& view, ProposedSize proposal, const EnvironmentValues& environment) {
    Pass pass;
    BoxPtr box = pass.lay(view, proposal, environment);
    return toTree(*box, {0, 0});
}

Size sizeThatFits(const View& view, ProposedSize proposal, const EnvironmentValues& environment) {
    Pass pass;
    return pass.lay(view, proposal, environment)->size();
}

}  // namespace horavo::ui
