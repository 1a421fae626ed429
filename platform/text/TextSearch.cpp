#include "platform/text/TextSearch.h"

#include <unicode/locid.h>

#include <string>

#include "platform/text/CurrentLocale.h"
#include "platform/text/TextCompare.h"
#include "platform/text/Unicode.h"

namespace horavo::text {

namespace {

bool turkicLocale(const std::string& identifier) {
    const icu::Locale locale(identifier.c_str());
    const std::string_view language = locale.getLanguage();
    return language == "tr" || language == "az";
}

}  // namespace

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view search) {
    const bool turkic = turkicLocale(currentLocale());
    const std::string needle = caseFolded(composed(search), turkic);
    if (needle.empty()) return true;
    // Both are well-formed UTF-8, so a byte match starts and ends on code points.
    return caseFolded(composed(text), turkic).find(needle) != std::string::npos;
}

}  // namespace horavo::text
