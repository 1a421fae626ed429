/*
 * Pins down the wording the chat shows for tool calls: dates in a given time zone, argument
 * summaries, one-line descriptions, labels and the fixed outputs for refused calls. Most tests are
 * tables of input and exact text, with arguments written as JSON and parsed by the shared helper.
 * Dates are checked in a zone east and a zone west of UTC, which separates texts read as UTC from
 * texts read as local time. Description tests build on the date and argument rules that the
 * earlier tests establish on their own.
 */
#include "kit/chat/ChatTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/kit/chat/ChatTesting.h"

namespace horavo {
namespace {

using chat_testing::json;

// An unknown identifier is reported as a test failure, and UTC stands in so that the caller still
// has a usable zone.
TimeZone zone(const char* identifier) {
    auto z = TimeZone::named(identifier);
    EXPECT_TRUE(z.has_value()) << identifier;
    return z.value_or(TimeZone::utc());
}

// Built on the first call, which happens inside a running test, so a failed lookup is reported
// against that test.
const TimeZone& prague() {
    static const TimeZone z = zone("Europe/Prague");
    return z;
}

// West of UTC, so midnight UTC falls on the previous day: "2025-02-03" shows as Sunday, Feb 2,
// 7:00 PM.
const TimeZone& newYork() {
    static const TimeZone z = zone("America/New_York");
    return z;
}

// The parsed value is kept in a named variable because objectValue() gives a pointer, which is
// read again for the copy. Text that is no JSON object yields an empty object.
JSONValue::Object object(std::string_view text) {
    const JSONValue v = json(text);
    return v.objectValue() ? *v.objectValue() : JSONValue::Object{};
}

// A text is first read as an instant, with UTC assumed when it names no zone. Only if that fails
// is it read as local time in the given zone, and a text neither reading accepts comes back
// unchanged, trailing blank included.
TEST(ChatTools, FormatDateInTwoZones) {
    struct Case {
        const char* text;
        const char* prague;
        const char* newYork;
    };
    // 09:00 without a zone is 10:00 in Prague (UTC+1) and 4:00 in New York (UTC-5). "2025-02-03
    // 9:05", with a one-digit hour, is accepted only as local time and so shows 9:05 in both.
    // 12:00+02:00 is 10:00 UTC, which in July is 12:00 and 6:00.
    const Case cases[] = {
        {"2025-02-03T09:00", "Mon, Feb 3, 10:00 AM", "Mon, Feb 3, 4:00 AM"},  // no zone: UTC
        {"2025-02-03T14:30:00Z", "Mon, Feb 3, 3:30 PM", "Mon, Feb 3, 9:30 AM"},
        {"2025-02-03", "Mon, Feb 3, 1:00 AM", "Sun, Feb 2, 7:00 PM"},
        {"2025-02-03 9:05", "Mon, Feb 3, 9:05 AM", "Mon, Feb 3, 9:05 AM"},  // only local reading accepts it
        {"2025-07-01T12:00:00+02:00", "Tue, Jul 1, 12:00 PM", "Tue, Jul 1, 6:00 AM"},
        {"tomorrow", "tomorrow", "tomorrow"},
        {"", "", ""},
        {"2025-02-03 9:05 ", "2025-02-03 9:05 ", "2025-02-03 9:05 "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChatTools::formatDate(c.text, prague()), c.prague) << c.text;
        EXPECT_EQ(ChatTools::formatDate(c.text, newYork()), c.newYork) << c.text;
    }
}

// Accepted are a date with T and minutes or seconds, a date with a blank and minutes, and a bare
// date. Anything left over, such as a final Z, a lone T or seconds after the blank form, rejects
// the whole text.
TEST(ChatTools, ParseLocalTriesFourPatternsOnTheWholeText) {
    struct Case {
        const char* text;
        std::optional<int64_t> pragueMs;
    };
    // The bare date is local midnight, 1738537200000. The 9:05 rows lie 32700000 ms later, which
    // is 9 hours and 5 minutes.
    const Case cases[] = {
        {"2025-02-03T09:05:30", 1738569930000},
        {"2025-02-03T09:05", 1738569900000},
        {"2025-02-03 09:05", 1738569900000},
        {"2025-02-03 9:05", 1738569900000},
        {"2025-02-03", 1738537200000},
        {"2025-07-01T12:00", 1751364000000},  // summer time
        {"2025-02-03T09:05Z", std::nullopt},
        {"2025-02-03 09:05:30", std::nullopt},
        {"2025-02-03T", std::nullopt},
        {"tomorrow", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto date = ChatTools::parseLocal(c.text, prague());
        // Turns the result into optional milliseconds, so a rejected text compares as nullopt and
        // is never dereferenced.
        EXPECT_EQ(date ? std::optional<int64_t>(date->ms()) : std::nullopt, c.pragueMs) << c.text;
    }
    // The same wall clock time comes 21600000 ms, or six hours, later in New York than in Prague.
    EXPECT_EQ(ChatTools::parseLocal("2025-02-03 9:05", newYork())->ms(), 1738591500000);
}

// Known argument names come first in a fixed order, from name to orderBy, whatever the order in
// the input. The rest follow sorted by character code, so Z precedes z and é comes last. Names
// ending in "Id" are left out, matched by case, so "id" is kept.
TEST(ChatTools, ArgPairs) {
    struct Case {
        const char* args;
        const char* line;
    };
    // A numeric duration and a textual createdAt are formatted and shown without their name; with
    // another type they print as ordinary pairs. 5400000 ms is 90 minutes, hence "1h 30m", and
    // 59999.9 ms is cut to "0m". Nested arrays flatten into one comma list, and whole numbers lose
    // their fraction.
    const Case cases[] = {
        {R"({"to":"2025-02-03T17:00","zeta":1,"name":"Report","taskId":"t1","Alpha":true})",
         "name: Report, to: 2025-02-03T17:00, Alpha: true, zeta: 1"},
        {R"({"duration":5400000})", "1h 30m"},
        {R"({"duration":"90"})", "duration: 90"},
        {R"({"duration":59999.9,"limit":3})", "limit: 3, 0m"},
        {R"({"createdAt":"2025-02-03T14:30:00Z","createdAtX":"2025-02-03"})",
         "Mon, Feb 3, 3:30 PM, createdAtX: 2025-02-03"},
        {R"({"createdAt":5,"a":3.0,"b":[1,"a",[2.5,null]],"c":{},"d":null,"e":false,"f":"x y"})",
         "a: 3, b: 1,a,2.5,null, c: [object Object], createdAt: 5, d: null, e: false, f: x y"},
        {R"({})", ""},
        {R"({"taskId":"t","groupId":"g","Id":1,"id":"kept"})", "id: kept"},
        {R"({"orderBy":"name","limit":5,"endDate":"e","startDate":"s","period":"week","newTo":"b","newFrom":"a",)"
         R"("to":"t","from":"f","query":"q","taskName":"T","name":"N","99":0,"0":0})",
         "name: N, taskName: T, query: q, from: f, to: t, newFrom: a, newTo: b, period: week, startDate: s, "
         "endDate: e, limit: 5, orderBy: name, 0: 0, 99: 0"},
        {R"({"é":1,"z":2,"Z":3})", "Z: 3, z: 2, é: 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(ChatTools::argPairs(object(c.args), prague()), c.line) << c.args;
}

// Absent arguments, JSON null, an array and a string all give an empty line, not an error.
TEST(ChatTools, ArgsSummaryReadsOnlyObjects) {
    EXPECT_EQ(ChatTools::argsSummary(json(R"({"limit":5})"), prague()), "limit: 5");
    for (const std::optional<JSONValue>& args :
         {std::optional<JSONValue>(), std::optional<JSONValue>(JSONValue()), std::optional<JSONValue>(json("[1]")),
          std::optional<JSONValue>(json("\"x\""))})
        EXPECT_EQ(ChatTools::argsSummary(args, prague()), "");
}

// Arguments of the wrong type count as missing in most descriptions: a numeric "to" reads "now".
// An unreadable date text is shown as it stands. The name in createTask is the exception, since
// any value is turned into text and a missing one prints "undefined".
TEST(ChatTools, Descriptions) {
    struct Case {
        const char* tool;
        // nullopt means the call has no arguments at all, which is distinct from arguments that
        // parse to something other than an object.
        std::optional<const char*> args;
        const char* text;
    };
    // For updateEvent, a new date or duration takes precedence, and newFrom and newTo are
    // mentioned only when neither is usable. An empty or non-text groupId means removal from the
    // group. Tool names match by case, so "CreateEvent" falls through to the plain argument
    // summary.
    const Case cases[] = {
        {"createEvent", std::nullopt, "Log time entry to task from now to now"},
        {"createEvent", R"({"taskName":"Write","from":"2025-02-03T09:00","to":"2025-02-03T10:30"})",
         "Log time entry to \"Write\" from Mon, Feb 3, 10:00 AM to Mon, Feb 3, 11:30 AM"},
        {"createEvent", R"({"taskName":5,"from":"soon","to":7})", "Log time entry to task from soon to now"},
        {"createEvent", "[1]", "Log time entry to task from now to now"},
        {"createTask", R"({"name":"Report"})", "Create task \"Report\""},
        {"createTask", R"({"name":3.0})", "Create task \"3\""},
        {"createTask", R"({"name":null})", "Create task \"null\""},
        {"createTask", std::nullopt, "Create task \"undefined\""},
        {"deleteEvent", R"({"eventId":"e1"})", "Delete time entry"},
        {"deleteEvent", std::nullopt, "Delete time entry"},
        {"updateEvent", R"({"newDate":"2025-02-03","newFrom":"2025-02-03T09:00","newTo":"2025-02-03T10:00"})",
         "move to Mon, Feb 3, 1:00 AM"},
        {"updateEvent", R"({"newDate":"2025-02-04","newDuration":5400000,"newFrom":"2025-02-03T09:00"})",
         "move to Tue, Feb 4, 1:00 AM and change duration to 1h 30m"},
        {"updateEvent", R"({"newDuration":1800000})", "change duration to 30m"},
        {"updateEvent", R"({"newFrom":"2025-02-03T09:00","newTo":"2025-02-03T10:00"})",
         "start Mon, Feb 3, 10:00 AM and end Mon, Feb 3, 11:00 AM"},
        {"updateEvent", R"({"newTo":"later"})", "end later"},
        {"updateEvent", R"({"newDate":5,"newDuration":"1h","newFrom":null})", "Update time entry"},
        {"updateEvent", R"({"eventId":"e1"})", "Update time entry"},
        {"updateEvent", std::nullopt, "Update time entry"},
        {"setTaskGroupMembership", R"({"taskId":"t1","groupId":""})", "Remove task from its group"},
        {"setTaskGroupMembership", R"({"taskId":"t1","groupId":5})", "Remove task from its group"},
        {"setTaskGroupMembership", R"({"taskId":"t1","groupId":null})", "Remove task from its group"},
        {"setTaskGroupMembership", std::nullopt, "Remove task from its group"},
        {"setTaskGroupMembership", R"({"taskId":"t1","groupId":"g1"})", "Assign task to group"},
        {"listTasks", R"({"limit":5})", "limit: 5"},
        {"listTasks", std::nullopt, ""},
        {"listTasks", "5", ""},
        {"CreateEvent", R"({"name":"x"})", "name: x"},
        {"findTask", R"({"query":"mail","createdAt":"2025-02-03T14:30:00Z"})", "query: mail, Mon, Feb 3, 3:30 PM"},
    };
    for (const Case& c : cases) {
        const std::optional<JSONValue> args = c.args ? std::optional<JSONValue>(json(*c.args)) : std::nullopt;
        EXPECT_EQ(ChatTools::description(c.tool, args, prague()), c.text) << c.tool << " " << c.args.value_or("-");
    }
}

// Numbers that JSON cannot carry, built in code: they saturate, never trap.
TEST(ChatTools, DurationsSaturate) {
    struct Case {
        double ms;
        const char* text;
    };
    // The cap is the largest 64-bit integer, 9223372036854775807 ms. That is 153722867280912 full
    // minutes, or 2562047788015 hours and 12 minutes. The third row is one above that integer, and
    // NaN counts as zero.
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "0m"},
        {std::numeric_limits<double>::infinity(), "2562047788015h 12m"},
        {9223372036854775808.0, "2562047788015h 12m"},
        {1e300, "2562047788015h 12m"},
        {-std::numeric_limits<double>::infinity(), "-12m"},
        {-1e300, "-12m"},
    };
    for (const Case& c : cases) {
        // Built from the double directly, because JSON text has no spelling for NaN or infinity.
        const JSONValue args(JSONValue::Object{{"newDuration", c.ms}});
        EXPECT_EQ(ChatTools::description("updateEvent", args, prague()), std::string("change duration to ") + c.text)
            << c.ms;
        // The argument list has to format the same number exactly as the description does.
        EXPECT_EQ(ChatTools::argPairs(JSONValue::Object{{"duration", c.ms}}, prague()), c.text) << c.ms;
    }
}

TEST(ChatTools, LabelsAndConstants) {
    EXPECT_EQ(ChatTools::label("listTasks"), "Get all your tasks");
    EXPECT_EQ(ChatTools::label("setTaskGroupMembership"), "Add task to a group or remove from group");
    // A tool without a label is shown under its own name, and an empty name stays empty.
    EXPECT_EQ(ChatTools::label("fooBar"), "fooBar");
    EXPECT_EQ(ChatTools::label(""), "");

    // The whole map is compared, so adding, removing or rewording a label means changing this list
    // too.
    const std::map<std::string, std::string, std::less<>> labels = {
        {"listTasks", "Get all your tasks"},    {"findTask", "Search for a task"},
        {"listEvents", "List time entries"},    {"listTaskGroups", "List task groups"},
        {"createTask", "Create a new task"},    {"createEvent", "Log time to a task"},
        {"getStats", "Get time statistics"},    {"deleteEvent", "Delete a time entry"},
        {"updateEvent", "Update a time entry"}, {"setTaskGroupMembership", "Add task to a group or remove from group"},
    };
    EXPECT_EQ(ChatTools::labels(), labels);
    // Five of the ten labelled tools, compared as a complete set. The ones that only list, find or
    // count must stay out of it.
    EXPECT_EQ(ChatTools::writeTools(), (std::set<std::string, std::less<>>{"createTask", "createEvent", "deleteEvent",
                                                                           "updateEvent", "setTaskGroupMembership"}));
    EXPECT_EQ(ChatTools::examples(),
              (std::vector<std::string>{"What tasks do I have?", "How much did I work this week?",
                                        "Log 2 hours to my project yesterday"}));
    EXPECT_EQ(ChatTools::rejectedOutput(), json(R"({"rejected":true,"message":"User rejected this action"})"));
    // Both outputs carry rejected: true and differ only in the message. The two raw literals are
    // joined by the compiler, so the blank that ends the first one is part of the expected text.
    EXPECT_EQ(ChatTools::supersededOutput(),
              json(R"({"rejected":true,"message":"User sent a new message instead of approving - they may want to )"
                   R"(change or correct the request"})"));
    EXPECT_EQ(&ChatTools::labels(), &ChatTools::labels());  // made once
}

}  // namespace
}  // namespace horavo
