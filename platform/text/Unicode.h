#pragma once
// Unicode text helpers on ICU. Text is UTF-8 throughout; invalid input never
// crashes: ill-formed sequences read as U+FFFD wherever a function decodes.
// Nothing here depends on the process locale.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace horavo::text {

// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD (maximal
// subparts, as ICU replaces them); well-formed text comes back unchanged.
std::string repairedUtf8(std::string_view text);

// UTF-16 code units (surrogate pairs for characters beyond the BMP).
std::u16string toUtf16(std::string_view text);
std::string fromUtf16(std::u16string_view text);

// Removes characters of general category Zs and horizontal tabs from both
// ends; line breaks stay.
std::string trimBlanks(std::string_view text);

// Removes characters with the White_Space property (line breaks included)
// from both ends.
std::string trimWhitespace(std::string_view text);

// Whether the first code point has the White_Space property; used for splitting.
bool isWhitespace(char32_t codePoint);

// User-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);
// The first `count` characters (the whole text when it has fewer).
std::string graphemePrefix(std::string_view text, std::size_t count);
// The text split into its characters, in order.
std::vector<std::string> graphemeClusters(std::string_view text);

// Full case mapping in the root locale ("ß" upper-cases to "SS").
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);
// Full case folding ("ß" folds to "ss"); with `turkic` the dotted and
// dotless i fold as in Turkish and Azerbaijani.
std::string caseFolded(std::string_view text, bool turkic = false);

}  // namespace horavo::text
