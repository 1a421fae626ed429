#pragma once
// What the tools read from their command lines alike.

#include <optional>
#include <string>
#include <string_view>

#include "platform/calendar/Date.h"

namespace horavo::render {

// A finite number written in full; none for anything else.
std::optional<double> number(const std::string& text);

// What keeps `text` from being an ISO 8601 instant ("YYYY-MM-DD", then "T"
// or a blank, "hh:mm", ":ss", a fraction, and "Z" or an offset) whose every
// field is in range: none when it is one. A day, hour or month beyond its
// range is refused, never carried into the next.
std::optional<std::string> instantProblem(std::string_view text);

// The sample states' names, comma-separated; with `withTeamStates` the team
// widget's own states follow.
std::string sampleStateList(bool withTeamStates);

// --tz and --now: a known zone becomes TZ, through which the views read the
// calendar's current zone; the instant is --now's, or the present without
// one. None, with `error` set, for an unknown zone or a text that is no
// ISO 8601 instant.
std::optional<Date> zoneAndNow(const std::optional<std::string>& zone, const std::optional<std::string>& nowText,
                               std::string& error);

// The instant `text` as given for `option`, read strictly (instantProblem);
// none, with `error` naming the option, the text and what is wrong with it.
std::optional<Date> instant(std::string_view option, const std::string& text, std::string& error);

}  // namespace horavo::render
