#pragma once
// Colour palettes and the stable colour of a task, group or member derived
// from its id. Every colour is "#" followed by six lower-case hex digits.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace horavo::Accent {

inline constexpr std::array<std::string_view, 10> groupColorPresets{
    "#c62828", "#ef6c00", "#f9a825", "#558b2f", "#00796b", "#0277bd", "#ad1457", "#4527a0", "#4e342e", "#37474f",
};
// Display names of groupColorPresets, index for index.
inline constexpr std::array<std::string_view, 10> groupColorPresetNames{
    "Red", "Orange", "Amber", "Green", "Teal", "Blue", "Pink", "Indigo", "Brown", "Slate",
};
inline constexpr std::array<std::string_view, 10> racePalette{
    "#2563eb", "#ea580c", "#059669", "#7c3aed", "#db2777", "#0891b2", "#ca8a04", "#dc2626", "#4f46e5", "#65a30d",
};
inline constexpr std::array<std::string_view, 6> taskChartPalette{
    "#3b82f6", "#f97316", "#10b981", "#8b5cf6", "#ec4899", "#14b8a6",
};
// Ranks 1 to 3.
inline constexpr std::array<std::string_view, 3> rankColors{"#d97706", "#71717a", "#92400e"};

inline constexpr std::string_view otherHex = "#6b7280";
inline constexpr std::string_view autoPreviewHex = "#94a3b8";

// 31-multiplier hash over the id's UTF-16 code units with the product wrapped
// to signed 32 bits and the sum kept in 64; the absolute value. Ill-formed
// UTF-8 reads as U+FFFD.
int64_t hashGroupId(std::string_view id);
// The same walk modulo 2^32.
uint32_t raceHash(std::string_view id);

// groupColorPresets[hashGroupId(id) % 10].
std::string_view groupAccentHex(std::string_view id);
std::string_view taskAccentHex(std::string_view id);
// racePalette[raceHash(id) % 10].
std::string_view colorForId(std::string_view id);

// After blank trimming: "#" and six hex digits (ASCII or full-width, either case).
bool isValidHex(std::optional<std::string_view> text);
// The blank-trimmed colour as written when valid, else groupAccentHex(id).
std::string resolveGroupAccent(std::string_view id, std::optional<std::string_view> color);

// Up to two upper-cased initials of a name, or "?".
std::string initials(std::string_view name);

struct RGB {
    double r = 0;
    double g = 0;
    double b = 0;
    friend bool operator==(const RGB&, const RGB&) = default;
};
// Components in 0...1 of "#rrggbb" or "rrggbb"; black for anything else.
RGB rgb(std::string_view hex);

}  // namespace horavo::Accent
