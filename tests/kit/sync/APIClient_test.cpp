/*
 * Exercises APIClient from its pure helpers up to whole exchanges with a local test server. The
 * setup tests look at normalized addresses, built URLs and request headers without sending
 * anything. The fixture tests declare routes of their own, script the server's replies, run the
 * call on an io_context and compare both the recorded request and the decoded value or APIError.
 * The last tests cover failing transports, untrusted certificates, cancelled callers and a client
 * destroyed while its request is under way.
 */
#include "kit/sync/APIClient.h"

#include "kit/model/Codec.h"
#include "tests/support/HeldPort.h"
#include "tests/support/RunAwaitable.h"
#include "tests/support/TestCerts.h"
#include "tests/support/TestServer.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/url/parse.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace horavo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::Gate;
using test::Reply;
using test::TestServer;
using test::runAwaitable;

// The usual reply type here. Its id must be a string, so a reply such as {"id":5} is a decoding
// failure.
struct Thing {
    std::string id;
    int64_t count = 0;
    friend bool operator==(const Thing&, const Thing&) = default;
    static constexpr auto fields = std::tuple{field("id", &Thing::id), field("count", &Thing::count)};
};

// Has one required and one optional date, so a null can be tested where it is allowed.
struct Stamped {
    Date at;
    std::optional<Date> until;
    friend bool operator==(const Stamped&, const Stamped&) = default;
    static constexpr auto fields = std::tuple{field("at", &Stamped::at), optional("until", &Stamped::until)};
};

// The test's own route table, declared as a library outside kit/sync declares
// its routes, and called through the same APIClient::call.
namespace routes {
using enum Id;
using enum Token;
// clang-format off
inline constexpr Route thing        {"GET",    "/api/thing",          none,     sent};
inline constexpr Route postThing    {"POST",   "/api/thing",          none,     sent};
inline constexpr Route x            {"GET",    "/api/x",              none,     sent};
inline constexpr Route postX        {"POST",   "/api/x",              none,     sent};
// The only route without an identifier that omits the token; it shows that a stored token is
// neither sent nor checked when the route does not ask for it.
inline constexpr Route login        {"POST",   "/api/login",          none,     omitted};
inline constexpr Route s            {"GET",    "/api/s",              none,     sent};
inline constexpr Route iso          {"GET",    "/api/iso",            none,     sent};
inline constexpr Route ms           {"GET",    "/api/ms",             none,     sent};
inline constexpr Route bad          {"GET",    "/api/bad",            none,     sent};
inline constexpr Route created      {"POST",   "/api/created",        none,     sent};
inline constexpr Route gone         {"DELETE", "/api/gone",           none,     sent};
inline constexpr Route same         {"GET",    "/api/same",           none,     sent};
inline constexpr Route odd          {"GET",    "/api/odd",            none,     sent};
inline constexpr Route notJSON      {"GET",    "/api/notjson",        none,     sent};
inline constexpr Route patchB       {"PATCH",  "/api/b",              none,     sent};
inline constexpr Route empty        {"POST",   "/api/empty",          none,     sent};
inline constexpr Route noBody       {"POST",   "/api/none",           none,     sent};
// The path ends in a slash because the encoded identifier is appended directly to it.
inline constexpr Route task         {"GET",    "/api/tasks/",         appended, sent};
inline constexpr Route slow         {"GET",    "/api/slow",           none,     sent};
inline constexpr Route refused      {"GET",    "/api/refused",        none,     sent};
// An identifier followed by more path.
inline constexpr Route messages     {"GET",    "/api/conversations/", appended, sent,    "/messages"};
// Combines an identifier, a suffix after it and an omitted token.
inline constexpr Route sharedThread {"POST",   "/api/conversations/", appended, omitted, "/shared/messages"};
// clang-format on
}  // namespace routes

// Accepts relative references too, which lets a test build a client on the base "relative/path".
// Malformed text throws from value().
boost::urls::url parse(std::string_view text) {
    return boost::urls::url(boost::urls::parse_uri_reference(text).value());
}

// Returns the APIError that the call throws. Any other exception passes through and fails the
// test; if nothing is thrown, a failure is recorded and a placeholder returned, so the caller's
// checks can still run.
APIError apiError(std::function<void()> call) {
    try {
        call();
    } catch (const APIError& e) {
        return e;
    }
    ADD_FAILURE() << "no APIError";
    return APIError::network("");
}

// The server is declared before the client because members are initialized in that order and the
// client's base URL comes from the running server.
class APIClientTest : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> work) {
        return runAwaitable(io, std::move(work));
    }
    // Takes a callable instead of a started awaitable, so the closure, and with it the captures
    // the coroutine refers to, stays alive until run() has finished.
    APIError failure(std::function<asio::awaitable<void>()> call) {
        return apiError([&] { run(call()); });
    }

    asio::io_context io;
    TestServer server;
    APIClient client{parse(server.baseURL()), std::string("tok-123")};
};

// A missing result means that the typed text names no usable server; otherwise the exact text of
// the URL is compared.
TEST(APIClientSetup, NormalizeServer) {
    struct Case {
        std::string typed;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {" \t\n ", std::nullopt},
        {"example.com/", "https://example.com"},
        {"  example.com:8443/base///  \n", "https://example.com:8443/base"},
        {"HTTP://Example.com", "HTTP://Example.com"},
        {"Https://h.io/", "Https://h.io"},
        {"http://127.0.0.1:3000", "http://127.0.0.1:3000"},
        {"https://", std::nullopt},
        {"https:///path", std::nullopt},
        {"my server.com", std::nullopt},
        {"\u00a0example.com\u2003", "https://example.com"},
    };
    for (const auto& c : cases) {
        auto got = APIClient::normalizeServer(c.typed);
        if (!c.expected) {
            // The streamed got->buffer() is evaluated only when the expectation fails, which is
            // when got does hold a URL.
            EXPECT_FALSE(got) << c.typed << " gave " << got->buffer();
        } else {
            ASSERT_TRUE(got) << c.typed;
            EXPECT_EQ(got->buffer(), *c.expected) << c.typed;
        }
    }
}

// Checks the text of the URL exactly, since both the order and the escaping of the query matter to
// the tests that compare request targets.
TEST(APIClientSetup, URLsOnTheBase) {
    struct Case {
        std::string base;
        std::string path;
        APIClient::Query query;
        std::string expected;
    };
    // One trailing slash of the base is dropped before the path is joined, so "/base//" still
    // leaves a double slash. Query items are sorted by key, an absent value drops its item and an
    // empty one stays as "q=". A plus becomes %2B, because form decoding would read it as a space.
    // The base's own query survives only when the call passes none: keep=1 is replaced by a=1. An
    // already encoded path such as a%2Fb is not encoded again.
    const std::vector<Case> cases = {
        {"https://h", "/api/tasks", {}, "https://h/api/tasks"},
        {"https://h/", "/api/tasks", {}, "https://h/api/tasks"},
        {"https://h/base/", "/api/tasks", {}, "https://h/base/api/tasks"},
        {"https://h/base//", "/api/tasks", {}, "https://h/base//api/tasks"},
        {"https://h", "/api/x", {{"b", "2"}, {"a", "1"}, {"c", std::nullopt}}, "https://h/api/x?a=1&b=2"},
        {"https://h", "/api/x", {{"q", "a+b"}}, "https://h/api/x?q=a%2Bb"},
        {"https://h", "/api/x", {{"q", ""}}, "https://h/api/x?q="},
        {"https://h", "/api/x", {{"c", std::nullopt}}, "https://h/api/x"},
        {"https://h", "/api/x", {{"q", "a&b=c#d e/f?"}}, "https://h/api/x?q=a%26b%3Dc%23d%20e%2Ff%3F"},
        {"https://h", "/api/x", {{"k&=", "v"}}, "https://h/api/x?k%26%3D=v"},
        {"https://h?keep=1", "/api/x", {}, "https://h/api/x?keep=1"},
        {"https://h?keep=1", "/api/x", {{"a", "1"}}, "https://h/api/x?a=1"},
        {"https://h", "/api/tasks/a%2Fb", {}, "https://h/api/tasks/a%2Fb"},
    };
    for (const auto& c : cases) {
        APIClient client(parse(c.base));
        EXPECT_EQ(client.url(c.path, c.query).buffer(), c.expected) << c.base << " " << c.path;
    }
}

TEST(APIClientSetup, StateAndSettings) {
    // Without a session argument the client makes its own, with an idle limit of 20 seconds and a
    // total limit of 60.
    APIClient own(parse("https://h"));
    EXPECT_EQ(own.session()->settings().idleTimeout, 20s);
    EXPECT_EQ(own.session()->settings().totalTimeout, 60s);
    EXPECT_FALSE(own.token());

    // A session passed in is used as it is, so several clients can share one and its settings.
    auto shared = std::make_shared<http::Session>(http::SessionSettings{.idleTimeout = 1s});
    APIClient given(parse("https://h"), std::string("t"), shared);
    EXPECT_EQ(given.session(), shared);
    EXPECT_EQ(given.token(), "t");
    given.setToken(std::nullopt);
    EXPECT_FALSE(given.token());
    given.setBaseURL(parse("https://other/"));
    EXPECT_EQ(given.url("/api/a").buffer(), "https://other/api/a");

    const auto& live = APIClient::liveServer();
    EXPECT_EQ(live.scheme(), "https");
    EXPECT_FALSE(live.host().empty());
    // Comparing addresses shows that each call returns a reference to the same object, not a new
    // one.
    EXPECT_EQ(&live, &APIClient::liveServer());

    const char* saved = std::getenv("TZ");
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    std::string keep = saved ? saved : "";
    setenv("TZ", "Europe/Prague", 1);
    EXPECT_EQ(APIClient(parse("https://h")).timezone, "Europe/Prague");
    // The old pointer is only tested for null here. That distinguishes a variable that was unset
    // from one that was set but empty, so the environment is left as it was found for later tests.
    if (saved) setenv("TZ", keep.c_str(), 1);
    else unsetenv("TZ");
}

// routeRequest only builds the request, so its headers can be checked without a server or an
// io_context.
TEST(APIClientSetup, RequestHeaders) {
    // Joins each name with its value in the order stored, so the ElementsAre checks below fix the
    // order of the headers as well as their content.
    auto headerNames = [](const http::Request& r) {
        std::vector<std::string> names;
        for (const auto& [name, value] : r.headers) names.push_back(name + ": " + value);
        return names;
    };
    using ::testing::ElementsAre;
    APIClient signedIn(parse("https://h"), std::string("tok"));
    APIClient signedOut(parse("https://h"));
    APIClient emptyToken(parse("https://h"), std::string(""));

    const EndpointCall nothing;
    // A body that is present but empty still counts as a body and brings a Content-Type header,
    // unlike the call above it, which has none.
    const EndpointCall emptyBody{.body = APIClient::Body{}};
    auto get = signedIn.routeRequest(routes::x, nothing);
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.url, "https://h/api/x");
    EXPECT_FALSE(get.body);
    EXPECT_THAT(headerNames(get), ElementsAre("Accept: application/json", "Authorization: Bearer tok"));
    EXPECT_THAT(headerNames(signedIn.routeRequest(routes::postX, emptyBody)),
                ElementsAre("Accept: application/json", "Content-Type: application/json",
                            "Authorization: Bearer tok"));
    EXPECT_THAT(headerNames(signedIn.routeRequest(routes::login, emptyBody)),
                ElementsAre("Accept: application/json", "Content-Type: application/json"));
    EXPECT_THAT(headerNames(signedOut.routeRequest(routes::x, nothing)), ElementsAre("Accept: application/json"));
    // An empty token is still a token: the header is sent with nothing after "Bearer ". Only an
    // absent token leaves the header out.
    EXPECT_THAT(headerNames(emptyToken.routeRequest(routes::x, nothing)),
                ElementsAre("Accept: application/json", "Authorization: Bearer "));
    // The session's time-outs hold unless a caller changes them.
    EXPECT_FALSE(get.idleTimeout);
    EXPECT_FALSE(get.totalTimeout);

    // A carriage return or line feed would end the header line and let the rest of the token pass
    // as another header. The NUL case gives its length of 3, since a string built from the literal
    // alone would stop after "a".
    for (std::string bad : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
        APIClient client(parse("https://h"), bad);
        auto e = apiError([&] { client.routeRequest(routes::x, nothing); });
        // Refused before sending, and no verdict of the server: kept and retried.
        EXPECT_EQ(e.kind, APIError::Kind::network);
        EXPECT_EQ(e.message, "Invalid token");
        EXPECT_EQ(e.status, 0);
        // Without auth the token is not used, so nothing is refused.
        EXPECT_NO_THROW(client.routeRequest(routes::login, nothing));
    }
}

TEST_F(APIClientTest, TheWireSeesTheRequestAsBuilt) {
    // The "*" lets one reply serve both the GET and the POST calls made below.
    server.on("*", "/api/thing", Reply::json(R"({"id":"t1","count":3})"));
    Thing thing = run(client.call<Thing>(routes::thing, {.query = {{"z", "1"}, {"a", "x+y"}, {"n", std::nullopt}}}));
    EXPECT_EQ(thing, (Thing{"t1", 3}));
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "GET");
    // The items were given as z, a and n; they arrive sorted, with the plus escaped and the absent
    // n left out.
    EXPECT_EQ(seen.target, "/api/thing?a=x%2By&z=1");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok-123");
    EXPECT_FALSE(seen.header("Content-Type"));
    EXPECT_EQ(seen.body, "");

    client.setToken(std::nullopt);
    run(client.call<Thing>(routes::thing));
    EXPECT_FALSE(server.requests().at(1).header("Authorization"));

    // As endpoints call it from a coroutine: query and body made before the co_await.
    run([&]() -> asio::awaitable<void> {
        // The closure is a temporary that lives until the end of the whole run(...) expression, so
        // its captures outlast the coroutine.
        EndpointCall range{.query = {{"from", "2024-01-01T00:00:00.000Z"}, {"to", std::nullopt}}};
        co_await client.call<Thing>(routes::thing, std::move(range));
        EndpointCall change{.query = {{"tz", std::string("Europe/Prague")}},
                            .body = APIClient::Body{{"taskId", "t1"}, {"note", AnyValue()}}};
        co_await client.call(routes::postThing, std::move(change));
    }());
    EXPECT_EQ(server.requests().at(2).target, "/api/thing?from=2024-01-01T00%3A00%3A00.000Z");
    EXPECT_EQ(server.requests().at(3).target, "/api/thing?tz=Europe%2FPrague");
    // An empty AnyValue in a body is written as null, whereas an absent query value, like "to"
    // above, disappears.
    EXPECT_EQ(server.requests().at(3).body, R"({"note":null,"taskId":"t1"})");
}

// Each case scripts one reply and checks the kind, status, message and bodyIsJSON flag that the
// client derives from it.
TEST_F(APIClientTest, StatusesBecomeErrorsOfTheirKind) {
    using K = APIError::Kind;
    struct Case {
        Reply reply;
        K kind;
        std::string message;
        bool bodyIsJSON;
    };
    // The message is the JSON "error" text if there is one, otherwise the trimmed plain text or
    // the JSON as it came. HTML is never shown and, like an empty body, gives a wording chosen by
    // status, such as "Server error (500)". 401 has a kind of its own, while 408, 429 and the 5xx
    // statuses are retryable. The rest are client errors, including 302, which is reported and not
    // followed.
    std::vector<Case> cases = {
        {Reply::json(R"({"error":"Invalid token"})", 401), K::unauthorized, "Invalid token", true},
        {Reply::empty(401), K::unauthorized, "Unauthorized", false},
        {Reply::json(R"({"error":"Task not found"})", 404), K::client, "Task not found", true},
        {Reply::text("  No such route\n", 404), K::client, "No such route", false},
        {Reply::html("<html><body>404</body></html>", 404), K::client, "Not found", false},
        {Reply::empty(408), K::retryable, "Request failed (408)", false},
        {Reply::json(R"({"error":"Slow down"})", 429), K::retryable, "Slow down", true},
        {Reply::html("<h1>boom</h1>", 500), K::retryable, "Server error (500)", false},
        {Reply::empty(503), K::retryable, "Server error (503)", false},
        {Reply::json(R"({"code":7})", 409), K::client, R"({"code":7})", true},
        {Reply::empty(302), K::client, "Request failed (302)", false},
        {Reply::empty(400), K::client, "Bad request", false},
    };
    for (auto& c : cases) {
        const int status = c.reply.status;
        // Registering the same method and path again replaces the earlier reply, so every round
        // sees its own case.
        server.on("GET", "/api/s", c.reply);
        auto e = failure([&]() -> asio::awaitable<void> { co_await client.call<Thing>(routes::s); });
        EXPECT_EQ(e.kind, c.kind) << status;
        EXPECT_EQ(e.status, status);
        EXPECT_EQ(e.message, c.message) << status;
        EXPECT_EQ(e.bodyIsJSON, c.bodyIsJSON) << status;
    }
    // The client is unchanged by a refusal.
    EXPECT_EQ(client.token(), "tok-123");

    // A 404 of a record the server lacks against one of a route it lacks.
    server.on("GET", "/api/s", Reply::json(R"({"error":"Task not found"})", 404));
    // The two 404 replies differ only in their body: a JSON error means that the route exists and
    // the record does not, while plain text from the server means that the route itself is
    // unknown.
    EXPECT_FALSE(failure([&]() -> asio::awaitable<void> { co_await client.call<Thing>(routes::s); }).isMissingRoute());
    server.on("GET", "/api/s", Reply::text("Cannot GET /api/s", 404));
    EXPECT_TRUE(failure([&]() -> asio::awaitable<void> { co_await client.call<Thing>(routes::s); }).isMissingRoute());
}

// Covers a date given as text with an offset, as a day alone and as a number of epoch
// milliseconds.
TEST_F(APIClientTest, RepliesCarryDatesEitherWay) {
    server.on("GET", "/api/iso", Reply::json(R"({"at":"2024-03-05T10:20:30.500+02:00","until":null})"));
    server.on("GET", "/api/ms", Reply::json(R"({"at":86400000,"until":"2024-03-05"})"));
    server.on("GET", "/api/bad", Reply::json(R"({"at":"86400000"})"));
    // 10:20:30.500 at +02:00 is 08:20:30.500 UTC, which is 1709626830500 ms; the null leaves until
    // empty.
    EXPECT_EQ(run(client.call<Stamped>(routes::iso)), (Stamped{Date::fromMs(1709626830500), std::nullopt}));
    // The number is taken as milliseconds, and a day without a time means midnight UTC.
    EXPECT_EQ(run(client.call<Stamped>(routes::ms)), (Stamped{Date::fromMs(86400000), Date::fromMs(1709596800000)}));
    // Digits inside quotes are not read as milliseconds, so "86400000" fails although the bare
    // number is accepted.
    auto e = failure([&]() -> asio::awaitable<void> { co_await client.call<Stamped>(routes::bad); });
    EXPECT_EQ(e.kind, APIError::Kind::decoding);
}

// Separates the two ways to call: callWithResponse hands over the raw reply, while call<T> also
// has to decode the body.
TEST_F(APIClientTest, SuccessStatusesAndDecoding) {
    server.on("POST", "/api/created", Reply::json(R"({"id":"n","count":1})", 201));
    server.on("DELETE", "/api/gone", Reply::empty(204));
    server.on("GET", "/api/same", Reply::empty(304).with("ETag", "\"e1\""));
    server.on("GET", "/api/odd", Reply::json(R"({"id":5})"));
    server.on("GET", "/api/notjson", Reply::text("hello"));

    EXPECT_EQ(run(client.call<Thing>(routes::created, {.body = APIClient::Body{}})).id, "n");
    EXPECT_EQ(run(client.callWithResponse(routes::gone, {})).body, "");
    // A 304 is returned as a normal response instead of thrown, so a caller can act on the status
    // and the ETag.
    http::Response same = run(client.callWithResponse(routes::same, {}));
    EXPECT_EQ(same.status, 304);
    // The header was sent as "ETag" and is found as "etag", because header names are matched
    // without regard to case.
    EXPECT_EQ(same.headers.get("etag"), "\"e1\"");
    EXPECT_EQ(run(client.callWithResponse(routes::notJSON, {})).body, "hello");

    // The error carries status 200 in all four cases, even though one of the routes answers 304
    // and another 204.
    const APIError unexpected(APIError::Kind::decoding, 200, "Unexpected response from server");
    // The three routes fail for different reasons: a number where id needs a string, text that is
    // not JSON, and an empty body.
    for (Route route : {routes::odd, routes::notJSON, routes::same}) {
        auto e = failure([&]() -> asio::awaitable<void> { co_await client.call<Thing>(route); });
        EXPECT_EQ(e, unexpected) << route.path;
    }
    auto e = failure([&]() -> asio::awaitable<void> { co_await client.call<Thing>(routes::gone); });
    EXPECT_EQ(e, unexpected);
}

// Compares the exact bytes of the body, so the form and order of each kind of value are fixed.
TEST_F(APIClientTest, RequestBodies) {
    server.otherwise([](const test::RecordedRequest&) { return Reply::json("{}"); });
    JSONValue::Object nested{{"k", JSONValue(JSONValue::Array{1, "two", nullptr})}};
    // Holds a date, both kinds of null, a nested JSONValue, an integer, a fraction, a boolean and
    // a list, so the conversion has to reach inside containers as well.
    APIClient::Body body{
        {"at", AnyValue(Date::fromMs(1710000000123))},
        {"gone", AnyValue()},
        {"json", AnyValue(JSONValue(nested))},
        {"jnull", AnyValue(JSONValue())},
        {"n", 42},
        {"x", 2.5},
        {"ok", true},
        {"list", AnyValue(AnyValue::List{AnyValue("a"), AnyValue(Date::fromMs(0))})},
    };
    run(client.call(routes::patchB, {.body = body}));
    auto seen = server.requests().back();
    EXPECT_EQ(seen.method, "PATCH");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    // Keys are sorted, dates become UTC text with three decimals even inside the list, and an
    // empty AnyValue and a null JSONValue both become null.
    EXPECT_EQ(seen.body,
              R"({"at":"2024-03-09T16:00:00.123Z","gone":null,"jnull":null,"json":{"k":[1,"two",null]},)"
              R"("list":["a","1970-01-01T00:00:00.000Z"],"n":42,"ok":true,"x":2.5})");

    run(client.call(routes::empty, {.body = APIClient::Body{}}));
    EXPECT_EQ(server.requests().back().body, "{}");

    // With no body argument at all, even a POST goes out without content and without a
    // Content-Type, unlike the "{}" of an empty body above.
    run(client.call(routes::noBody));
    EXPECT_EQ(server.requests().back().body, "");
    EXPECT_FALSE(server.requests().back().header("Content-Type"));

    // A number JSON cannot hold fails before anything is sent.
    const std::size_t before = server.requestCount();
    // Each value is tried at the top level, inside an AnyValue list and inside a JSONValue array,
    // with both the typed and the untyped call.
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        APIClient::Body b{{"v", bad}};
        EXPECT_THROW(run(client.call(routes::postX, {.body = b})), EncodingError);
        APIClient::Body deep{{"v", AnyValue(AnyValue::List{AnyValue(bad)})}};
        EXPECT_THROW(run(client.call<Thing>(routes::postX, {.body = deep})), EncodingError);
        APIClient::Body dynamic{{"v", AnyValue(JSONValue(JSONValue::Array{bad}))}};
        EXPECT_THROW(run(client.call(routes::postX, {.body = dynamic})), EncodingError);
    }
    EXPECT_EQ(server.requestCount(), before);
}

// Tests the conversion on its own: the result holds plain AnyValues, with dates turned into text
// and JSONValues unfolded into the matching null, list or scalar.
TEST(APIClientJSONSafe, Rules) {
    EXPECT_EQ(APIClient::jsonSafe(AnyValue(Date::fromMs(0))), AnyValue(std::string("1970-01-01T00:00:00.000Z")));
    EXPECT_EQ(APIClient::jsonSafe(AnyValue(JSONValue(nullptr))), AnyValue());
    EXPECT_THROW(APIClient::jsonSafe(AnyValue(JSONValue(JSONValue::Array{1, std::nan("")}))), EncodingError);
    EXPECT_EQ(APIClient::jsonSafe(AnyValue(JSONValue(JSONValue::Array{true, "s"}))),
              AnyValue(AnyValue::List{AnyValue(true), AnyValue(std::string("s"))}));
    EXPECT_EQ(APIClient::jsonSafe(AnyValue(std::string("t"))), AnyValue(std::string("t")));
    EXPECT_EQ(APIClient::jsonSafe(AnyValue(7)), AnyValue(7));
    // Conversion applies to the values inside a map, and an entry that holds null stays in the
    // map.
    AnyValue::Map map{{"d", AnyValue(Date::fromMs(1))}, {"a", AnyValue()}};
    EXPECT_EQ(APIClient::jsonSafe(AnyValue(map)),
              AnyValue(AnyValue::Map{{"d", AnyValue(std::string("1970-01-01T00:00:00.001Z"))}, {"a", AnyValue()}}));
}

// Whatever an identifier contains, it must fill exactly one path segment, so that it cannot change
// which route is addressed.
TEST_F(APIClientTest, IdentifiersStayOneSegment) {
    server.otherwise([](const test::RecordedRequest&) { return Reply::json(R"({"id":"x","count":0})"); });
    struct Case {
        std::string id;
        std::string wire;
    };
    // Slashes, question marks, hashes and spaces are escaped, and so is each byte of UTF-8 text. A
    // percent sign is escaped too: "a%2Fb" goes out as a%252Fb, which decodes back to the
    // identifier that was given. Unreserved characters stay as they are, and "..." is an ordinary
    // name.
    const std::vector<Case> cases = {{"a/b", "/api/tasks/a%2Fb"},
                                     {"a%2Fb", "/api/tasks/a%252Fb"},
                                     {"task-42_x.y~", "/api/tasks/task-42_x.y~"},
                                     {"...", "/api/tasks/..."},
                                     {"q?x=1#f", "/api/tasks/q%3Fx%3D1%23f"},
                                     {"sp ace", "/api/tasks/sp%20ace"},
                                     {"\xc3\xa9t\xc3\xa9", "/api/tasks/%C3%A9t%C3%A9"}};
    for (const auto& c : cases) {
        run(client.call<Thing>(routes::task, {.id = c.id}));
        EXPECT_EQ(server.requests().back().target, c.wire) << c.id;
    }
    // An empty identifier would leave the bare collection path, and URL rules treat "." and ".."
    // as steps within the path, so escaping cannot help. These are refused with status 0, as no
    // server has answered.
    for (std::string bad : {"", ".", ".."}) {
        auto e = failure([&]() -> asio::awaitable<void> {
            EndpointCall args{.id = bad};
            co_await client.call<Thing>(routes::task, std::move(args));
        });
        EXPECT_EQ(e.kind, APIError::Kind::client) << bad;
        EXPECT_EQ(e.status, 0);
    }
    // One request for each valid identifier means that the refused ones sent nothing.
    EXPECT_EQ(server.requestCount(), cases.size());
}

// A route whose identifier is followed by more path, from the test's own
// table: the same URL, token, status and decoding rules as every other route.
TEST_F(APIClientTest, ARouteWithPathAfterItsIdentifier) {
    // The slash in the identifier "a/b" is escaped, while the slash that begins the suffix stays a
    // separator.
    const std::string wire = "/api/conversations/a%2Fb/messages";
    server.on("GET", wire, Reply::json(R"({"id":"m1","count":2})"));
    server.on("POST", "/api/conversations/a%2Fb/shared/messages", Reply::json(R"({"id":"m2","count":0})", 201));

    EXPECT_EQ(run(client.call<Thing>(routes::messages, {.id = "a/b"})), (Thing{"m1", 2}));
    auto seen = server.requests().back();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, wire);
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(seen.header("Accept"), "application/json");

    // Uses identifier, suffix, query and body together; the query has to follow the suffix, not
    // the identifier.
    const EndpointCall post{.id = "a/b", .query = {{"after", "m1"}}, .body = APIClient::Body{{"text", "hi"}}};
    EXPECT_EQ(run(client.call<Thing>(routes::sharedThread, post)).id, "m2");
    seen = server.requests().back();
    EXPECT_EQ(seen.target, "/api/conversations/a%2Fb/shared/messages?after=m1");
    EXPECT_EQ(seen.body, R"({"text":"hi"})");
    EXPECT_FALSE(seen.header("Authorization"));  // the route omits the token

    // Each refusal of the server is the error the same reply gives on any route.
    for (Reply reply : {Reply::json(R"({"error":"Conversation not found"})", 404), Reply::empty(401),
                        Reply::json(R"({"error":"Slow down"})", 429), Reply::html("<h1>boom</h1>", 500)}) {
        // Both routes get the same reply, so comparing the two errors as a whole shows that the
        // suffix has no influence on error handling.
        server.on("GET", wire, reply);
        server.on("GET", "/api/s", reply);
        const APIError viaSuffix = failure([&]() -> asio::awaitable<void> {
            EndpointCall args{.id = "a/b"};
            co_await client.call<Thing>(routes::messages, std::move(args));
        });
        const APIError plain = failure([&]() -> asio::awaitable<void> { co_await client.call<Thing>(routes::s); });
        EXPECT_EQ(viaSuffix, plain) << reply.status;
        EXPECT_EQ(viaSuffix.status, reply.status);
    }
    // The status is a success, but id is a number where Thing needs a string.
    server.on("GET", wire, Reply::json(R"({"id":7})"));
    EXPECT_EQ(failure([&]() -> asio::awaitable<void> {
                  EndpointCall args{.id = "a/b"};
                  co_await client.call<Thing>(routes::messages, std::move(args));
              }).kind,
              APIError::Kind::decoding);

    // Signed out, the token goes nowhere; a refused identifier sends nothing.
    client.setToken(std::nullopt);
    server.on("GET", wire, Reply::json(R"({"id":"m1","count":2})"));
    run(client.call<Thing>(routes::messages, {.id = "a/b"}));
    EXPECT_FALSE(server.requests().back().header("Authorization"));
    const std::size_t before = server.requestCount();
    for (std::string bad : {"", ".", ".."}) {
        auto e = failure([&]() -> asio::awaitable<void> {
            EndpointCall args{.id = bad};
            co_await client.call<Thing>(routes::messages, std::move(args));
        });
        EXPECT_EQ(e.kind, APIError::Kind::client) << bad;
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(server.requestCount(), before);
    EXPECT_EQ(routes::messages.suffix, "/messages");
}

// The same refusal as in the header test, here through a whole call with a server that would have
// recorded any request.
TEST_F(APIClientTest, UnsafeTokenIsRefusedBeforeSending) {
    client.setToken("abc\r\nX-Admin: yes");
    auto e = failure([&]() -> asio::awaitable<void> { co_await client.call<Thing>(routes::x); });
    EXPECT_EQ(e.kind, APIError::Kind::network);
    EXPECT_EQ(e.message, "Invalid token");
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(APIClientTest, TransportFailuresAreNetworkErrors) {
    const test::HeldPort nobody;  // no server listens there, and none can take it
    // The token is valid and the address well formed, so the connection itself is what fails.
    APIClient refused(parse(nobody.url()), std::string("tok"));
    auto e = failure([&]() -> asio::awaitable<void> { co_await refused.call<Thing>(routes::x); });
    EXPECT_EQ(e.kind, APIError::Kind::network);
    EXPECT_EQ(e.status, 0);
    EXPECT_FALSE(e.message.empty());
    // No reply arrived, so there is no JSON to attach to the error.
    EXPECT_FALSE(e.json);

    // A base URL that cannot carry a request fails, it does not stop anything.
    APIClient nowhere(parse("relative/path"));
    auto n = failure([&]() -> asio::awaitable<void> { co_await nowhere.call<Thing>(routes::x); });
    EXPECT_EQ(n.kind, APIError::Kind::network);
    EXPECT_EQ(n.status, 0);

    // An idle limit of 100 ms keeps the test short: the gate holds the reply back until after the
    // check, so the call can end only by timing out.
    auto quick = std::make_shared<http::Session>(http::SessionSettings{.idleTimeout = 100ms});
    auto gate = Gate::make();
    server.on("GET", "/api/slow", Reply::json("{}").heldBy(gate));
    APIClient impatient(parse(server.baseURL()), std::nullopt, quick);
    auto t = failure([&]() -> asio::awaitable<void> { co_await impatient.call<Thing>(routes::slow); });
    EXPECT_EQ(t.kind, APIError::Kind::network);
    // Lets the held reply go before the fixture's server is destroyed.
    gate->release();
}

// Both parts use the same session and token, so the server's certificate is the only thing that
// decides the outcome.
TEST(APIClientTLS, UnverifiedServersNeverSeeTheToken) {
    asio::io_context io;
    // The session accepts certificates issued by the test authority in caFile, which the system's
    // own store would not know.
    auto session = std::make_shared<http::Session>(http::SessionSettings{.caFile = test::TestCerts::shared().caFile});
    TestServer good(TestServer::Certificate::trusted);
    good.on("GET", "/api/x", Reply::json(R"({"id":"ok","count":1})"));
    // This success shows that the authority file is in use; without it, the failures below could
    // come from a broken setup.
    APIClient trusted(parse(good.baseURL()), std::string("secret"), session);
    EXPECT_EQ(runAwaitable(io, trusted.call<Thing>(routes::x)).id, "ok");
    EXPECT_EQ(good.requests().at(0).header("Authorization"), "Bearer secret");

    for (auto which : {TestServer::Certificate::selfSigned, TestServer::Certificate::otherHost}) {
        TestServer bad(which);
        bad.on("GET", "/api/x", Reply::json(R"({"id":"evil","count":1})"));
        APIClient client(parse(bad.baseURL()), std::string("secret"), session);
        auto e = apiError([&] { runAwaitable(io, client.call<Thing>(routes::x)); });
        EXPECT_EQ(e.kind, APIError::Kind::network);
        EXPECT_EQ(e.status, 0);
        // The certificate is checked during the TLS handshake, before any HTTP is sent, so the
        // refused server records no request and no token.
        EXPECT_EQ(bad.requestCount(), 0u);
    }
}

// Cancelling the waiting coroutine must not discard the outcome, because the server may already
// have acted on the request. One call ends in a value and the other in an error, so both paths are
// covered.
TEST_F(APIClientTest, ACancelledCallerStillReceivesItsReply) {
    auto gate = Gate::make();
    server.on("GET", "/api/slow", Reply::json(R"({"id":"late","count":9})").heldBy(gate));
    server.on("GET", "/api/refused", Reply::json(R"({"error":"nope"})", 403).heldBy(gate));
    asio::cancellation_signal cancelA, cancelB;
    server.onRequest([&](const test::RecordedRequest&) {
        // Posting to io makes the signals fire on the thread that runs the coroutines, since a
        // cancellation_signal must not be used concurrently with its slot.
        asio::post(io, [&] {
            // Waits until both requests have reached the server, so that neither call is cancelled
            // before it was sent. The gate opens only after both signals, which means the replies
            // always come later than the cancellation.
            if (server.requestCount() < 2) return;
            cancelA.emit(asio::cancellation_type::all);
            cancelB.emit(asio::cancellation_type::all);
            gate->release();
        });
    });
    std::optional<Thing> thing;
    std::optional<APIError> error;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { thing = co_await client.call<Thing>(routes::slow); },
        asio::bind_cancellation_slot(cancelA.slot(), asio::detached));
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // asio::detached discards an exception that leaves the coroutine, so the error has to
            // be caught and stored here.
            try {
                co_await client.call<Thing>(routes::refused);
            } catch (const APIError& e) {
                error = e;
            }
        },
        asio::bind_cancellation_slot(cancelB.slot(), asio::detached));
    io.run();
    ASSERT_TRUE(thing);
    EXPECT_EQ(thing->id, "late");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status, 403);
    EXPECT_EQ(error->message, "nope");
}

// The client is destroyed between sending and the reply; the call must therefore hold on to
// whatever it still needs.
TEST_F(APIClientTest, ARequestOutlivesItsClient) {
    auto gate = Gate::make();
    server.on("GET", "/api/slow", Reply::json(R"({"id":"kept","count":1})").heldBy(gate));
    auto owned = std::make_unique<APIClient>(parse(server.baseURL()));
    std::optional<Thing> thing;
    asio::co_spawn(
        io, [&, c = owned.get()]() -> asio::awaitable<void> { thing = co_await c->call<Thing>(routes::slow); },
        asio::detached);
    // Runs the handlers that are ready and starts the call without blocking. Nothing drives io
    // during the wait below, so the request has to reach the server without it.
    io.poll();
    ASSERT_TRUE(server.waitForRequests(1));
    // The reply is still held by the gate, so the client is gone for certain before the answer
    // arrives.
    owned.reset();
    gate->release();
    // The unfinished call kept io from stopping after poll(), so run() can carry on with it
    // without a restart.
    io.run();
    ASSERT_TRUE(thing);
    EXPECT_EQ(thing->id, "kept");
}

}  // namespace
}  // namespace horavo
