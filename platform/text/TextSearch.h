#pragma once
// Searching text the way a user types a search: case ignored by the rules of
// the current locale (currentLocale()), canonically equivalent forms alike.

#include <string_view>

namespace horavo::text {

// Whether `text` contains `search`, compared by the full case foldings of
// their composed forms (NFC), with Turkic folding of the dotted and dotless i
// for the "tr" and "az" languages. Ill-formed UTF-8 reads as U+FFFD. Every
// text contains the empty search.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view search);

}  // namespace horavo::text
