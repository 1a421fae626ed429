#pragma once
// Text comparison of the system: two texts are equal when their canonically
// composed forms (NFC) are equal, and order by the Unicode scalar values of
// those forms. Ill-formed UTF-8 reads as U+FFFD. The localized comparison is
// the one exception, used only where a caller asks for it.

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace horavo::text {

// The canonically composed form (NFC) of the text.
std::string composed(std::string_view text);

bool textEqual(std::string_view a, std::string_view b);
// Scalar-value order of the composed forms (for UTF-8 the same as byte order).
std::strong_ordering textCompare(std::string_view a, std::string_view b);
inline bool textLess(std::string_view a, std::string_view b) { return textCompare(a, b) < 0; }
// Equal texts hash alike.
std::size_t textHash(std::string_view text);

// Function objects for standard containers and algorithms.
struct TextLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return textLess(a, b); }
};
struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return textEqual(a, b); }
};
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return textHash(text); }
};

// The order of the current locale's collator (currentLocale()); texts the
// collator cannot tell apart are equivalent. Falls back to textCompare when
// no collator can be made, and for texts beyond 1 GiB (ICU's lengths are 32-bit).
std::weak_ordering localizedCompare(std::string_view a, std::string_view b);
inline bool localizedLess(std::string_view a, std::string_view b) {
    return localizedCompare(a, b) < 0;
}
struct LocalizedLess {
    bool operator()(std::string_view a, std::string_view b) const { return localizedLess(a, b); }
};

// Like localizedCompare with the collator at secondary strength: case is
// ignored ("alice" and "Alice" are equivalent), accents still count. The same
// fallback to textCompare.
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

}  // namespace horavo::text
