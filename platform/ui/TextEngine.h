#pragma once
// Text measuring and drawing on Pango, with a private fontconfig
// configuration that holds only the pinned font files, so no system or user
// font setting changes a measurement. Font N is N points and N layout units
// (absolute sizes); metrics are unhinted with fractional glyph positions, and
// one Pango context serves measuring and painting at every scale.
// Safe to use from any thread (one lock around Pango).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Layout.h"

typedef struct _cairo cairo_t;

namespace horavo::ui {

struct TextSettings {
    // Inter-Light, -Regular, -Medium, -SemiBold and -Bold .otf.
    std::string interFolder = "/usr/share/fonts/opentype/inter/";
    // For characters Inter lacks.
    std::vector<std::string> fallbackFiles = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                              "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
    std::string family = "Inter";
    std::string roundedFamily = "Inter";
};

// The five pinned Inter files, by name.
const std::vector<std::string>& pinnedInterFiles();

struct FontMetrics {
    double ascent = 0;
    double descent = 0;
    double lineHeight() const { return ascent + descent; }
};

// A text fitted to a proposal.
struct FittedText {
    std::string text;  // displayed, "…" ending a cut text
    ResolvedFont font;
    double wrapWidth = -1;  // -1: no wrapping
    double width = 0;
    int lines = 1;
    bool truncated = false;
    FontMetrics metrics;
    double height() const { return lines * metrics.lineHeight(); }
};

class TextEngine {
public:
    // The engine of the default settings, made on first use.
    static TextEngine& shared();
    explicit TextEngine(const TextSettings& settings);
    ~TextEngine();
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    FontMetrics metrics(const ResolvedFont& font);
    // Natural width (no wrapping) of one text.
    double naturalWidth(std::string_view text, const ResolvedFont& font);
    // Applies the text rules of Layout.h; `text` must be valid UTF-8.
    FittedText fit(std::string_view text, const ResolvedFont& font, std::optional<int> lineLimit,
                   double minimumScaleFactor, ProposedSize proposal);
    // Draws a fitted text's lines with their top-left at (x, y) in the
    // current colour of `cr`: line i's baseline at y + ascent + i × line height.
    void draw(cairo_t* cr, const FittedText& text, double x, double y);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace horavo::ui
