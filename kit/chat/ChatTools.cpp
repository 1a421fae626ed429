/*
 * Turns a tool call's name and its JSON arguments into text for the user, and holds the fixed
 * tables and canned outputs that go with the tools. description chooses by tool name: some tools
 * get a sentence of their own, the rest fall through argsSummary to argPairs, which lists the
 * arguments. Dates on every path go through formatDate, which tries ISO text, then parseLocal,
 * then gives the text back. Missing or wrongly typed arguments lead to substitute wording or are
 * left out, not to an error. The only shared state is constant function-local statics, so the
 * calls need no order.
 */
#include "kit/chat/ChatTools.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "kit/chat/JSONMembers.h"
#include "kit/model/Fmt.h"
#include "kit/model/ISODate.h"
#include "kit/model/Saturating.h"
#include "platform/calendar/Calendar.h"
#include "platform/calendar/DateFormatter.h"

namespace horavo::ChatTools {

namespace {

using chat_json::stringMember;

// The keys argPairs shows first, in this order.
constexpr std::array<std::string_view, 12> KEY_ORDER = {
    "name", "taskName", "query", "from", "to", "newFrom", "newTo", "period", "startDate", "endDate", "limit", "orderBy",
};

// Makes the key argPairs sorts by: a two-digit position for a listed key, "99" plus the key itself
// for the others. "from" becomes "03" and "color" becomes "99color", so listed keys lead and the
// others sort by name. This holds while KEY_ORDER has fewer than 99 entries.
std::string sortText(std::string_view key) {
    const auto found = std::find(KEY_ORDER.begin(), KEY_ORDER.end(), key);
    if (found == KEY_ORDER.end()) return "99" + std::string(key);
    // Two digits and the terminating null. The zero padding matters because the result is compared
    // as text: unpadded, "10" for "limit" would sort before "2" for "query".
    char index[3];
    std::snprintf(index, sizeof index, "%02d", static_cast<int>(found - KEY_ORDER.begin()));
    return index;
}

// Arguments are used only when they are an object.
const JSONValue::Object& objectOrEmpty(const std::optional<JSONValue>& args) {
    // Static, so the reference returned for absent or non-object arguments stays valid. Otherwise
    // the result points into `args` and must not outlive it.
    static const JSONValue::Object empty;
    const JSONValue::Object* object = args ? args->objectValue() : nullptr;
    return object ? *object : empty;
}

// A number of milliseconds as hours and minutes. Arguments come from the
// model, so a NaN, an infinity or a number beyond 64 bits saturates instead
// of being converted with undefined behaviour.
std::string durationText(double ms) { return Fmt::chatDuration(saturatingInt64(ms)); }

std::string createEvent(const JSONValue& args, const TimeZone& zone) {
    const std::string* taskName = stringMember(args, "taskName");
    const std::string* from = stringMember(args, "from");
    const std::string* to = stringMember(args, "to");
    return "Log time entry to " + (taskName ? "\"" + *taskName + "\"" : std::string("task")) + " from " +
           (from ? formatDate(*from, zone) : std::string("now")) + " to " +
           (to ? formatDate(*to, zone) : std::string("now"));
}

std::string updateEvent(const JSONValue& args, const TimeZone& zone) {
    std::vector<std::string> changes;
    if (const std::string* newDate = stringMember(args, "newDate"))
        changes.push_back("move to " + formatDate(*newDate, zone));
    // Milliseconds; a value that is not a number adds no change.
    if (const JSONValue* newDuration = args["newDuration"])
        if (auto ms = newDuration->doubleValue()) changes.push_back("change duration to " + durationText(*ms));
    // The new start and end are mentioned only when neither a new date nor a new duration was, so
    // a call with both newDate and newFrom reads just "move to ...".
    if (changes.empty()) {
        if (const std::string* newFrom = stringMember(args, "newFrom"))
            changes.push_back("start " + formatDate(*newFrom, zone));
        if (const std::string* newTo = stringMember(args, "newTo"))
            changes.push_back("end " + formatDate(*newTo, zone));
    }
    if (changes.empty()) return "Update time entry";
    std::string out;
    for (const std::string& change : changes) {
        // Puts the joiner between changes only, as in "start ... and end ...".
        if (!out.empty()) out += " and ";
        out += change;
    }
    return out;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& labels() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"listTasks", "Get all your tasks"},    {"findTask", "Search for a task"},
        {"listEvents", "List time entries"},    {"listTaskGroups", "List task groups"},
        {"createTask", "Create a new task"},    {"createEvent", "Log time to a task"},
        {"getStats", "Get time statistics"},    {"deleteEvent", "Delete a time entry"},
        {"updateEvent", "Update a time entry"}, {"setTaskGroupMembership", "Add task to a group or remove from group"},
    };
    return table;
}

// Each of these names has its own sentence in description. A tool added here without one would be
// described by its argument list, which can be empty.
const std::set<std::string, std::less<>>& writeTools() {
    static const std::set<std::string, std::less<>> names = {
        "createTask", "createEvent", "deleteEvent", "updateEvent", "setTaskGroupMembership",
    };
    return names;
}

const std::vector<std::string>& examples() {
    static const std::vector<std::string> prompts = {
        "What tasks do I have?",
        "How much did I work this week?",
        "Log 2 hours to my project yesterday",
    };
    return prompts;
}

const JSONValue& rejectedOutput() {
    static const JSONValue output(JSONValue::Object{{"rejected", true}, {"message", "User rejected this action"}});
    return output;
}

// Carries the same "rejected" flag as rejectedOutput; only the message tells the two cases apart.
const JSONValue& supersededOutput() {
    static const JSONValue output(JSONValue::Object{
        {"rejected", true},
        {"message", "User sent a new message instead of approving - they may want to change or correct the request"},
    });
    return output;
}

std::string label(std::string_view toolName) {
    const auto& table = labels();
    // The map's transparent comparator lets the view be looked up without building a string.
    const auto found = table.find(toolName);
    return found == table.end() ? std::string(toolName) : found->second;
}

std::optional<Date> parseLocal(std::string_view text, const TimeZone& zone) {
    // The first pattern that fits wins: "2025-02-03 14:30" fails both "T" patterns and is read by
    // the third.
    for (std::string_view pattern : {"yyyy-MM-dd'T'HH:mm:ss", "yyyy-MM-dd'T'HH:mm", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"}) {
        const DateFormatter formatter(pattern, Calendar(zone), "en_US_POSIX");
        if (auto date = formatter.parse(text)) return date;
    }
    return std::nullopt;
}

std::string formatDate(std::string_view text, const TimeZone& zone) {
    std::optional<Date> date = ISODate::parse(text);
    if (!date) date = parseLocal(text, zone);
    if (!date) return std::string(text);
    // A formatter of its own: these texts use "en_US", unlike the cached
    // "en_US_POSIX" ones.
    return DateFormatter("EEE, MMM d, h:mm a", Calendar(zone), "en_US").format(*date);
}

std::string argPairs(const JSONValue::Object& args, const TimeZone& zone) {
    // Pairs each sort key with a pointer to its member, so no JSON value is copied; the pointers
    // hold because `args` is not changed here.
    std::vector<std::pair<std::string, const JSONValue::Object::value_type*>> keys;
    keys.reserve(args.size());
    for (const auto& member : args) keys.emplace_back(sortText(member.first), &member);
    // Byte order of UTF-8 is code-point order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::string out;
    for (const auto& [sort, member] : keys) {
        const auto& [key, value] = *member;
        // Case-sensitive and matched anywhere in the key: "taskId" and "groupIds" are dropped,
        // "id" is kept. Skipping before the separator is added avoids a stray ", ".
        if (key.find("Id") != std::string::npos) continue;
        if (!out.empty()) out += ", ";
        const std::optional<double> number = value.doubleValue();
        const std::string* text = value.stringValue();
        // The special forms need both the key and the kind to match; a "duration" given as text
        // falls through to the plain "key: value" form.
        if (key == "duration" && number)
            out += durationText(*number);
        else if (key == "createdAt" && text)
            out += formatDate(*text, zone);
        else
            out += key + ": " + value.displayString();
    }
    return out;
}

std::string argsSummary(const std::optional<JSONValue>& args, const TimeZone& zone) {
    return argPairs(objectOrEmpty(args), zone);
}

std::string description(std::string_view toolName, const std::optional<JSONValue>& args, const TimeZone& zone) {
    // Members are read only from objects, so any other value stands as {}.
    static const JSONValue none;
    const JSONValue& object = args ? *args : none;

    if (toolName == "createEvent") return createEvent(object, zone);
    if (toolName == "createTask") {
        // Read whatever its kind, unlike the text-only members elsewhere, so a numeric name is
        // still shown; "undefined" appears only when the member is missing.
        const JSONValue* name = object["name"];
        return "Create task \"" + (name ? name->displayString() : std::string("undefined")) + "\"";
    }
    if (toolName == "deleteEvent") return "Delete time entry";
    if (toolName == "updateEvent") return updateEvent(object, zone);
    if (toolName == "setTaskGroupMembership") {
        const std::string* groupId = stringMember(object, "groupId");
        // A missing, non-text or empty group id all read as removal from the group.
        return groupId && !groupId->empty() ? "Assign task to group" : "Remove task from its group";
    }
    return argsSummary(args, zone);
}

}  // namespace horavo::ChatTools
