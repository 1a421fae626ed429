/*
 * Flattens a laid-out widget tree into drawing items and draws them with Cairo into a pixel
 * buffer, a PNG or an SVG. The tree walk yields items in paint order, and one painting routine,
 * working in points, draws them for all outputs; pixel outputs only add a scale beforehand.
 * Colours are tinted for the rendering mode at paint time, so the display list itself keeps the
 * original ones. Cairo holds premultiplied native-endian words while Raster holds straight RGBA
 * bytes, so pixels are converted each time they cross between the two. Functions that hand back a
 * surface leave its destruction to their caller.
 */
#include "platform/ui/Painter.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace horavo::ui {

namespace {

// Rebuilds the fitted text from the values layout stored on the node, so painting does not fit it
// again. The descent is the line height less the ascent, so the two add up to the node's line
// height.
FittedText fittedOf(const LaidOutNode& n) {
    FittedText t;
    t.text = n.text;
    t.font = n.font;
    t.wrapWidth = n.wrapWidth;
    t.width = n.frame.size.width;
    t.lines = n.lineCount;
    t.truncated = n.truncated;
    t.metrics.ascent = n.ascent;
    t.metrics.descent = n.lineHeight - n.ascent;
    return t;
}

// A plain rectangle shares the rounded kind because collect gives it radius 0. The return after
// the switch covers a value outside the enumerators.
DisplayItem::Kind shapeItem(ShapeKind k) {
    switch (k) {
        case ShapeKind::rectangle:
        case ShapeKind::roundedRectangle: return DisplayItem::Kind::roundedRect;
        case ShapeKind::circle: return DisplayItem::Kind::circle;
        case ShapeKind::capsule: return DisplayItem::Kind::capsule;
    }
    return DisplayItem::Kind::roundedRect;
}

// Walks the tree depth first and appends items in the order they must be painted, so later
// siblings cover earlier ones. Nodes that reach the default case add nothing of their own, only
// what their children add.
void collect(const LaidOutNode& n, std::vector<DisplayItem>& out) {
    auto base = [&](DisplayItem::Kind kind) {
        DisplayItem d;
        d.kind = kind;
        d.rect = n.frame;
        d.color = n.color;
        d.opacity = n.opacity;
        d.accentable = n.accentable;
        return d;
    };
    switch (n.kind) {
        case ViewKind::shape: {
            // Only a rounded rectangle takes its radius from the node; paint works out the radius
            // of circles and capsules from their rectangle.
            double radius = n.shape == ShapeKind::roundedRectangle ? n.radius : 0;
            // The fill goes in before the stroke, so that the outline lies on top of it. A shape
            // with neither adds no item.
            if (n.fill) {
                DisplayItem d = base(shapeItem(n.shape));
                d.radius = radius;
                d.color = *n.fill;
                out.push_back(d);
            }
            if (n.stroke && n.strokeColor) {
                DisplayItem d = base(shapeItem(n.shape));
                d.stroke = true;
                d.lineWidth = std::max(0.0, n.stroke->lineWidth);
                d.color = *n.strokeColor;
                d.radius = radius;
                // Cairo centres a stroke on its path, so an inside stroke moves the path in by
                // half the line width to put its outer edge on the frame. A 100 × 40 frame with
                // line width 4 and radius 10 gives a 96 × 36 path offset by 2, with radius 8.
                if (n.stroke->inside) {
                    double h = d.lineWidth / 2;
                    d.rect = {{n.frame.minX() + h, n.frame.minY() + h},
                              {std::max(0.0, n.frame.size.width - d.lineWidth),
                               std::max(0.0, n.frame.size.height - d.lineWidth)}};
                    d.radius = std::max(0.0, radius - h);
                }
                out.push_back(d);
            }
            return;
        }
        case ViewKind::divider: {
            DisplayItem d = base(DisplayItem::Kind::roundedRect);
            out.push_back(d);
            return;
        }
        case ViewKind::text:
        case ViewKind::timerText: {
            DisplayItem d = base(DisplayItem::Kind::text);
            d.text = fittedOf(n);
            out.push_back(d);
            return;
        }
        case ViewKind::image: {
            DisplayItem d = base(DisplayItem::Kind::symbol);
            d.symbol = n.symbol;
            d.symbolMode = n.symbolMode;
            d.secondaryColor = n.secondaryColor;
            d.weight = n.font.weight;
            out.push_back(d);
            return;
        }
        case ViewKind::canvas: {
            // Text commands carry no drawing here: the first one stands for the first child, the
            // second for the second, and so on. Collecting the child at the command's place keeps
            // text and paths in the order they were issued. Text commands beyond the number of
            // children are skipped.
            std::size_t textChild = 0;
            for (std::size_t i = 0; i < n.canvas.size(); ++i) {
                const auto& cmd = n.canvas[i];
                if (cmd.kind == GraphicsContext::Command::Kind::text) {
                    if (textChild < n.children.size()) collect(n.children[textChild++], out);
                    continue;
                }
                DisplayItem d = base(DisplayItem::Kind::path);
                // Colours are looked up by command index, text commands included, so canvasColors
                // must run parallel to the canvas commands.
                d.color = n.canvasColors[i];
                d.stroke = cmd.kind == GraphicsContext::Command::Kind::stroke;
                d.lineWidth = cmd.lineWidth;
                // Path parts are relative to the canvas, so each is moved by the frame's origin.
                // The loop works on copies, which leaves the tree as it was.
                for (RoundedRect r : cmd.path.parts) {
                    r.rect.origin.x += n.frame.minX();
                    r.rect.origin.y += n.frame.minY();
                    d.parts.push_back(r);
                }
                out.push_back(d);
            }
            return;
        }
        default:
            for (const auto& c : n.children) collect(c, out);
    }
}

// Adds a closed rounded rectangle to the current path without clearing it, so several can be drawn
// as one. Negative sizes count as 0 and the radius is held to half the shorter side: a 100 × 40
// rectangle asked for radius 30 gets 20.
void roundedRectPath(cairo_t* cr, Rect r, double radius) {
    double w = std::max(0.0, r.size.width), h = std::max(0.0, r.size.height);
    radius = std::clamp(radius, 0.0, std::min(w, h) / 2);
    double x = r.minX(), y = r.minY();
    constexpr double pi = std::numbers::pi;
    // Without a new sub-path, the first arc would be joined by a line to wherever the path last
    // ended.
    cairo_new_sub_path(cr);
    // With y pointing down, growing angles run clockwise, so the corners go top right, bottom
    // right, bottom left, top left. Cairo links each arc to the one before with a line, which
    // draws the straight edges.
    cairo_arc(cr, x + w - radius, y + radius, radius, -pi / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, pi / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, pi / 2, pi);
    cairo_arc(cr, x + radius, y + radius, radius, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// Finishes the current path as the item asks: its outline or its inside.
void strokeOrFill(cairo_t* cr, const DisplayItem& d) {
    if (d.stroke) {
        cairo_set_line_width(cr, d.lineWidth);
        cairo_stroke(cr);
    } else {
        cairo_fill(cr);
    }
}

struct Palette {
    WidgetRenderingMode mode;
    Theme theme;
    // The colour an item draws in under the rendering mode, its alpha
    // multiplied by the item's opacity.
    Color operator()(Color c, double opacity, bool accentable) const {
        Color out = c;
        if (mode != WidgetRenderingMode::fullColor) {
            // The primary colour is resolved for the dark scheme because paint puts the dark
            // widget background behind these modes.
            Color replacement = mode == WidgetRenderingMode::accented && accentable
                                    ? theme.accentColor
                                    : theme.resolve(SemanticColor::primary, ColorScheme::dark);
            out = replacement.withOpacity(c.opacity * replacement.opacity);
        }
        // Applied after the mode is handled, so item opacity counts in full colour as well as in
        // the tinted modes.
        out.opacity *= opacity;
        return out;
    }

    // The two layers of a palette symbol. Outside full colour both would turn
    // the same colour and one would hide the other (a stop square on its
    // disc), so, as the platform tints content by its brightness there, each
    // layer keeps its share of the brighter layer's luminance as opacity.
    std::pair<Color, Color> layers(Color first, Color second, double opacity, bool accentable) const {
        Color a = (*this)(first, opacity, accentable);
        Color b = (*this)(second, opacity, accentable);
        if (mode == WidgetRenderingMode::fullColor) return {a, b};
        // Luminance is taken from the colours before tinting, since afterwards both could be
        // equal. With luminances 1 and 0.25 the first layer keeps its opacity and the second keeps
        // a quarter of its own.
        const double la = luminance(first), lb = luminance(second);
        const double brightest = std::max(la, lb);
        // Two black layers have no brighter one, and the division below would be 0 / 0; they keep
        // their tinted colours.
        if (!(brightest > 0)) return {a, b};
        a.opacity *= la / brightest;
        b.opacity *= lb / brightest;
        return {a, b};
    }

    // Relative luminance of an sRGB colour, 0 (black) to 1 (white).
    static double luminance(Color c) {
        auto linear = [](double v) {
            // The clamp keeps out-of-range components from leaving the 0 to 1 result range. A
            // component of 0.5 becomes about 0.214, and as the three weights add up to 1, a mid
            // grey has that luminance too.
            v = std::clamp(v, 0.0, 1.0);
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
    }
};

void source(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, std::clamp(c.opacity, 0.0, 1.0)); }

// Line width as a share of the symbol's width: a medium symbol 20 points wide is drawn with lines
// of 2 points.
double strokeFactor(FontWeight w) {
    switch (w) {
        case FontWeight::light: return 0.07;
        case FontWeight::regular: return 0.085;
        case FontWeight::medium: return 0.1;
        case FontWeight::semibold: return 0.115;
        case FontWeight::bold: return 0.13;
    }
    return 0.085;
}

// Our own simple drawings of the symbols, in the unit square of `r`. The
// first colour is the primary layer, the second the secondary one.
void drawSymbol(cairo_t* cr, const DisplayItem& d, Color first, Color second) {
    const Rect& r = d.rect;
    // Both axes scale by the width, so drawings stay square from the rectangle's top left corner
    // and its height is not used.
    const double s = r.size.width;
    if (!(s > 0)) return;
    auto X = [&](double u) { return r.minX() + u * s; };
    auto Y = [&](double v) { return r.minY() + v * s; };
    constexpr double pi = std::numbers::pi;
    const double lw = s * strokeFactor(d.weight);
    // The matching restore undoes the line settings and the fill rule set below, so they do not
    // reach the next item. A symbol name that matches no branch draws nothing.
    cairo_save(cr);
    cairo_set_line_width(cr, lw);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    if (d.symbol == "timer") {
        const double cx = 0.5, cy = 0.56, rad = 0.38;
        source(cr, first);
        cairo_new_path(cr);
        cairo_arc(cr, X(cx), Y(cy), rad * s, 0, 2 * pi);
        cairo_stroke(cr);
        cairo_new_path(cr);
        cairo_move_to(cr, X(0.4), Y(0.06));
        cairo_line_to(cr, X(0.6), Y(0.06));
        cairo_move_to(cr, X(0.5), Y(0.06));
        // The stem ends at 0.56 - 0.38 = 0.18, the top of the ring's centre line, so the two
        // strokes meet.
        cairo_line_to(cr, X(0.5), Y(cy - rad));
        cairo_stroke(cr);
        source(cr, second);
        cairo_new_path(cr);
        cairo_move_to(cr, X(cx), Y(cy));
        cairo_line_to(cr, X(cx + 0.17), Y(cy - 0.17));
        cairo_stroke(cr);
    } else if (d.symbol == "play.circle") {
        source(cr, second);
        cairo_new_path(cr);
        // The radius gives up half a line width so that the ring's outer edge touches the unit
        // square. At medium weight that is 0.5 - 0.05 = 0.45.
        cairo_arc(cr, X(0.5), Y(0.5), (0.5 - lw / s / 2) * s, 0, 2 * pi);
        cairo_stroke(cr);
        source(cr, first);
        cairo_new_path(cr);
        cairo_move_to(cr, X(0.4), Y(0.3));
        cairo_line_to(cr, X(0.72), Y(0.5));
        cairo_line_to(cr, X(0.4), Y(0.7));
        cairo_close_path(cr);
        cairo_fill(cr);
    } else if (d.symbol == "stop.circle.fill") {
        // The square spans 0.33 to 0.67, which centres it on the disc. It only adds to the path;
        // each branch below decides how to fill it.
        auto square = [&] { roundedRectPath(cr, {{X(0.33), Y(0.33)}, {0.34 * s, 0.34 * s}}, 0.05 * s); };
        cairo_new_path(cr);
        cairo_arc(cr, X(0.5), Y(0.5), 0.5 * s, 0, 2 * pi);
        if (d.symbolMode == SymbolRenderingMode::palette) {
            source(cr, second);
            cairo_fill(cr);
            // The fill above cleared the path, so the square is now a path of its own and is
            // painted over the disc.
            source(cr, first);
            square();
            cairo_fill(cr);
        } else {
            // The square is cut out of the disc.
            square();
            // The disc and the square run in the same direction, so the winding rule would fill
            // the square too. Even-odd leaves it empty, and what lies behind the symbol shows
            // through.
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            source(cr, d.symbolMode == SymbolRenderingMode::hierarchical ? second : first);
            cairo_fill(cr);
        }
    } else if (d.symbol == "stop.fill") {
        source(cr, first);
        cairo_new_path(cr);
        roundedRectPath(cr, {{X(0.14), Y(0.14)}, {0.72 * s, 0.72 * s}}, 0.12 * s);
        cairo_fill(cr);
    } else if (d.symbol == "chevron.left" || d.symbol == "chevron.right") {
        // The two chevrons mirror each other about 0.5: 0.62 against 0.38 for the ends and 0.32
        // against 0.68 for the tip.
        const bool left = d.symbol == "chevron.left";
        source(cr, first);
        cairo_new_path(cr);
        cairo_move_to(cr, X(left ? 0.62 : 0.38), Y(0.18));
        cairo_line_to(cr, X(left ? 0.32 : 0.68), Y(0.5));
        cairo_line_to(cr, X(left ? 0.62 : 0.38), Y(0.82));
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// Draws the whole widget in points; a caller that wants pixels must scale the context first. The
// clip set here is not undone, so the context should not be used for other drawing afterwards.
void paint(cairo_t* cr, const RenderedWidget& w) {
    cairo_new_path(cr);
    roundedRectPath(cr, {{0, 0}, w.size}, w.cornerRadius);
    cairo_clip(cr);
    Palette palette{w.mode, w.theme};
    std::optional<Color> background = w.background;
    // Outside full colour the theme's dark background takes the place of the widget's own, even
    // when the widget has none.
    if (w.mode != WidgetRenderingMode::fullColor) background = w.theme.widgetBackgroundDark;
    if (background) {
        source(cr, *background);
        cairo_paint(cr);
    }
    // Parts of a path item all run the same way, so under the winding rule overlapping parts merge
    // instead of cutting holes in each other.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    for (const DisplayItem& d : displayList(w.tree)) {
        Color c = palette(d.color, d.opacity, d.accentable);
        cairo_new_path(cr);
        switch (d.kind) {
            case DisplayItem::Kind::roundedRect:
            case DisplayItem::Kind::capsule:
            case DisplayItem::Kind::circle: {
                double radius = d.radius;
                Rect r = d.rect;
                // The rectangle used here is the item's own, already shrunk for an inside stroke,
                // so the ends stay half circles there as well.
                if (d.kind == DisplayItem::Kind::capsule) radius = std::min(r.size.width, r.size.height) / 2;
                if (d.kind == DisplayItem::Kind::circle) {
                    // A circle takes the shorter side and is centred in its rectangle: in 60 × 40
                    // it is 40 across and starts 10 in from the left.
                    double side = std::min(r.size.width, r.size.height);
                    r = {{r.midX() - side / 2, r.midY() - side / 2}, {side, side}};
                    radius = side / 2;
                }
                roundedRectPath(cr, r, radius);
                source(cr, c);
                strokeOrFill(cr, d);
                break;
            }
            case DisplayItem::Kind::path: {
                // The parts form one path that is drawn once, so a translucent colour does not get
                // denser where they overlap.
                for (const auto& part : d.parts) roundedRectPath(cr, part.rect, part.radius);
                source(cr, c);
                strokeOrFill(cr, d);
                break;
            }
            case DisplayItem::Kind::text:
                // The source must be set before the text engine is called, because it fills the
                // glyph outlines with whatever source the context has.
                source(cr, c);
                TextEngine::shared().draw(cr, d.text, d.rect.minX(), d.rect.minY());
                break;
            case DisplayItem::Kind::symbol:
                if (d.symbolMode == SymbolRenderingMode::palette) {
                    // Passes the untinted colours, not `c`: layers tints them itself and needs
                    // their original luminance, and using `c` would apply the opacity twice.
                    const auto [first, second] = palette.layers(d.color, d.secondaryColor, d.opacity, d.accentable);
                    drawSymbol(cr, d, first, second);
                } else {
                    drawSymbol(cr, d, c, palette(d.secondaryColor, d.opacity, d.accentable));
                }
                break;
        }
    }
}

// Zero, negative, infinite and NaN scales all become 1. A usable scale comes back unchanged, so
// applying this twice does no harm.
double usableScale(double scale) { return scale > 0 && std::isfinite(scale) ? scale : 1; }

// The pixel size of the widget at a scale, at least 1 × 1.
std::pair<int, int> pixelSize(const RenderedWidget& w, double scale) {
    // Rounding up keeps a partly covered last pixel: 100.3 points at scale 2 is 200.6, so 201
    // pixels. The limit is applied before the cast, so a huge size cannot overflow int. It bounds
    // the surface only, not the drawing scale.
    int width = static_cast<int>(std::ceil(std::min(w.size.width * scale, 16384.0)));
    int height = static_cast<int>(std::ceil(std::min(w.size.height * scale, 16384.0)));
    return {std::max(width, 1), std::max(height, 1)};
}

void paintScaled(cairo_surface_t* surface, const RenderedWidget& w, double scale) {
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    paint(cr, w);
    cairo_destroy(cr);
    // Cairo may hold back drawing; the flush makes sure the pixels are in memory before callers
    // read them directly.
    cairo_surface_flush(surface);
}

// The caller must destroy the result. If creation fails, Cairo still returns a surface, one in an
// error state, so callers learn of it from the surface's status or from the write result.
cairo_surface_t* surfaceFor(const RenderedWidget& w, double scale) {
    scale = usableScale(scale);
    auto [width, height] = pixelSize(w, scale);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    paintScaled(surface, w, scale);
    return surface;
}

// One premultiplied native-endian ARGB word as straight RGBA bytes.
void unpremultiplyPixel(std::uint32_t px, std::uint8_t* o) {
    const std::uint8_t a = px >> 24, red = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
    // A fully transparent pixel has no colour left to recover, and dividing by its alpha would be
    // a division by zero.
    if (a == 0) {
        std::memset(o, 0, 4);
        return;
    }
    if (a == 255) {
        o[0] = red;
        o[1] = g;
        o[2] = b;
        o[3] = 255;
        return;
    }
    // Adding half of alpha rounds to nearest: a stored 64 at alpha 128 gives (16320 + 64) / 128 =
    // 128. The cap handles a component larger than its alpha, which would otherwise exceed a byte.
    auto un = [a](std::uint8_t v) { return static_cast<std::uint8_t>(std::min(255, (v * 255 + a / 2) / a)); };
    o[0] = un(red);
    o[1] = un(g);
    o[2] = un(b);
    o[3] = a;
}

// Cairo's premultiplied ARGB words at `data` become straight RGBA bytes at
// `out`; `out` may be `data` itself (words are read before their bytes are
// written).
void unpremultiply(const unsigned char* data, int stride, int width, int height, std::uint8_t* out) {
    constexpr int run = 8;
    for (int y = 0; y < height; ++y) {
        // Input rows are a stride apart while output rows are packed. When converting in place the
        // output therefore never runs ahead of the input that is still to be read.
        const unsigned char* row = data + static_cast<std::size_t>(y) * stride;
        std::uint8_t* o = out + static_cast<std::size_t>(y) * width * 4;
        int x = 0;
        // Most pixels are opaque: a run of them only reorders bytes, in a
        // loop without branches or division.
        for (; x + run <= width; x += run, o += run * 4) {
            std::uint32_t px[run];
            std::memcpy(px, row + x * 4, sizeof px);
            std::uint32_t alpha = 0xFF000000;
            // The top byte stays 0xFF only if all eight pixels are opaque; one translucent pixel
            // sends the whole run to the slower branch.
            for (std::uint32_t p : px) alpha &= p;
            // The swap relies on little-endian byte order: 0xFF112233 becomes 0xFF332211, stored
            // as 11 22 33 FF. The other branch extracts components by shifting and works for
            // either order.
            if (std::endian::native == std::endian::little && alpha == 0xFF000000) {
                // Bytes B G R A become R G B A: red and blue swap.
                for (std::uint32_t& p : px) p = (p & 0xFF00FF00) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16);
                std::memcpy(o, px, sizeof px);
            } else {
                for (int i = 0; i < run; ++i) unpremultiplyPixel(px[i], o + i * 4);
            }
        }
        // Handles the pixels left over when the width is not a multiple of 8: a width of 20 takes
        // two runs and then 4 single pixels.
        for (; x < width; ++x, o += 4) {
            std::uint32_t px;
            std::memcpy(&px, row + x * 4, 4);
            unpremultiplyPixel(px, o);
        }
    }
}

// Copies the pixels out and leaves the surface to the caller, who must have flushed it. A surface
// in an error state gives an empty raster.
Raster fromSurface(cairo_surface_t* surface) {
    Raster r;
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return r;
    r.width = cairo_image_surface_get_width(surface);
    r.height = cairo_image_surface_get_height(surface);
    r.rgba.resize(static_cast<std::size_t>(r.width) * r.height * 4);
    unpremultiply(cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), r.width, r.height,
                  r.rgba.data());
    return r;
}

}  // namespace

std::vector<DisplayItem> displayList(const LaidOutNode& tree) {
    std::vector<DisplayItem> out;
    collect(tree, out);
    return out;
}

std::array<std::uint8_t, 4> Raster::pixel(int x, int y) const {
    // Coordinates outside the image read as transparent black, so callers can probe past the
    // edges. An empty raster answers the same way everywhere.
    if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0, 0};
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

Raster rasterize(const RenderedWidget& widget, double scale) {
    scale = usableScale(scale);
    auto [width, height] = pixelSize(widget, scale);
    // Drawing into the raster's own buffer needs rows without padding, because Raster has no
    // stride. If that does not hold, or Cairo rejects the buffer, the code below goes through a
    // separate surface.
    if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width) == width * 4) {
        // Cairo draws straight into the raster's own zeroed buffer, which is
        // then turned into straight RGBA in place: one buffer, filled once.
        Raster r;
        r.width = width;
        r.height = height;
        // The new bytes are zero, which is transparent. Cairo draws over what is there, so the
        // area outside the rounded clip stays transparent.
        r.rgba.resize(static_cast<std::size_t>(width) * height * 4);
        cairo_surface_t* surface =
            cairo_image_surface_create_for_data(r.rgba.data(), CAIRO_FORMAT_ARGB32, width, height, width * 4);
        if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
            paintScaled(surface, widget, scale);
            // After finishing, Cairo no longer touches the buffer, so it can be rewritten in place
            // and returned.
            cairo_surface_finish(surface);
            cairo_surface_destroy(surface);
            unpremultiply(r.rgba.data(), width * 4, width, height, r.rgba.data());
            return r;
        }
        cairo_surface_destroy(surface);
    }
    cairo_surface_t* surface = surfaceFor(widget, scale);
    Raster r = fromSurface(surface);
    cairo_surface_destroy(surface);
    return r;
}

bool writePNG(const RenderedWidget& widget, const std::string& path, double scale) {
    cairo_surface_t* surface = surfaceFor(widget, scale);
    // A surface that failed to be created or drawn also fails here, so this one status covers the
    // earlier steps. Cairo undoes the premultiplication itself when it writes a PNG.
    bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

bool writeSVG(const RenderedWidget& widget, const std::string& path) {
    cairo_surface_t* surface = cairo_svg_surface_create(path.c_str(), widget.size.width, widget.size.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    // Makes one user unit one point, so the document has the widget's own size and needs no scale.
    cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PT);
    cairo_t* cr = cairo_create(surface);
    paint(cr, widget);
    cairo_destroy(cr);
    // Finishing writes out the remaining output, so the status is read after it to catch write
    // errors, and before the surface is destroyed.
    cairo_surface_finish(surface);
    bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

Raster readPNG(const std::string& path) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    Raster r;
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
        // Normalise whatever format the file has to ARGB32.
        int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
        cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(argb);
        // The source operator copies colour and alpha as they are instead of blending them onto
        // the new surface.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, png, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        // fromSurface reads the pixel memory directly, so pending drawing must be completed first.
        cairo_surface_flush(argb);
        r = fromSurface(argb);
        cairo_surface_destroy(argb);
    }
    cairo_surface_destroy(png);
    return r;
}

bool writePNG(const Raster& raster, const std::string& path) {
    // Turns away empty rasters, such as the one readPNG returns on failure.
    if (raster.width <= 0 || raster.height <= 0) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, raster.width, raster.height);
    // Direct writes to the pixels need a flush before them and a dirty mark after them, so that
    // Cairo does not work from stale contents.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < raster.height; ++y) {
        for (int x = 0; x < raster.width; ++x) {
            auto p = raster.pixel(x, y);
            // Premultiplies with rounding to nearest: 128 at alpha 128 is (16384 + 127) / 255 =
            // 64, which unpremultiplyPixel turns back into 128.
            auto pre = [&](std::uint8_t v) { return static_cast<std::uint32_t>((v * p[3] + 127) / 255); };
            // Built as a number and copied as a whole word, so the bytes land in the machine's own
            // order, as Cairo's ARGB32 expects.
            std::uint32_t px = (static_cast<std::uint32_t>(p[3]) << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
            std::memcpy(data + y * stride + x * 4, &px, 4);
        }
    }
    cairo_surface_mark_dirty(s);
    bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

}  // namespace horavo::ui
