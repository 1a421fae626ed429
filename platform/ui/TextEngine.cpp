#include "platform/ui/TextEngine.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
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
    static_assert(std::is_trivially_copyable_v<T>);
    key.append(reinterpret_cast<const char*>(&value), sizeof(T));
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

constexpr std::string_view ellipsis = "\u2026";

// The characters joined, without the white space at their end, then "…".
std::string ellipsized(std::vector<std::string> clusters) {
    while (!clusters.empty() && text::trimWhitespace(clusters.back()).empty()) clusters.pop_back();
    std::string out;
    for (const auto& c : clusters) out += c;
    return out + std::string(ellipsis);
}

// Where the paragraph that starts at the front of `text` ends (a line or
// paragraph separator, as Pango breaks paragraphs).
std::size_t paragraphEnd(std::string_view text) {
    std::size_t end = std::min(text.size(), text.find_first_of("\r\n"));
    const std::size_t separator = text.substr(0, end).find("\u2029");
    return std::min(end, separator);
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

    // `ellipsize`: one line of at most `wrapWidth`, "…" ending what does not fit.
    ShapedPtr shape(std::string_view text, const ResolvedFont& font, double wrapWidth, bool ellipsize = false) {
        std::string key(text);
        appendFont(key, font);
        appendBytes(key, wrapWidth);
        appendBytes(key, ellipsize);
        if (const ShapedPtr* hit = shapedCache.find(key)) return *hit;
        auto made = std::make_shared<Shaped>();
        shapeNew(*made, text, font, wrapWidth, ellipsize);
        if (text.size() > cachedTextLimit) return made;
        return shapedCache.put(std::move(key), std::move(made));
    }

    void shapeNew(Shaped& out, std::string_view text, const ResolvedFont& font, double wrapWidth, bool ellipsize) {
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
            if (ellipsize) {
                pango_layout_set_height(out.layout, -1);
                pango_layout_set_ellipsize(out.layout, PANGO_ELLIPSIZE_END);
            }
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

    // How many bytes at the front of a one-paragraph text Pango keeps when it
    // ellipsizes the text to one line of `wrapWidth`: all of it when it fits.
    // Pango cuts between characters (grapheme clusters) only.
    std::size_t ellipsizedPrefix(std::string_view text, const ResolvedFont& font, double wrapWidth) {
        if (wrapWidth < 0) return text.size();
        ShapedPtr s = shape(text, font, wrapWidth, true);
        if (!pango_layout_is_ellipsized(s->layout)) return text.size();
        PangoLayoutLine* line = pango_layout_get_line_readonly(s->layout, 0);
        if (!line) return 0;
        // The runs other than the ellipsis, in logical order, from the front.
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        for (GSList* r = line->runs; r; r = r->next) {
            const auto* run = static_cast<const PangoGlyphItem*>(r->data);
            if (!run || !run->item || (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS)) continue;
            runs.emplace_back(static_cast<std::size_t>(std::max(0, run->item->offset)),
                              static_cast<std::size_t>(std::max(0, run->item->length)));
        }
        std::sort(runs.begin(), runs.end());
        std::size_t kept = 0;
        for (const auto& [offset, length] : runs) {
            if (offset > kept) break;
            kept = std::max(kept, offset + length);
        }
        return std::min(kept, text.size());
    }

    // The text at one font, kept to `lineLimit` lines. A cut keeps the lines
    // before the last allowed one as they wrap (at words) and, on that line,
    // the longest run of whole characters that fits with "…" after it. Pango
    // ellipsizes the rest of that line's paragraph, so the cut also takes
    // characters of a word the wrap moved to the next line.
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
        const std::size_t lineStart =
            last ? std::min(static_cast<std::size_t>(std::max(0, last->start_index)), text.size()) : 0;
        std::string_view rest = text.substr(lineStart);
        rest = rest.substr(0, paragraphEnd(rest));
        // "…" after the whole rest stands for the paragraphs cut off below it;
        // where that is too wide, Pango keeps a shorter prefix of the rest.
        std::vector<std::string> restClusters = text::graphemeClusters(rest);
        while (!restClusters.empty() && text::trimWhitespace(restClusters.back()).empty()) restClusters.pop_back();
        const std::size_t keep = ellipsizedPrefix(ellipsized(restClusters), font, wrapWidth);
        std::vector<std::string> clusters = text::graphemeClusters(text.substr(0, lineStart));
        const std::size_t first = clusters.size();
        clusters.insert(clusters.end(), restClusters.begin(), restClusters.end());
        std::size_t count = first;
        for (std::size_t taken = 0, i = 0; i < restClusters.size(); ++i) {
            taken += restClusters[i].size();
            if (taken > keep) break;
            count = first + i + 1;
        }
        // Pango measured the kept run and its own "…" apart; shaped as one
        // text the pair may kern a hair wider or narrower, so measure again:
        // step back while it does not fit, forward while one more does.
        auto fitting = [&](std::size_t n) -> std::optional<std::pair<std::string, ShapedPtr>> {
            std::string candidate = ellipsized({clusters.begin(), clusters.begin() + static_cast<std::ptrdiff_t>(n)});
            ShapedPtr s = shape(candidate, font, wrapWidth);
            if (s->lines > limit || (wrapWidth >= 0 && s->width > wrapWidth)) return std::nullopt;
            return std::pair{std::move(candidate), std::move(s)};
        };
        auto best = fitting(count);
        for (int step = 0; !best && step < 8 && count > 0; ++step) best = fitting(--count);
        for (int step = 0; best && step < 4 && count < clusters.size(); ++step) {
            auto longer = fitting(count + 1);
            if (!longer) break;
            best = std::move(longer);
            ++count;
        }
        out.truncated = true;
        if (!best) {
            // Too narrow for any character with "…": "…" alone shows, clipped.
            out.text = std::string(ellipsis);
            ShapedPtr s = shape(out.text, font, wrapWidth);
            out.width = s->width;
            out.lines = std::clamp(s->lines, 1, limit);
            return out;
        }
        out.text = std::move(best->first);
        out.width = best->second->width;
        out.lines = std::clamp(best->second->lines, 1, limit);
        return out;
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
    // Plain values, not optionals, from here on: g++ 12 at -O2 and above
    // warns of a maybe-uninitialized optional in the search below.
    double height = -1;  // none
    if (proposal.height && std::isfinite(*proposal.height)) height = std::max(0.0, *proposal.height);
    if (lineLimit && *lineLimit < 1) lineLimit = 1;
    double minScale = std::isfinite(minimumScaleFactor) ? std::clamp(minimumScaleFactor, 0.01, 1.0) : 1.0;
    // The height matters only to the scaling search.
    if (!(lineLimit && minScale < 1)) height = -1;
    const int limit = lineLimit.value_or(0);

    std::string key(text);
    appendFont(key, font);
    appendBytes(key, limit);
    appendBytes(key, minScale);
    appendBytes(key, wrap);
    appendBytes(key, height);
    if (const FittedText* hit = impl_->fitCache.find(key)) return *hit;

    auto fits = [this, text, wrap, limit, height](const ResolvedFont& f) {
        Impl::ShapedPtr s = impl_->shape(text, f, wrap);
        if (s->lines > limit) return false;
        if (height >= 0 && s->lines * impl_->metrics(f).lineHeight() > height + 1e-9) return false;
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
