// The timer endpoints against the scripted server: method, target, body (as
// parsed JSON) and ISO instants of each request, the decoded reply, and the
// entry-creation reply rule.

#include <gtest/gtest.h>

#include <functional>

#include "kit/model/JSONValue.h"
#include "kit/sync/APIClient.h"
#include "tests/kit/sync/EndpointsFixture.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using test::Reply;
using A = asio::awaitable<void>;

// 2023-11-14T22:13:20.123Z and a whole second an hour later.
constexpr int64_t T1 = 1700000000123;
constexpr int64_t T2 = 1700003600000;
const char* const T1_TEXT = "2023-11-14T22:13:20.123Z";
// The expected text keeps its three zero decimals. Bodies are compared as JSON strings, so a
// request carrying "2023-11-14T23:13:20Z" for the same instant would not match.
const char* const T2_TEXT = "2023-11-14T23:13:20.000Z";

const char* const TIMER_JSON = R"({"running":true,"taskId":"t1","startTime":"2023-11-14T22:13:20.123Z"})";
// The decoded form of TIMER_JSON. Change the two together, since the rows that read a timer
// compare their result with this value.
const ServerTimerState TIMER{true, "t1", T1};

struct Row {
    const char* name;
    // A coroutine lambda reads its captures through the lambda object, not from its own frame, so
    // the row holding this function must outlive the awaitable it returns.
    std::function<A(APIClient&)> call;  // checks the result where there is one
    const char* method;
    const char* path;
    // Compared in its encoded form, without the leading question mark.
    const char* query;                 // "" for none
    // Absent and "{}" are different expectations: absent wants an empty body and no Content-Type,
    // while "{}" wants a JSON object to be sent even though it has no members.
    std::optional<std::string> body;   // none: no body at all
    Reply reply;
};

// Fills the marks @T1 and @T2 with the ISO texts, so that a body template stays readable:
// {"at":"@T1"} becomes {"at":"2023-11-14T22:13:20.123Z"}.
std::string withTimes(std::string text) {
    for (auto [mark, value] : {std::pair{"@T1", T1_TEXT}, std::pair{"@T2", T2_TEXT}}) {
        // The search starts again from the front after each replacement. That ends because neither
        // ISO text contains a mark, and the 3 is the length of a mark.
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, 3, value);
    }
    return text;
}

// Builds the table anew on each call. The stop rows deliberately get a timer, an empty 204 and
// HTML as replies, because that call must succeed whatever a successful reply contains.
std::vector<Row> rows() {
    const auto expectTimer = [](ServerTimerState got) { EXPECT_EQ(got, TIMER); };
    return {
        {"timerSwitch", [=](APIClient& c) -> A { auto got = co_await c.timerSwitch("t1", T1); expectTimer(got); },
         "POST", "/api/timer/switch", "", withTimes(R"({"taskId":"t1","at":"@T1"})"), Reply::json(TIMER_JSON)},
        {"timerStop", [](APIClient& c) -> A { co_await c.timerStop("t1", T2, T1); },
         "POST", "/api/timer/stop", "", withTimes(R"({"taskId":"t1","endTime":"@T2","startTime":"@T1"})"),
         Reply::json(TIMER_JSON)},
        {"timerStop, an end only", [](APIClient& c) -> A { co_await c.timerStop(std::nullopt, T2, std::nullopt); },
         "POST", "/api/timer/stop", "", withTimes(R"({"endTime":"@T2"})"), Reply::empty(204)},
        {"timerStop, nothing", [](APIClient& c) -> A { co_await c.timerStop(std::nullopt, std::nullopt, std::nullopt); },
         "POST", "/api/timer/stop", "", "{}", Reply::html("<p>stopped</p>")},
        {"timerAdjust", [=](APIClient& c) -> A { auto got = co_await c.timerAdjust("t1", T1); expectTimer(got); },
         "PATCH", "/api/timer", "", withTimes(R"({"taskId":"t1","newStart":"@T1"})"), Reply::json(TIMER_JSON)},
        {"timer", [=](APIClient& c) -> A { auto got = co_await c.timer(); expectTimer(got); },
         "GET", "/api/timer", "", std::nullopt, Reply::json(TIMER_JSON)},
        {"timer, stopped", [](APIClient& c) -> A { auto got = co_await c.timer(); EXPECT_EQ(got, ServerTimerState{}); },
         "GET", "/api/timer", "", std::nullopt, Reply::json("{}")},
        {"createEvent", [](APIClient& c) -> A {
             // With the last argument false the body must have no "source" member at all; the next
             // row passes true and expects "source":"manual".
             bool created = co_await c.createEvent("t1", Date::fromMs(T1), Date::fromMs(T2), "Time entry", false);
             EXPECT_TRUE(created); },
         "POST", "/api/events", "", withTimes(R"({"taskId":"t1","from":"@T1","to":"@T2","name":"Time entry"})"),
         Reply::json(R"({"id":"e1"})", 201)},
        {"createEvent, manual", [](APIClient& c) -> A {
             bool created = co_await c.createEvent("t1", Date::fromMs(T1), Date::fromMs(T2), "Fix", true);
             EXPECT_TRUE(created); },
         "POST", "/api/events", "",
         withTimes(R"({"taskId":"t1","from":"@T1","to":"@T2","name":"Fix","source":"manual"})"), Reply::empty(204)},
        {"events", [](APIClient& c) -> A {
             // The id holds a space and an ampersand, which must arrive as t%201%262. Left
             // unencoded, the ampersand would end the taskId value and begin another parameter.
             auto got = co_await c.events("t 1&2");
             // The reply gives "from" as ISO text and "to" as a number of milliseconds, so this
             // also proves that both spellings of an instant decode.
             EXPECT_EQ(got, (std::vector{TimeEvent{"e1", Date::fromMs(T1), Date::fromMs(T2), "Time entry", "t 1&2"}})); },
         "GET", "/api/events", "taskId=t%201%262", std::nullopt,
         Reply::json(withTimes(R"([{"id":"e1","from":"@T1","to":1700003600000,"name":"Time entry","taskId":"t 1&2"}])"))},
        {"events, every task", [](APIClient& c) -> A { auto got = co_await c.events(std::nullopt); EXPECT_TRUE(got.empty()); },
         "GET", "/api/events", "", std::nullopt, Reply::json("[]")},
        {"legacyTimerStart", [=](APIClient& c) -> A { auto got = co_await c.legacyTimerStart("t1", T1); expectTimer(got); },
         "POST", "/api/timer", "", withTimes(R"({"taskId":"t1","startTime":"@T1"})"), Reply::json(TIMER_JSON, 201)},
        {"legacyTimerDelete", [](APIClient& c) -> A { co_await c.legacyTimerDelete("t1"); },
         "DELETE", "/api/timer", "taskId=t1", std::nullopt, Reply::json(R"({"ok":true})")},
        {"legacyTimerDelete, no task", [](APIClient& c) -> A { co_await c.legacyTimerDelete(std::nullopt); },
         "DELETE", "/api/timer", "", std::nullopt, Reply::empty(204)},
    };
}

class TimerEndpoints : public test::EndpointTest {};

TEST_F(TimerEndpoints, EachSendsItsRequestAndReadsItsReply) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // Several rows share a method and path, such as the two for GET /api/timer, so the reply
        // has to be set right before the row's own call.
        server.on(row.method, row.path, row.reply);
        run(row.call(client));
        const test::RecordedRequest seen = server.requests().back();
        EXPECT_EQ(seen.method, row.method);
        EXPECT_EQ(seen.path(), row.path);
        EXPECT_EQ(seen.query(), row.query);
        // Checks the raw target as well: a bare "?" with nothing after it, as in "/api/timer?",
        // fails for a row without a query.
        EXPECT_EQ(seen.target.find('?') != std::string::npos, *row.query != '\0');
        EXPECT_EQ(seen.header("Authorization"), "Bearer tok-1");
        if (row.body) {
            EXPECT_EQ(seen.header("Content-Type"), "application/json");
            const auto expected = JSONValue::parse(*row.body);
            // Must come before the comparison: if the expected text were malformed, two failed
            // parses could compare equal and the row would pass without checking anything.
            ASSERT_TRUE(expected);
            EXPECT_TRUE(JSONValue::parse(seen.body) == expected) << seen.body;
        } else {
            EXPECT_EQ(seen.body, "");
            EXPECT_FALSE(seen.header("Content-Type"));
        }
    }
    // One request per row, so no call sent a second one, for example to try again.
    EXPECT_EQ(server.requestCount(), rows().size());
}

TEST_F(TimerEndpoints, FailuresAreTheRequestCoresAndTheEngineDecidesOnRoutes) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // A route the server lacks: a client error with status 404.
        server.on(row.method, row.path, Reply::html("<pre>Cannot find it</pre>", 404));
        // The call throws at its co_await, so the result checks inside the row's lambda are not
        // reached here.
        const APIError missing = failure([&] { return row.call(client); });
        EXPECT_EQ(missing.kind, APIError::Kind::client);
        EXPECT_EQ(missing.status, 404);
    }
    // A timer reply that does not decode; the stop and the entry creation do not read theirs.
    server.on("POST", "/api/timer/switch", Reply::html("<p>ok</p>"));
    // The switch returns the server's timer, so a successful reply that is not JSON has to surface
    // as an error instead of a default, stopped timer.
    EXPECT_EQ(failure([&]() -> A { co_await client.timerSwitch("t1", T1); }).kind, APIError::Kind::decoding);
    server.on("POST", "/api/timer/stop", Reply::html("<p>ok</p>"));
    run(client.timerStop("t1", T2, std::nullopt));
}

TEST_F(TimerEndpoints, AnEntryIsReportedUncreatedOnlyWhenTheServerSkippedIt) {
    // Only the JSON boolean true under "skipped" means that no entry was made. The text "true",
    // the number 1, values that are not objects, an empty body and cut-off JSON all count as
    // created.
    const std::pair<const char*, bool> cases[] = {
        {R"({"skipped":true})", false}, {R"({"skipped":false})", true}, {R"({"skipped":"true"})", true},
        {R"({"skipped":1})", true},     {R"({"id":"e1"})", true},       {"{}", true},
        {"[true]", true},               {"5", true},                    {"null", true},
        {"", true},                     {"<html>", true},               {R"({"skipped":true)", true},
    };
    for (const auto& [body, created] : cases) {
        EXPECT_EQ(APIClient::eventCreated(body), created) << body;
    }
    // The same rule through a whole request: further members such as "reason" do not change the
    // verdict.
    server.on("POST", "/api/events", Reply::json(R"({"skipped":true,"reason":"overlap"})"));
    EXPECT_FALSE(run(client.createEvent("t1", Date::fromMs(T1), Date::fromMs(T2), "Time entry", false)));
}

}  // namespace
}  // namespace horavo
