#include "platform/ui/TextEngine.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "platform/text/Unicode.h"

namespace horavo::ui {

const std::vector<std::string>& pinnedInterFiles() {
    static const std::vector<std::string> files = {"Inter-Light.otf", "Inter-Regular.otf", "Inter-Medium.otf",
                                                   "Inter-SemiBold.otf", "Inter-Bold.otf"};
    return files;
}

namespace {

PangoWeight pangoWeight(FontWeight w) {
    switch (w) {
        case FontWeight::light: return PANGO_WEIGHT_LIGHT;
        case FontWeight::regular: return PANGO_WEIGHT_NORMAL;
        case FontWeight::medium: return PANGO_WEIGHT_MEDIUM;
        case FontWeight::semibold: return PANGO_WEIGHT_SEMIBOLD;
        case FontWeight::bold: return PANGO_WEIGHT_BOLD;
    }
    return PANGO_WEIGHT_NORMAL;
}

int toPango(double points) {
    double units = std::round(points * PANGO_SCALE);
    if (!(units > 0)) return 0;  // NaN and negatives too
    if (units >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(units);
}

double fromPango(int units) { return static_cast<double>(units) / PANGO_SCALE; }

// Appends the bytes of a value to a cache key. Keys are the text followed by
// fixed-size fields, so two different inputs never share a key.
template <typename T>
void appendBytes(std::string& key, const T& value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    key.append(bytes, sizeof(T));
}

void appendFont(std::string& key, const ResolvedFont& font) {
    appendBytes(key, font.size);
    appendBytes(key, font.weight);
    appendBytes(key, font.design);
    appendBytes(key, font.monospacedDigits);
}

// A map that forgets everything once it holds `limit` entries: widgets show
// a few hundred texts at most, so this keeps the working set and bounds the
// memory whatever texts come in.
template <typename V>
struct BoundedCache {
    std::size_t limit;
    std::unordered_map<std::string, V> entries;
    const V* find(const std::string& key) const {
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
    const V& put(std::string key, V value) {
        if (entries.size() >= limit) entries.clear();
        return entries.insert_or_assign(std::move(key), std::move(value)).first->second;
    }
};

std::string trimmedEnd(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
    return s;
}

}  // namespace

struct TextEngine::Impl {
    std::mutex lock;
    TextSettings settings;
    FcConfig* config = nullptr;
    PangoFontMap* fontMap = nullptr;
    PangoContext* context = nullptr;

    struct Shaped {
        PangoLayout* layout = nullptr;
        double width = 0;
        int lines = 0;
        ~Shaped() {
            if (layout) g_object_unref(layout);
        }
        Shaped() = default;
        Shaped(const Shaped&) = delete;
        Shaped& operator=(const Shaped&) = delete;
    };

    // Shaping is most of the cost of laying out, and the same texts are
    // measured again and again (each proposal of a pass, every repaint), so
    // shaped layouts, metrics and fitted results are kept. Pango's results
    // depend on nothing but these inputs: the context never changes.
    // Longer texts are shaped every time, so the caches stay small whatever
    // texts come in.
    static constexpr std::size_t cachedTextLimit = 4096;
    using ShapedPtr = std::shared_ptr<const Shaped>;
    BoundedCache<ShapedPtr> shapedCache{2048, {}};
    BoundedCache<FontMetrics> metricsCache{256, {}};
    BoundedCache<FittedText> fitCache{2048, {}};

    PangoFontDescription* description(const ResolvedFont& font) {
        PangoFontDescription* d = pango_font_description_new();
        const std::string& family = font.design == FontDesign::rounded ? settings.roundedFamily : settings.family;
        pango_font_description_set_family(d, family.c_str());
        pango_font_description_set_weight(d, pangoWeight(font.weight));
        pango_font_description_set_style(d, PANGO_STYLE_NORMAL);
        pango_font_description_set_absolute_size(d, std::max(0.0, font.size) * PANGO_SCALE);
        return d;
    }

    ShapedPtr shape(std::string_view text, const ResolvedFont& font, double wrapWidth) {
        std::string key(text);
        appendFont(key, font);
        appendBytes(key, wrapWidth);
        if (const ShapedPtr* hit = shapedCache.find(key)) return *hit;
        auto made = std::make_shared<Shaped>();
        shapeNew(*made, text, font, wrapWidth);
        if (text.size() > cachedTextLimit) return made;
        return shapedCache.put(std::move(key), std::move(made));
    }

    void shapeNew(Shaped& out, std::string_view text, const ResolvedFont& font, double wrapWidth) {
        out.layout = pango_layout_new(context);
        PangoFontDescription* d = description(font);
        pango_layout_set_font_description(out.layout, d);
        pango_font_description_free(d);
        pango_layout_set_auto_dir(out.layout, FALSE);
        pango_layout_set_alignment(out.layout, PANGO_ALIGN_LEFT);
        pango_layout_set_single_paragraph_mode(out.layout, FALSE);
        if (font.monospacedDigits) {
            PangoAttrList* attrs = pango_attr_list_new();
            pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum 1"));
            pango_layout_set_attributes(out.layout, attrs);
            pango_attr_list_unref(attrs);
        }
        if (wrapWidth >= 0) {
            pango_layout_set_width(out.layout, toPango(wrapWidth));
            // Words longer than a line break between characters.
            pango_layout_set_wrap(out.layout, PANGO_WRAP_WORD_CHAR);
        } else {
            pango_layout_set_width(out.layout, -1);
        }
        pango_layout_set_text(out.layout, text.data(), static_cast<int>(text.size()));
        PangoRectangle logical;
        pango_layout_get_extents(out.layout, nullptr, &logical);
        out.width = std::max(0.0, fromPango(logical.width));
        out.lines = pango_layout_get_line_count(out.layout);
    }

    FontMetrics metrics(const ResolvedFont& font) {
        std::string key;
        appendFont(key, font);
        if (const FontMetrics* hit = metricsCache.find(key)) return *hit;
        return metricsCache.put(std::move(key), loadMetrics(font));
    }

    FontMetrics loadMetrics(const ResolvedFont& font) {
        PangoFontDescription* d = description(font);
        PangoFont* f = pango_font_map_load_font(fontMap, context, d);
        pango_font_description_free(d);
        FontMetrics m;
        if (f) {
            PangoFontMetrics* pm = pango_font_get_metrics(f, nullptr);
            m.ascent = fromPango(pango_font_metrics_get_ascent(pm));
            m.descent = fromPango(pango_font_metrics_get_descent(pm));
            pango_font_metrics_unref(pm);
            g_object_unref(f);
        }
        return m;
    }

    // The text at one font, kept to `lineLimit` lines with "…" ending a cut.
    FittedText limited(std::string_view text, const ResolvedFont& font, std::optional<int> lineLimit,
                       double wrapWidth) {
        FittedText out;
        out.font = font;
        out.wrapWidth = wrapWidth;
        out.metrics = metrics(font);
        ShapedPtr whole = shape(text, font, wrapWidth);
        if (!lineLimit || whole->lines <= *lineLimit) {
            out.text = std::string(text);
            out.width = whole->width;
            out.lines = std::max(1, whole->lines);
            return out;
        }
        const int limit = std::max(1, *lineLimit);
        PangoLayoutLine* last = pango_layout_get_line_readonly(whole->layout, limit - 1);
        std::size_t end = last ? static_cast<std::size_t>(last->start_index + last->length) : 0;
        end = std::min(end, text.size());
        std::vector<std::string> clusters = text::graphemeClusters(text.substr(0, end));
        out.truncated = true;
        while (true) {
            std::string prefix;
            for (const auto& c : clusters) prefix += c;
            std::string candidate = trimmedEnd(prefix) + "…";
            ShapedPtr s = shape(candidate, font, wrapWidth);
            if (s->lines <= limit || clusters.empty()) {
                out.text = candidate;
                out.width = s->width;
                out.lines = std::clamp(s->lines, 1, limit);
                return out;
            }
            clusters.pop_back();
        }
    }
};

TextEngine& TextEngine::shared() {
    static TextEngine engine{TextSettings{}};
    return engine;
}

TextEngine::TextEngine(const TextSettings& settings) : impl_(new Impl) {
    impl_->settings = settings;
    impl_->config = FcConfigCreate();
    std::string folder = settings.interFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    for (const auto& name : pinnedInterFiles()) {
        std::string path = folder + name;
        FcConfigAppFontAddFile(impl_->config, reinterpret_cast<const FcChar8*>(path.c_str()));
    }
    for (const auto& path : settings.fallbackFiles) {
        FcConfigAppFontAddFile(impl_->config, reinterpret_cast<const FcChar8*>(path.c_str()));
    }
    impl_->fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(impl_->fontMap), impl_->config);
    impl_->context = pango_font_map_create_context(impl_->fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(impl_->context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(impl_->context, 72);
    pango_context_set_round_glyph_positions(impl_->context, FALSE);
    pango_context_set_base_dir(impl_->context, PANGO_DIRECTION_LTR);
    pango_context_set_language(impl_->context, pango_language_from_string("en"));
}

TextEngine::~TextEngine() {
    g_object_unref(impl_->context);
    g_object_unref(impl_->fontMap);
    FcConfigDestroy(impl_->config);
    delete impl_;
}

FontMetrics TextEngine::metrics(const ResolvedFont& font) {
    std::lock_guard guard(impl_->lock);
    return impl_->metrics(font);
}

double TextEngine::naturalWidth(std::string_view text, const ResolvedFont& font) {
    std::lock_guard guard(impl_->lock);
    return impl_->shape(text, font, -1)->width;
}

FittedText TextEngine::fit(std::string_view text, const ResolvedFont& font, std::optional<int> lineLimit,
                           double minimumScaleFactor, ProposedSize proposal) {
    std::lock_guard guard(impl_->lock);
    double wrap = -1;
    if (proposal.width && std::isfinite(*proposal.width)) wrap = std::max(0.0, *proposal.width);
    std::optional<double> height;
    if (proposal.height && std::isfinite(*proposal.height)) height = std::max(0.0, *proposal.height);
    if (lineLimit && *lineLimit < 1) lineLimit = 1;
    double minScale = std::isfinite(minimumScaleFactor) ? std::clamp(minimumScaleFactor, 0.01, 1.0) : 1.0;
    // The height matters only to the scaling search.
    if (!(lineLimit && minScale < 1)) height.reset();

    std::string key(text);
    appendFont(key, font);
    appendBytes(key, lineLimit ? *lineLimit : 0);
    appendBytes(key, minScale);
    appendBytes(key, wrap);
    appendBytes(key, height ? *height : -1.0);
    if (const FittedText* hit = impl_->fitCache.find(key)) return *hit;

    auto fits = [&](const ResolvedFont& f) {
        Impl::ShapedPtr s = impl_->shape(text, f, wrap);
        if (s->lines > *lineLimit) return false;
        if (height && s->lines * impl_->metrics(f).lineHeight() > *height + 1e-9) return false;
        return true;
    };
    ResolvedFont used = font;
    if (lineLimit && minScale < 1 && !fits(font)) {
        ResolvedFont smallest = font;
        smallest.size = font.size * minScale;
        if (!fits(smallest)) {
            used = smallest;
        } else {
            double lo = minScale, hi = 1;
            for (int i = 0; i < 20; ++i) {
                double mid = (lo + hi) / 2;
                ResolvedFont f = font;
                f.size = font.size * mid;
                if (fits(f)) lo = mid; else hi = mid;
            }
            used.size = font.size * lo;
        }
    }
    FittedText fitted = impl_->limited(text, used, lineLimit, wrap);
    if (text.size() > Impl::cachedTextLimit) return fitted;
    return impl_->fitCache.put(std::move(key), std::move(fitted));
}

void TextEngine::draw(cairo_t* cr, const FittedText& text, double x, double y) {
    std::lock_guard guard(impl_->lock);
    Impl::ShapedPtr s = impl_->shape(text.text, text.font, text.wrapWidth);
    PangoLayoutIter* iter = pango_layout_get_iter(s->layout);
    int index = 0;
    const double lineHeight = text.metrics.lineHeight();
    do {
        if (index >= text.lines) break;
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        // Glyphs go in as outlines: Cairo's image backend would round glyph
        // positions to whole pixels, so PNG and SVG would differ.
        cairo_new_path(cr);
        cairo_move_to(cr, x + fromPango(logical.x), y + text.metrics.ascent + index * lineHeight);
        pango_cairo_layout_line_path(cr, line);
        cairo_fill(cr);
        ++index;
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
}

}  // namespace horavo::ui
