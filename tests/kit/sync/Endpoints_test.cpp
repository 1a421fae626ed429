// Every task, entry, presence, race, group, account, statistics, billing and
// AI subscription endpoint against the scripted server: the request as it
// reaches the wire, the decoded result, and what an undecodable or failed
// reply gives.

#include <boost/asio/awaitable.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/ISODate.h"
#include "kit/model/JSONValue.h"
#include "kit/sync/APIClient.h"
#include "tests/kit/sync/EndpointsFixture.h"
#include "tests/support/HeldPort.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using test::Reply;

// ---------------------------------------------------------------------------
// Replies and the records they decode to.

const char* const TASK_JSON =
    R"({"id":"t1","name":"Write","hidden":true,"taskGroupId":"g1",)"
    R"("events":[{"id":"e1","from":"2024-01-02T03:04:05.000Z","to":1704165905000,"name":"Draft","taskId":"t1"}],)"
    R"("taskGroup":{"id":"g1","name":"Work","color":"#112233"}})";

// What TASK_JSON must decode to. The event gives its start as ISO text and its end as a number of
// milliseconds, and both become a Date: 2024-01-02T03:04:05.000Z is 1704164645000, and the end is
// 21 minutes later.
HoravoTask sampleTask() {
    HoravoTask t;
    t.id = "t1";
    t.name = "Write";
    t.hidden = true;
    t.taskGroupId = "g1";
    t.events = {TimeEvent{"e1", Date::fromMs(1704164645000), Date::fromMs(1704165905000), "Draft", "t1"}};
    t.taskGroup = TaskGroupRef{"g1", "Work", "#112233"};
    return t;
}

const char* const GROUP_JSON = R"({"id":"g1","name":"Work","color":null,"taskIds":["t1","t2"]})";

// The reply's null color becomes an absent optional, and the task ids keep their order.
TaskGroup sampleGroup() { return TaskGroup("g1", "Work", std::nullopt, {"t1", "t2"}); }

const char* const PRESENCE_JSON =
    R"({"tracking":[{"userId":"u1","name":"Ann","taskName":"Write","startTime":1000,"todayMs":5000}],)"
    R"("leaderboard":[{"userId":"u1","name":"Ann","todayMs":5000,"startTime":1000}],"range":"week"})";

// The two entry types take their numbers in opposite order: the tracking entry has the start
// (1000) before today's total (5000), the leaderboard entry has the total first. The leaderboard
// entry's last field has no key in the reply, so it is nullopt.
PresenceResponse samplePresence() {
    PresenceResponse p;
    p.tracking = {PresenceEntry{"u1", "Ann", "Write", 1000, 5000}};
    p.leaderboard = {LeaderboardEntry{"u1", "Ann", 5000, 1000, std::nullopt}};
    p.range = LeaderboardRange::week;
    return p;
}

const char* const RACE_JSON =
    R"({"from":"2024-03-01","to":"2024-03-07","rangeStart":10,"rangeEnd":20,)"
    R"("users":[{"id":"u1","name":"Ann"}],"events":[{"userId":"u1","from":11,"to":12}]})";

// The outer range stays as day text, while the bounds and the event times are plain numbers. The
// user's third field is missing from the reply and must decode as absent.
RaceResponse sampleRace() {
    return RaceResponse{"2024-03-01", "2024-03-07", 10, 20, {{"u1", "Ann", std::nullopt}}, {{"u1", 11, 12}}};
}

const char* const STATS_JSON =
    R"({"tasks":[{"taskId":"t1","taskName":"Write","totalTime":7,"todayTime":3}],"grandTotal":7,"todayTotal":3})";

const char* const PROFILE_JSON = R"({"id":"u1","email":"ann@example.com","displayName":"Ann B"})";

Profile sampleProfile() { return Profile{"u1", "ann@example.com", "Ann B"}; }

const char* const AUTH_JSON =
    R"({"token":"new-token","expiresAt":"2025-01-01T00:00:00.000Z","user":{"id":"u1","email":"ann@example.com"}})";

const char* const BILLING_TASK_JSON =
    R"({"id":"b1","taskId":"t1","hourlyRate":500,"currency":"CZK","roundingMins":0,"task":{"id":"t1","name":"Write"}})";

BillingTaskRow sampleBillingTask() {
    return BillingTaskRow{"b1", "t1", 500.0, "CZK", 0, BillingTaskRow::TaskInfo{"t1", "Write"}};
}

const char* const BILLING_SESSION_JSON =
    R"({"id":"e1","from":"2025-03-01T09:00:00.000Z","to":"2025-03-01T10:00:00.000Z","taskId":"t1",)"
    R"("taskName":"Write","hourlyRate":500,"currency":"CZK","durationMinutes":60,"earnings":500,"isPaid":false,)"
    R"("groupDay":"2025-03-01","groupWeek":"2025-W09","groupMonth":"2025-03"})";

// 09:00 UTC on 1 March 2025 is midnight, 1740787200000, plus 32400000 ms. The end is 3600000 ms
// later, which agrees with the 60 minutes. Fields not assigned here keep their defaults, so a
// change of a default in the struct can break the comparison with the decoded row.
BillingSessionRow sampleBillingSession() {
    BillingSessionRow r;
    r.id = "e1";
    r.from = Date::fromMs(1740819600000);
    r.to = Date::fromMs(1740823200000);
    r.taskId = "t1";
    r.taskName = "Write";
    r.hourlyRate = 500;
    r.currency = "CZK";
    r.durationMinutes = 60;
    r.earnings = 500;
    r.groupDay = "2025-03-01";
    r.groupWeek = "2025-W09";
    r.groupMonth = "2025-03";
    return r;
}

// The numbers belong together: 500 unpaid and 400 paid make the 900 of all time.
const char* const BILLING_SUMMARY_JSON =
    R"({"byCurrency":{"CZK":{"unpaidTotal":500,"thisWeekTotal":500,"thisMonthTotal":500,"allTimeTotal":900,)"
    R"("allTimePaidTotal":400}}})";

// Has no "note" key, so the decoded record must show the note as absent.
const char* const PAYMENT_JSON =
    R"({"id":"p1","paidAt":"2025-03-02T00:00:00.000Z","totalAmount":400,"totalMinutes":48,"currency":"CZK"})";

const char* const AI_PRESET_JSON = R"({"id":"chat","name":"Chat Pro","isBuiltIn":true,"sortOrder":1})";

const char* const AI_PERIOD_JSON =
    R"({"id":"ap1","name":"Chat Pro","price":20,"currency":"USD","startsAt":"2025-01-01T00:00:00.000Z",)"
    R"("billingKind":"recurring_monthly"})";

AIPeriod sampleAIPeriod() {
    AIPeriod p;
    p.id = "ap1";
    p.name = "Chat Pro";
    p.price = 20;
    p.currency = "USD";
    p.startsAt = Date::fromMs(1735689600000);
    p.billingKind = "recurring_monthly";
    return p;
}

// Leaves out "periods" on purpose of the aiAnalytics row, which expects that field to be nullopt
// rather than an empty list.
const char* const AI_ANALYTICS_JSON =
    R"({"viewCurrency":"EUR","fxMissingCurrencies":[],"summary":{"lifetimeSpendInView":20,)"
    R"("currentMonthOverlapSpendInView":0,"activeSubscriptions":1,"periodCount":1},"cumulativeByMonth":[],)"
    R"("spendByMonth":[{"month":"2025-01","totalInView":20}],"rankings":{"mostTrackedHours":[]}})";

// Instants the entry update sends.
const Date FROM = Date::fromMs(1700000000123);
// One hour after 1700000000000, so 23:13:20.000Z. FROM carries 123 ms and this one none, which
// shows that the fraction is written in both cases.
const Date TO = Date::fromMs(1700003600000);

// ---------------------------------------------------------------------------
// Passwords in request bodies are never printed, not even by a failing test.

bool isSecretKey(const std::string& key) { return key.find("assword") != std::string::npos; }

// Gives a body as text for failure messages. The key test looks for "assword", without the first
// letter, so it matches "password" as well as "currentPassword" and "newPassword". Redaction
// covers top-level keys, which is where the request bodies in the table carry their passwords.
std::string printable(const std::optional<JSONValue>& body) {
    if (!body) return "(not JSON)";
    const JSONValue::Object* object = body->objectValue();
    // A body that is not an object has no keys to test and is printed whole.
    if (!object) return body->encodedData();
    JSONValue::Object shown;
    for (const auto& [key, value] : *object) shown.emplace(key, isSecretKey(key) ? JSONValue("<redacted>") : value);
    return JSONValue(std::move(shown)).encodedData();
}

// ---------------------------------------------------------------------------

struct Row {
    // Shown as the trace of a failing check, so it should tell apart rows that use the same
    // endpoint.
    const char* name;
    // Runs the endpoint; checks the result where there is one.
    std::function<asio::awaitable<void>(APIClient&)> call;
    // Used twice: to register the scripted reply together with the path of the target, and to
    // compare with the request that arrived.
    std::string method;
    std::string target;  // path and query as sent
    bool token;          // "Authorization" goes along
    std::optional<std::string> body;  // the JSON body; none: no body at all
    Reply reply;                      // a good reply
    bool decodes;                     // the reply is read (else ignored)
};

// The endpoint table, shared by the tests that walk every endpoint: one checks request and result,
// one sends unreadable replies, one sends a 404. A new row is thus covered by all three. The
// lambdas are coroutines, where the fatal ASSERT macros do not compile because they use a plain
// return, so results are checked with EXPECT. They capture nothing, so no coroutine depends on the
// lifetime of its closure.
std::vector<Row> rows() {
    using A = asio::awaitable<void>;
    // Names for the two flags, since a row lists its values by position and a bare true or false
    // would say little.
    const bool token = true, noToken = false, decodes = true, ignored = false;
    // Means that no body and no Content-Type are sent. That differs from "{}", which is a body
    // with no keys.
    const std::nullopt_t noBody = std::nullopt;
    return {
        // Tasks and time entries
        {"tasks", [](APIClient& c) -> A { auto result = co_await c.tasks(false);
             // With false the "hidden" key is left out of the query altogether, not sent as
             // "hidden=false".
             EXPECT_EQ(result, std::vector{sampleTask()}); },
         "GET", "/api/tasks", token, noBody, Reply::json(std::string("[") + TASK_JSON + "]"), decodes},
        {"tasks hidden", [](APIClient& c) -> A { auto result = co_await c.tasks(true);
             EXPECT_TRUE(result.empty()); },
         "GET", "/api/tasks?hidden=true", token, noBody, Reply::json("[]"), decodes},
        {"tasksConditional",
         [](APIClient& c) -> A {
             auto result = co_await c.tasksConditional(std::nullopt);
             // The tasks come back in an optional here, which a reply with a list must fill.
             EXPECT_EQ(result.tasks, std::optional(std::vector{sampleTask()}));
             // The quotes are part of the tag, which is handed on exactly as the header had it.
             EXPECT_EQ(result.etag, "\"v2\"");
         },
         "GET", "/api/tasks", token, noBody,
         Reply::json(std::string("[") + TASK_JSON + "]").with("ETag", "\"v2\""), decodes},
        {"createTask", [](APIClient& c) -> A { auto result = co_await c.createTask("Write");
             EXPECT_EQ(result, sampleTask()); },
         "POST", "/api/tasks", token, R"({"name":"Write"})", Reply::json(TASK_JSON, 201), decodes},
        {"updateTask",
         [](APIClient& c) -> A { auto result = co_await c.updateTask("t/1", "New", false);
             // The slash in the identifier must become %2F, or it would split into two path
             // segments. A hidden value of false is a given value and is sent, unlike an absent
             // one.
             EXPECT_EQ(result, sampleTask()); },
         "PUT", "/api/tasks/t%2F1", token, R"({"name":"New","hidden":false})", Reply::json(TASK_JSON), decodes},
        {"updateTask nothing",
         [](APIClient& c) -> A { auto result = co_await c.updateTask("t1", std::nullopt, std::nullopt);
             // With both fields absent the request still goes out, with an empty object as its
             // body.
             EXPECT_EQ(result, sampleTask()); },
         "PUT", "/api/tasks/t1", token, "{}", Reply::json(TASK_JSON), decodes},
        {"hideTask", [](APIClient& c) -> A { co_await c.hideTask("t 1"); },
         "DELETE", "/api/tasks/t%201", token, noBody, Reply::json(R"({"ok":true})"), ignored},
        {"updateEvent", [](APIClient& c) -> A { co_await c.updateEvent("e1", FROM, TO, "Fix"); },
         "PUT", "/api/events/e1", token,
         R"({"from":"2023-11-14T22:13:20.123Z","to":"2023-11-14T23:13:20.000Z","name":"Fix"})",
         Reply::json(R"({"id":"e1"})"), ignored},
        {"updateEvent end only",
         [](APIClient& c) -> A { co_await c.updateEvent("e1", std::nullopt, TO, std::nullopt); },
         "PUT", "/api/events/e1", token, R"({"to":"2023-11-14T23:13:20.000Z"})", Reply::empty(204), ignored},
        {"deleteEvent", [](APIClient& c) -> A { co_await c.deleteEvent("e?1#"); },
         "DELETE", "/api/events/e%3F1%23", token, noBody, Reply::empty(204), ignored},

        // Presence, race and groups
        {"presence",
         [](APIClient& c) -> A {
             // The day and range come from the call, the timezone from the client, where the
             // fixture sets it to Europe/Prague. Its slash is escaped in the query too.
             auto result = co_await c.presence("2024-03-05", LeaderboardRange::week);
             EXPECT_EQ(result, samplePresence());
         },
         "GET", "/api/presence?day=2024-03-05&range=week&timezone=Europe%2FPrague", token, noBody,
         Reply::json(PRESENCE_JSON), decodes},
        {"race", [](APIClient& c) -> A { auto result = co_await c.race("2024-03-01", "2024-03-07");
             // The expected target has the timezone between "from" and "to", because the query
             // keys go out alphabetically. Targets are compared as text, so this order matters.
             EXPECT_EQ(result, sampleRace()); },
         "GET", "/api/visualizations/race?from=2024-03-01&timezone=Europe%2FPrague&to=2024-03-07", token, noBody,
         Reply::json(RACE_JSON), decodes},
        {"groups", [](APIClient& c) -> A { auto result = co_await c.groups();
             EXPECT_EQ(result, std::vector{sampleGroup()}); },
         "GET", "/api/groups", token, noBody, Reply::json(std::string("[") + GROUP_JSON + "]"), decodes},
        {"createGroup",
         [](APIClient& c) -> A {
             std::vector<std::string> none;
             // An absent color is written as null and an empty id list as [], so both keys are
             // present. This is unlike updateTask, which drops absent fields.
             auto result = co_await c.createGroup("Work", std::move(none), std::nullopt);
             EXPECT_EQ(result, sampleGroup());
         },
         "POST", "/api/groups", token, R"({"name":"Work","taskIds":[],"color":null})", Reply::json(GROUP_JSON, 201),
         decodes},
        {"updateGroup",
         [](APIClient& c) -> A {
             // Deliberately in the reverse of the reply's order: the request must keep t2 before
             // t1, while the result follows the reply.
             std::vector<std::string> ids{"t2", "t1"};
             auto result = co_await c.updateGroup("g1", "Work", std::move(ids), "#112233");
             EXPECT_EQ(result, sampleGroup());
         },
         "PUT", "/api/groups/g1", token, R"({"name":"Work","taskIds":["t2","t1"],"color":"#112233"})",
         Reply::json(GROUP_JSON), decodes},
        {"deleteGroup", [](APIClient& c) -> A { co_await c.deleteGroup("g1"); },
         "DELETE", "/api/groups/g1", token, noBody, Reply::empty(204), ignored},

        // Account, sign-in and statistics
        {"login",
         [](APIClient& c) -> A {
             // The email is trimmed and put in lower case before it is sent. The password keeps
             // its outer and inner spaces, since changing any character would make it a different
             // password.
             AuthTokenResponse r = co_await c.login(" Ann@Example.COM\n", " pass  word ", "Laptop");
             EXPECT_EQ(r.token, "new-token");
             // Parsed from a form without milliseconds, which must give the same instant as the
             // .000Z form in the reply.
             EXPECT_EQ(r.expiresAt, ISODate::parse("2025-01-01T00:00:00Z"));
             EXPECT_EQ(r.user.id, "u1");
             EXPECT_EQ(r.user.email, "ann@example.com");
             EXPECT_EQ(c.token(), "tok-1");  // the caller adopts the new token, not the client
         },
         "POST", "/api/auth/token", noToken,
         R"({"email":"ann@example.com","password":" pass  word ","deviceName":"Laptop"})", Reply::json(AUTH_JSON),
         decodes},
        {"logout",
         [](APIClient& c) -> A {
             co_await c.logout();
             // The server call alone does not clear the token; the client still holds it
             // afterwards.
             EXPECT_EQ(c.token(), "tok-1");
         },
         "DELETE", "/api/auth/token", token, noBody, Reply::empty(204), ignored},
        {"register", [](APIClient& c) -> A { co_await c.register_("ANN@Example.org ", "pw 1"); },
         "POST", "/api/auth/register", noToken, R"({"email":"ann@example.org","password":"pw 1"})",
         Reply::json(R"({"id":"u1"})", 201), ignored},
        {"forgotPassword", [](APIClient& c) -> A { co_await c.forgotPassword("\tAnn@Example.org"); },
         "POST", "/api/auth/forgot-password", noToken, R"({"email":"ann@example.org"})", Reply::empty(204), ignored},
        {"stats",
         [](APIClient& c) -> A {
             StatsResponse s = co_await c.stats();
             EXPECT_EQ(s, (StatsResponse{{{"t1", "Write", 7, 3}}, 7, 3}));
         },
         "GET", "/api/stats?timezone=Europe%2FPrague", token, noBody, Reply::json(STATS_JSON), decodes},
        {"profile", [](APIClient& c) -> A { auto result = co_await c.profile();
             EXPECT_EQ(result, sampleProfile()); },
         "GET", "/api/profile", token, noBody, Reply::json(PROFILE_JSON), decodes},
        {"updateDisplayName",
         [](APIClient& c) -> A { auto result = co_await c.updateDisplayName(" Ann B ");
             // The name goes out with its surrounding spaces, unlike an email, and the result is
             // the server's version without them.
             EXPECT_EQ(result, sampleProfile()); },
         "PATCH", "/api/profile", token, R"({"displayName":" Ann B "})", Reply::json(PROFILE_JSON), decodes},
        {"changePassword", [](APIClient& c) -> A { co_await c.changePassword("old pw", "new pw"); },
         "POST", "/api/profile/password", token, R"({"currentPassword":"old pw","newPassword":"new pw"})",
         Reply::json(R"({"ok":true})"), ignored},
        {"deleteAccount", [](APIClient& c) -> A { co_await c.deleteAccount("pw"); },
         "DELETE", "/api/profile", token, R"({"password":"pw"})", Reply::empty(204), ignored},

        // Billing
        {"billingTasks", [](APIClient& c) -> A { auto result = co_await c.billingTasks();
             EXPECT_EQ(result, std::vector{sampleBillingTask()}); },
         "GET", "/api/billing/tasks", token, noBody, Reply::json(std::string("[") + BILLING_TASK_JSON + "]"), decodes},
        {"enrollBilling", [](APIClient& c) -> A { auto result = co_await c.enrollBilling("t1", 512.5, "EUR");
             // The call gives no rounding, yet the body has "roundingMins":0. The request says
             // 512.5 EUR and the reply 500 CZK, so equality with the sample proves that the result
             // is read from the reply and not echoed from the arguments.
             EXPECT_EQ(result, sampleBillingTask()); },
         "POST", "/api/billing/tasks", token, R"({"taskId":"t1","hourlyRate":512.5,"currency":"EUR","roundingMins":0})",
         Reply::json(BILLING_TASK_JSON, 201), decodes},
        {"updateBilling", [](APIClient& c) -> A { auto result = co_await c.updateBilling("b/1", 20, "USD");
             EXPECT_EQ(result, sampleBillingTask()); },
         "PATCH", "/api/billing/tasks/b%2F1", token, R"({"hourlyRate":20,"currency":"USD"})",
         Reply::json(BILLING_TASK_JSON), decodes},
        {"updateBilling currency only",
         [](APIClient& c) -> A { auto result = co_await c.updateBilling("b1", std::nullopt, "USD");
             // An absent rate leaves no key, so the body does not mention the rate at all.
             EXPECT_EQ(result, sampleBillingTask()); },
         "PATCH", "/api/billing/tasks/b1", token, R"({"currency":"USD"})", Reply::json(BILLING_TASK_JSON), decodes},
        {"updateBilling rate only",
         [](APIClient& c) -> A { auto result = co_await c.updateBilling("b1", 0.0, std::nullopt);
             // A rate of zero counts as given. A check for a non-zero value in place of a present
             // one would lose this key.
             EXPECT_EQ(result, sampleBillingTask()); },
         "PATCH", "/api/billing/tasks/b1", token, R"({"hourlyRate":0})", Reply::json(BILLING_TASK_JSON), decodes},
        {"updateBilling nothing",
         [](APIClient& c) -> A { auto result = co_await c.updateBilling("b1", std::nullopt, std::nullopt);
             EXPECT_EQ(result, sampleBillingTask()); },
         "PATCH", "/api/billing/tasks/b1", token, "{}", Reply::json(BILLING_TASK_JSON), decodes},
        {"removeBilling", [](APIClient& c) -> A { co_await c.removeBilling("b1"); },
         "DELETE", "/api/billing/tasks/b1", token, noBody, Reply::text("gone"), ignored},
        {"billingSessions status only",
         [](APIClient& c) -> A {
             auto result = co_await c.billingSessions(std::nullopt, std::nullopt, BillingMath::Status::all,
                                                      std::nullopt, std::nullopt);
             // Two rows in the reply must give two rows in the result, taken from inside the
             // "sessions" object.
             EXPECT_EQ(result, (std::vector{sampleBillingSession(), sampleBillingSession()}));
         },
         "GET", "/api/billing/sessions?status=all", token, noBody,
         Reply::json(std::string(R"({"sessions":[)") + BILLING_SESSION_JSON + "," + BILLING_SESSION_JSON + "]}"),
         decodes},
        {"billingSessions everything",
         [](APIClient& c) -> A {
             // The end is one millisecond before April 2025 starts in UTC, 1743465600000 - 1, and
             // keeps its .999. The space in the group becomes %20 and the plus in the task %2B,
             // since a bare plus is often read as a space in a query.
             auto result = co_await c.billingSessions(Date::fromMs(1740787200000), Date::fromMs(1743465599999),
                                                      BillingMath::Status::unpaid, "g 1", "t+1");
             EXPECT_TRUE(result.empty());
         },
         "GET",
         "/api/billing/sessions?from=2025-03-01T00%3A00%3A00.000Z&status=unpaid&taskGroupId=g%201&taskId=t%2B1"
         "&to=2025-03-31T23%3A59%3A59.999Z",
         token, noBody, Reply::json(R"({"sessions":[]})"), decodes},
        {"billingSummary",
         [](APIClient& c) -> A {
             BillingSummary s = co_await c.billingSummary();
             // The totals are given by position, in the order unpaid, this week, this month, all
             // time and all time paid.
             EXPECT_EQ(s, (BillingSummary{{{"CZK", {500, 500, 500, 900, 400}}}}));
         },
         "GET", "/api/billing/summary", token, noBody, Reply::json(BILLING_SUMMARY_JSON), decodes},
        {"payments",
         [](APIClient& c) -> A {
             auto result = co_await c.payments();
             EXPECT_EQ(result, (std::vector{PaymentRecord{"p1", Date::fromMs(1740873600000), std::nullopt, 400, 48, "CZK"}}));
         },
         "GET", "/api/billing/payments", token, noBody, Reply::json(std::string("[") + PAYMENT_JSON + "]"), decodes},
        {"markPaid",
         [](APIClient& c) -> A {
             // Not sorted, so the body shows that the ids keep the caller's order.
             std::vector<std::string> ids{"e2", "e1"};
             // An amount of 0 is still sent for its entry, not treated as missing.
             std::map<std::string, double> amounts{{"e1", 250.5}, {"e2", 0}};
             co_await c.markPaid(std::move(ids), Date::fromMs(1740873600000), " March ", std::move(amounts));
         },
         "POST", "/api/billing/payments", token,
         R"({"eventIds":["e2","e1"],"paidAt":"2025-03-02T00:00:00.000Z","lineAmounts":{"e1":250.5,"e2":0},)"
         R"("note":" March "})",
         Reply::json(R"({"id":"p1"})", 201), ignored},
        {"reopenPayment", [](APIClient& c) -> A { co_await c.reopenPayment("p?1"); },
         "DELETE", "/api/billing/payments/p%3F1", token, noBody, Reply::empty(204), ignored},

        // AI subscriptions
        {"aiPresets", [](APIClient& c) -> A { auto result = co_await c.aiPresets();
             EXPECT_EQ(result, (std::vector{AIPreset{"chat", "Chat Pro", std::nullopt, true, 1}})); },
         "GET", "/api/ai-subscriptions/presets", token, noBody, Reply::json(std::string("[") + AI_PRESET_JSON + "]"),
         decodes},
        {"aiPeriods", [](APIClient& c) -> A { auto result = co_await c.aiPeriods();
             // The list arrives wrapped in an object under "periods", unlike the presets, which
             // are a bare array.
             EXPECT_EQ(result, std::vector{sampleAIPeriod()}); },
         "GET", "/api/ai-subscriptions/periods", token, noBody,
         Reply::json(std::string(R"({"periods":[)") + AI_PERIOD_JSON + "]}"), decodes},
        {"aiAnalytics",
         [](APIClient& c) -> A {
             AIAnalytics a = co_await c.aiAnalytics("EUR");
             EXPECT_EQ(a.viewCurrency, "EUR");
             EXPECT_EQ(a.spendByMonth, (std::vector<AIAnalytics::MonthPoint>{{"2025-01", 20}}));
             // The reply has no such key, and that must stay distinct from an empty list.
             EXPECT_EQ(a.periods, std::nullopt);
         },
         "GET", "/api/ai-subscriptions/analytics?viewCurrency=EUR", token, noBody, Reply::json(AI_ANALYTICS_JSON),
         decodes},
        {"aiAnalytics empty currency", [](APIClient& c) -> A { (void)co_await c.aiAnalytics(""); },
         "GET", "/api/ai-subscriptions/analytics?viewCurrency=", token, noBody, Reply::json(AI_ANALYTICS_JSON), decodes},
        {"aiAnalytics plus", [](APIClient& c) -> A { (void)co_await c.aiAnalytics("E+R"); },
         "GET", "/api/ai-subscriptions/analytics?viewCurrency=E%2BR", token, noBody, Reply::json(AI_ANALYTICS_JSON),
         decodes},
        {"createAIPeriod",
         [](APIClient& c) -> A {
             // The server's period comes back, whatever was sent.
             APIClient::Body body{{"name", "Chat"}, {"price", 19.5}, {"startsAt", AnyValue(Date::fromMs(1735689600000))},
                                  {"endsAt", AnyValue()}, {"metrics", AnyValue(JSONValue(JSONValue::Object{{"n", 1}}))}};
             // The caller's body passes through with its types: the Date becomes ISO text, the
             // empty AnyValue becomes null, and the nested JSON value stays an object. The result
             // is unwrapped from the reply's "period".
             auto result = co_await c.createAIPeriod(std::move(body));
             EXPECT_EQ(result, sampleAIPeriod());
         },
         "POST", "/api/ai-subscriptions/periods", token,
         R"({"name":"Chat","price":19.5,"startsAt":"2025-01-01T00:00:00.000Z","endsAt":null,"metrics":{"n":1}})",
         Reply::json(std::string(R"({"period":)") + AI_PERIOD_JSON + "}", 201), decodes},
        {"updateAIPeriod",
         [](APIClient& c) -> A {
             // The null for presetId must reach the wire, as a partial update can tell a key set
             // to null from a key left out.
             APIClient::Body body{{"note", "x"}, {"presetId", AnyValue()}};
             auto result = co_await c.updateAIPeriod("a/p1", std::move(body));
             EXPECT_EQ(result, sampleAIPeriod());
         },
         "PATCH", "/api/ai-subscriptions/periods/a%2Fp1", token, R"({"note":"x","presetId":null})",
         Reply::json(std::string(R"({"period":)") + AI_PERIOD_JSON + "}"), decodes},
        {"updateAIPeriod empty body",
         [](APIClient& c) -> A { auto result = co_await c.updateAIPeriod("ap1", APIClient::Body{});
             EXPECT_EQ(result, sampleAIPeriod()); },
         "PATCH", "/api/ai-subscriptions/periods/ap1", token, "{}",
         Reply::json(std::string(R"({"period":)") + AI_PERIOD_JSON + "}"), decodes},
        {"deleteAIPeriod", [](APIClient& c) -> A { co_await c.deleteAIPeriod("ap1"); },
         "DELETE", "/api/ai-subscriptions/periods/ap1", token, noBody, Reply::html("<p>deleted</p>"), ignored},
    };
}

// Turns a sent target into the path that a reply is registered under: "/api/tasks?hidden=true"
// gives "/api/tasks". With no question mark, find gives npos and substr returns the whole text.
// Escapes such as %2F stay as they are.
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

class Endpoints : public test::EndpointTest {};

TEST_F(Endpoints, EachSendsItsRequestAndReadsItsReply) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // All rows share one server and its log, so the count is compared with the one before the
        // call and not with zero.
        const std::size_t before = server.requestCount();
        // Registered anew for each row, because several rows share a method and path, such as the
        // two for GET /api/tasks, and need different replies. The reply must be in place before
        // the call runs.
        server.on(row.method, pathOf(row.target), row.reply);
        run(row.call(client));
        // Fatal, because the checks below read the last request and would otherwise look at the
        // previous row's. It also catches a call that sends more than one request.
        ASSERT_EQ(server.requestCount(), before + 1);
        const test::RecordedRequest seen = server.requests().back();

        EXPECT_EQ(seen.method, row.method);
        EXPECT_EQ(seen.target, row.target);
        EXPECT_EQ(seen.header("Accept"), "application/json");
        if (row.token)
            EXPECT_EQ(seen.header("Authorization"), "Bearer tok-1");
        else
            EXPECT_FALSE(seen.header("Authorization"));
        if (row.body) {
            EXPECT_EQ(seen.header("Content-Type"), "application/json");
            // As parsed JSON: key order is free, key presence and null are not.
            const auto sent = JSONValue::parse(seen.body);
            const auto expected = JSONValue::parse(*row.body);
            // Needed before the comparison: if both texts failed to parse, two empty optionals
            // would compare equal and the row would pass.
            ASSERT_TRUE(expected);
            // EXPECT_EQ would print both values on failure, passwords included. Comparing first
            // and printing through printable() keeps them out of the log.
            EXPECT_TRUE(sent == expected) << "sent " << printable(sent) << "\nexpected " << printable(expected);
        } else {
            EXPECT_FALSE(seen.header("Content-Type"));
            EXPECT_EQ(seen.body, "");
        }
    }
}

TEST_F(Endpoints, UndecodableRepliesFailOnlyWhereTheReplyIsRead) {
    // Three ways to be unreadable: not JSON at all, no body, and valid JSON of a shape that none
    // of the decoding rows accepts.
    const std::vector<Reply> unreadable = {Reply::html("<html>oops</html>"), Reply::empty(204),
                                           Reply::json("42")};
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        for (const Reply& reply : unreadable) {
            server.on(row.method, pathOf(row.target), reply);
            if (row.decodes) {
                const APIError e = failure([&] { return row.call(client); });
                // The same error is expected for all three replies, so the 204 must also give one
                // that equals this, status 200 included.
                EXPECT_EQ(e, APIError(APIError::Kind::decoding, 200, "Unexpected response from server"));
            } else {
                // These endpoints look only at whether the request succeeded, so even an HTML page
                // in the body must not make them throw.
                EXPECT_NO_THROW(run(row.call(client)));
            }
        }
    }
}

TEST_F(Endpoints, FailedRequestsReachTheCallerUnchanged) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // The status decides here, before any decoding, so rows that ignore their reply must fail
        // as well. The error's message is the text under "error" in the body.
        server.on(row.method, pathOf(row.target), Reply::json(R"({"error":"No such thing"})", 404));
        const APIError e = failure([&] { return row.call(client); });
        EXPECT_EQ(e.kind, APIError::Kind::client);
        EXPECT_EQ(e.status, 404);
        EXPECT_EQ(e.message, "No such thing");
    }
    // Replaces the 404 that the login row left on this path. A 401 has a kind of its own, apart
    // from the client kind of the 404 above.
    server.on("POST", "/api/auth/token", Reply::json(R"({"error":"Invalid credentials"})", 401));
    const APIError refused = failure([&]() -> asio::awaitable<void> { co_await client.login("a@b.c", "pw", "d"); });
    EXPECT_EQ(refused.kind, APIError::Kind::unauthorized);
    EXPECT_EQ(client.token(), "tok-1");  // a refusal leaves the client as it was
}

TEST_F(Endpoints, TheClientsCurrentStateGoesIntoEachRequest) {
    server.otherwise([](const test::RecordedRequest&) { return Reply::json(STATS_JSON); });
    // Changed after the fixture built the client, so the request shows whether the timezone is
    // read at the time of the call.
    client.timezone = "America/Mexico_City";
    client.setToken(std::nullopt);
    run(client.stats());
    auto seen = server.requests().back();
    EXPECT_EQ(seen.target, "/api/stats?timezone=America%2FMexico_City");
    EXPECT_FALSE(seen.header("Authorization"));  // signed out: no header, not an empty one

    server.otherwise([](const test::RecordedRequest&) { return Reply::empty(204); });
    // Without a token, logout still sends its request and does not fail, so the last recorded
    // request below is the logout's.
    run(client.logout());
    EXPECT_FALSE(server.requests().back().header("Authorization"));
    EXPECT_FALSE(client.token());
}

TEST_F(Endpoints, IdentifiersThatNameNoSegmentAreRefusedBeforeSending) {
    using Call = std::function<asio::awaitable<void>(APIClient&, std::string)>;
    using A = asio::awaitable<void>;
    // Every call here puts the identifier into the path as a segment. Each lambda takes it by
    // value, so the coroutine frame owns the text while the call is pending.
    const std::vector<Call> calls = {
        [](APIClient& c, std::string id) -> A { co_await c.updateTask(std::move(id), "x", std::nullopt); },
        [](APIClient& c, std::string id) -> A { co_await c.hideTask(std::move(id)); },
        [](APIClient& c, std::string id) -> A { co_await c.updateEvent(std::move(id), std::nullopt, TO, std::nullopt); },
        [](APIClient& c, std::string id) -> A { co_await c.deleteEvent(std::move(id)); },
        [](APIClient& c, std::string id) -> A {
            std::vector<std::string> ids;
            co_await c.updateGroup(std::move(id), "x", std::move(ids), std::nullopt);
        },
        [](APIClient& c, std::string id) -> A { co_await c.deleteGroup(std::move(id)); },
        [](APIClient& c, std::string id) -> A { co_await c.updateBilling(std::move(id), 1.0, std::nullopt); },
        [](APIClient& c, std::string id) -> A { co_await c.removeBilling(std::move(id)); },
        [](APIClient& c, std::string id) -> A { co_await c.reopenPayment(std::move(id)); },
        [](APIClient& c, std::string id) -> A { co_await c.updateAIPeriod(std::move(id), APIClient::Body{}); },
        [](APIClient& c, std::string id) -> A { co_await c.deleteAIPeriod(std::move(id)); },
    };
    for (const Call& call : calls) {
        // None of these can stand as a segment of its own. An empty one leaves "/api/groups/", and
        // dot segments are removed when a URL is resolved, so "/api/groups/.." would point at
        // "/api/".
        for (const char* id : {"", ".", ".."}) {
            SCOPED_TRACE(id);
            const APIError e = failure([&] { return call(client, id); });
            EXPECT_EQ(e.kind, APIError::Kind::client);
            // Zero stands for no HTTP status, as no reply was received.
            EXPECT_EQ(e.status, 0);
        }
    }
    // Checked once after the loops: 11 calls with 3 identifiers each, and none of the 33 may have
    // reached the server.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Endpoints, PasswordsStayOutOfErrors) {
    const std::string secret = "Pw-7f3k-secret";
    using Call = std::function<asio::awaitable<void>(APIClient&, std::string)>;
    using A = asio::awaitable<void>;
    const std::vector<Call> calls = {
        [](APIClient& c, std::string pw) -> A { co_await c.login("a@b.c", std::move(pw), "d"); },
        [](APIClient& c, std::string pw) -> A { co_await c.register_("a@b.c", std::move(pw)); },
        [](APIClient& c, std::string pw) -> A { co_await c.changePassword(pw, pw); },
        [](APIClient& c, std::string pw) -> A { co_await c.deleteAccount(std::move(pw)); },
    };
    // Searches for the first seven characters only, so a message that quotes just the beginning of
    // the password is caught too.
    auto expectClean = [&](const std::string& text) {
        EXPECT_EQ(text.find("Pw-7f3k"), std::string::npos) << "an error quotes the password";
    };

    // Text that cannot be written as JSON fails before anything is sent.
    for (const Call& call : calls) {
        try {
            // The byte 0xff never occurs in valid UTF-8, so the password cannot be put into a JSON
            // string. An encoder's message could easily quote the text it failed on, which is what
            // this case looks for.
            run(call(client, secret + "\xff"));
            ADD_FAILURE() << "sent";
        } catch (const std::exception& e) {
            expectClean(e.what());
        }
    }
    EXPECT_EQ(server.requestCount(), 0u);

    // Refusals, unreadable replies and a server that is gone.
    server.otherwise([](const test::RecordedRequest& r) {
        // Login reads its reply, so an HTML page is enough to make it fail. The other three ignore
        // the body of a successful reply and need the 500 to end in an error.
        return r.path() == "/api/auth/token" ? Reply::html("<p>bad</p>") : Reply::html("<p>down</p>", 500);
    });
    const test::HeldPort nobody;  // no server listens there, and none can take it
    APIClient unreachable(test::parseURL(nobody.url()), std::string("tok"));
    for (const Call& call : calls) {
        // Each call fails once with a reply from the server and once with no connection, as the
        // two paths build their errors differently.
        for (APIClient* target : {&client, &unreachable}) {
            const APIError e = failure([&] { return call(*target, secret); });
            expectClean(e.message);
            // An error may also carry parsed JSON, which is searched as text; without it there is
            // nothing to search.
            expectClean(e.json ? e.json->encodedData() : "");
        }
    }
}

TEST(EndpointBodies, EachKeyFollowsItsRule) {
    // Four states of an optional text: absent, present but empty, a single space, and ordinary
    // text. The rules of the builder differ only in how they treat these.
    const std::optional<std::string> absent, empty = "", blank = " ", text = "x";
    // The rules side by side: always writes the key, ifPresent drops an absent value, orNull
    // writes null for it, and ifNotEmpty drops both absent and empty text. A blank is not empty
    // and stays.
    const AnyValue::Map body = BodyBuilder()
                                   .always("always", "x")
                                   .ifPresent("present", text)
                                   .ifPresent("absent", absent)
                                   .orNull("nullWhenAbsent", absent)
                                   .orNull("givenOrNull", text)
                                   .ifNotEmpty("empty", empty)
                                   .ifNotEmpty("blank", blank)
                                   .ifNotEmpty("missing", absent)
                                   .always("ids", std::vector<std::string>{"a", "b"})
                                   .always("amounts", std::map<std::string, double>{{"e1", 1.5}})
                                   .always("count", 3)
                                   .build();
    // The keys "absent", "empty" and "missing" must not appear at all, and whole-map equality
    // would show them if they did. The plain int 3 must come out equal to a 64-bit integer.
    const AnyValue::Map expected = {
        {"always", "x"},
        {"present", "x"},
        {"nullWhenAbsent", AnyValue()},
        {"givenOrNull", "x"},
        {"blank", " "},
        {"ids", AnyValue::List{"a", "b"}},
        {"amounts", AnyValue::Map{{"e1", 1.5}}},
        {"count", int64_t{3}},
    };
    EXPECT_TRUE(body == expected);
}

}  // namespace
}  // namespace horavo
