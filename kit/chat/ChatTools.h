#pragma once
// The catalogue of the assistant's tools behind the chat screen: their
// labels, which of them change data, example prompts, the outputs that answer
// a call the user did not approve, and the texts that describe a pending call
// with its dates shown in a given zone. The constants are built on first use
// and never change; every function may run on any thread.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/JSONValue.h"
#include "platform/calendar/Date.h"
#include "platform/calendar/TimeZone.h"

namespace horavo::ChatTools {

// Tool name to its label.
const std::map<std::string, std::string, std::less<>>& labels();
// The tools that change data; the user confirms these before they run.
const std::set<std::string, std::less<>>& writeTools();
// Prompts offered in an empty chat, in display order.
const std::vector<std::string>& examples();
// The output of a call the user rejected.
const JSONValue& rejectedOutput();
// The output of a call the user passed over by sending a new message.
const JSONValue& supersededOutput();

// The tool's label, or the name itself for a tool the catalogue does not know.
std::string label(std::string_view toolName);

// "Mon, Feb 3, 2:30 PM" in the zone. ISO text is read first (without a zone
// designator it is UTC); only when that fails is the text read as local time
// by parseLocal. Text that is no date comes back unchanged.
std::string formatDate(std::string_view text, const TimeZone& zone);

// Local time in the zone: "yyyy-MM-dd'T'HH:mm:ss", "yyyy-MM-dd'T'HH:mm",
// "yyyy-MM-dd HH:mm" or "yyyy-MM-dd", tried in turn; the whole text must match.
std::optional<Date> parseLocal(std::string_view text, const TimeZone& zone);

// One line of "key: value" pieces joined by ", ": the well-known keys first
// in a fixed order, then the rest in code-point order; keys containing "Id"
// are left out, a numeric "duration" is shown as hours and minutes and a
// text "createdAt" as a date, both without their key.
std::string argPairs(const JSONValue::Object& args, const TimeZone& zone);

// argPairs of an object; "" for absent arguments or any other kind of value.
std::string argsSummary(const std::optional<JSONValue>& args, const TimeZone& zone);

// The sentence that describes a pending call of the tool.
std::string description(std::string_view toolName, const std::optional<JSONValue>& args, const TimeZone& zone);

}  // namespace horavo::ChatTools
