/*
 * Looks up date formatters by a text key under one lock, building each on its first request.
 */
#include "kit/model/FormatterCache.h"

namespace horavo {

FormatterCache& FormatterCache::shared() {
    // Deliberately leaked: threads may still format while the process exits.
    static FormatterCache* const instance = new FormatterCache();
    return *instance;
}

const DateFormatter& FormatterCache::formatter(std::string_view pattern, const Calendar& calendar) {
    std::string key;
    key.reserve(pattern.size() + 1 + calendar.timeZone().identifier().size());
    key.append(pattern).append("|").append(calendar.timeZone().identifier());

    // Held through construction too, so threads racing for a new key build one formatter between
    // them.
    std::lock_guard guard(lock);
    auto& slot = cache[key];
    if (!slot) slot = std::make_unique<DateFormatter>(pattern, calendar, "en_US_POSIX");
    return *slot;
}

}  // namespace horavo
