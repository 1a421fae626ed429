#include "tools/widget-render/CommandLine.h"

#include <cmath>
#include <cstdlib>

#include "kit/model/ISODate.h"
#include "platform/calendar/TimeZone.h"
#include "platform/runtime/Clock.h"
#include "tools/widget-render/SampleStates.h"

namespace horavo::render {

std::optional<double> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string sampleStateList(bool withTeamStates) {
    std::string names;
    for (const auto& name : sampleStateNames()) names += (names.empty() ? "" : ", ") + name;
    if (withTeamStates) {
        for (const auto& name : teamSampleStateNames()) names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

std::optional<Date> zoneAndNow(const std::optional<std::string>& zone, const std::optional<std::string>& nowText,
                               std::string& error) {
    if (zone) {
        if (!TimeZone::named(*zone)) {
            error = "unknown time zone \"" + *zone + "\"";
            return std::nullopt;
        }
        ::setenv("TZ", zone->c_str(), 1);
    }
    if (!nowText) return Date::fromMs(systemNowMs());
    const std::optional<Date> parsed = ISODate::parse(*nowText);
    if (!parsed) error = "--now takes an ISO 8601 instant such as 2026-12-16T14:00:00+01:00";
    return parsed;
}

}  // namespace horavo::render
