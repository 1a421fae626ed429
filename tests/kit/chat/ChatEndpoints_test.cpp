// The chat and conversation endpoints against the scripted loopback server:
// what goes on the wire, and what each reply becomes.

#include "kit/chat/ChatEndpoints.h"

#include <boost/asio/awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/chat/ChatRoutes.h"
#include "kit/model/JSONError.h"
#include "tests/kit/chat/ChatTesting.h"
#include "tests/kit/sync/EndpointsFixture.h"
#include "tests/support/HeldPort.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using namespace chat_testing;
using test::RecordedRequest;
using test::Reply;

using A = asio::awaitable<void>;

// The date is in milliseconds and is the same instant as 2025-01-01T00:00:00.000Z, which
// ConversationsReadBothDateForms relies on when it compares the two forms.
const char* const CONVERSATION = R"({"id":"c1","title":"Plan","updatedAt":1735689600000})";

class ChatEndpointsTest : public test::EndpointTest {};

// The body as parsed JSON; none for an empty body.
std::optional<JSONValue> parsedBody(const RecordedRequest& r) {
    // With none returned here, a missing body shows up in the caller as a plain mismatch instead
    // of a parse error on an empty string.
    if (r.body.empty()) return std::nullopt;
    return json(r.body);
}

// Runs one table row per operation: script the reply, make the call, then compare the request the
// server recorded with the row.
TEST_F(ChatEndpointsTest, EachOperationSendsItsRoute) {
    struct Case {
        const char* what;
        const char* method;
        const char* path;  // scripted
        Reply reply;
        std::function<A()> call;
        const char* target;
        bool contentType;
        // None means that the request must have an empty body.
        std::optional<const char*> body;
    };
    // The calls are coroutine lambdas, whose captures live in the closure and not in the coroutine
    // frame, so the table has to outlive the run() calls below.
    const Case cases[] = {
        {"conversations", "GET", "/api/conversations", Reply::json("[]"),
         [&]() -> A { (void)co_await ChatEndpoints::conversations(client); }, "/api/conversations", false, {}},
        {"createConversation", "POST", "/api/conversations", Reply::json(CONVERSATION),
         [&]() -> A { (void)co_await ChatEndpoints::createConversation(client); }, "/api/conversations", false, {}},
        {"deleteConversation", "DELETE", "/api/conversations/c-1", Reply::empty(204),
         [&]() -> A { co_await ChatEndpoints::deleteConversation(client, "c-1"); }, "/api/conversations/c-1", false,
         {}},
        {"messages", "GET", "/api/conversations/c-1/messages", Reply::json("[]"),
         [&]() -> A { (void)co_await ChatEndpoints::messages(client, "c-1"); }, "/api/conversations/c-1/messages",
         false, {}},
        {"executeTool", "POST", "/api/chat/execute-tool", Reply::json("{}"),
         [&]() -> A { (void)co_await ChatEndpoints::executeTool(client, "listTasks", json(R"({"limit":5})")); },
         "/api/chat/execute-tool", true, R"({"toolName":"listTasks","args":{"limit":5},"timezone":"Europe/Prague"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.on(c.method, c.path, c.reply);
        // The server's record grows from row to row, so the count is compared with the one before
        // the call. Exactly one more request also means that back() is this row's.
        const std::size_t before = server.requestCount();
        run(c.call());
        ASSERT_EQ(server.requestCount(), before + 1);
        const RecordedRequest r = server.requests().back();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
        EXPECT_EQ(r.header("Accept"), "application/json");
        // createConversation is a POST without a body, so it must not claim a content type either.
        EXPECT_EQ(r.header("Content-Type").has_value(), c.contentType);
        if (c.body) {
            // Compared after parsing, so spacing does not count here;
            // ExecuteToolSendsItsBodyAndReadsAnyReply checks the exact text.
            EXPECT_EQ(parsedBody(r), json(*c.body));
        } else {
            EXPECT_EQ(r.body, "");
        }
    }
}

// An identifier must be percent-encoded into a single path segment. Left raw, the "?" in "x?y#z%"
// would start a query and the "#" a fragment; encoded, they become %3F and %23, and the "%" itself
// becomes %25.
TEST_F(ChatEndpointsTest, IdentifiersStayInTheirSegment) {
    // Answers paths that are not scripted, so a wrongly encoded identifier fails in the target
    // comparison and shows what was sent.
    server.otherwise([](const RecordedRequest&) { return Reply::json("[]"); });
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "/api/conversations/abc/messages"},
        {"a/b", "/api/conversations/a%2Fb/messages"},
        {"x?y#z%", "/api/conversations/x%3Fy%23z%25/messages"},
        {"a-B-9", "/api/conversations/a-B-9/messages"},
    };
    for (const auto& [id, target] : cases) {
        EXPECT_TRUE(run(ChatEndpoints::messages(client, id)).empty());
        EXPECT_EQ(server.requests().back().target, target) << id;
    }
    server.on("DELETE", "/api/conversations/a%2Fb", Reply::empty(204));
    run(ChatEndpoints::deleteConversation(client, "a/b"));
    EXPECT_EQ(server.requests().back().target, "/api/conversations/a%2Fb");

    // Refused before sending: a DELETE of "" would reach the whole collection.
    const std::size_t sent = server.requestCount();
    // Encoding cannot help with "." and "..": dots are legal in a segment, and URL resolution
    // would turn "/api/conversations/.." into "/api/".
    for (std::string bad : {"", ".", ".."}) {
        SCOPED_TRACE(bad);
        for (const APIError& e : {failure([&]() -> A { co_await ChatEndpoints::deleteConversation(client, bad); }),
                                  failure([&]() -> A { (void)co_await ChatEndpoints::messages(client, bad); })}) {
            EXPECT_EQ(e.kind, APIError::Kind::client);
            // Status 0 stands for no reply, which tells a refusal made here from a 4xx sent by the
            // server.
            EXPECT_EQ(e.status, 0);
        }
    }
    EXPECT_EQ(server.requestCount(), sent);
}

TEST_F(ChatEndpointsTest, DeleteIgnoresTheReplyBody) {
    // Even a 304, which is outside the 2xx range, counts as a successful delete.
    for (Reply reply : {Reply::empty(204), Reply::text("not json"), Reply::empty(304)}) {
        SCOPED_TRACE(reply.status);
        server.on("DELETE", "/api/conversations/c1", reply);
        EXPECT_NO_THROW(run(ChatEndpoints::deleteConversation(client, "c1")));
    }
    // Scripting the same route again replaces its reply. On a failure the body does matter: its
    // "error" text becomes the message.
    server.on("DELETE", "/api/conversations/c1", Reply::json(R"({"error":"Conversation not found"})", 404));
    const APIError missing = failure([&]() -> A { co_await ChatEndpoints::deleteConversation(client, "c1"); });
    EXPECT_EQ(missing.kind, APIError::Kind::client);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.message, "Conversation not found");
}

TEST_F(ChatEndpointsTest, ExecuteToolSendsItsBodyAndReadsAnyReply) {
    const struct {
        Reply reply;
        JSONValue result;
    } cases[] = {
        {Reply::empty(200), JSONValue()},
        {Reply::html("<html>"), JSONValue()},
        {Reply::json(R"({"tasks":[{"id":"a"}]})"), json(R"({"tasks":[{"id":"a"}]})")},
        {Reply::json("[1,2]"), json("[1,2]")},
        {Reply::json(R"("ok")"), JSONValue("ok")},
        {Reply::json("42"), JSONValue(42)},
        {Reply::json("true"), JSONValue(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        server.on("POST", "/api/chat/execute-tool", c.reply);
        EXPECT_EQ(run(ChatEndpoints::executeTool(client, "listTasks", json(R"({"limit":5})"))), c.result);
        // Compares the text itself, so the order of the keys is fixed too. The time zone is not an
        // argument of the call.
        EXPECT_EQ(server.requests().back().body,
                  R"({"toolName":"listTasks","args":{"limit":5},"timezone":"Europe/Prague"})");
    }

    // Unreadable HTML is forgiven on success, not here: a 500 is reported as retryable, where the
    // 404 of a delete was a client error.
    server.on("POST", "/api/chat/execute-tool", Reply::html("<h1>boom</h1>", 500));
    const APIError failed =
        failure([&]() -> A { (void)co_await ChatEndpoints::executeTool(client, "listTasks", JSONValue()); });
    EXPECT_EQ(failed.kind, APIError::Kind::retryable);
    EXPECT_EQ(failed.status, 500);

    const test::HeldPort nobody;  // no server listens there, and none can take it
    APIClient unreachable(test::parseURL(nobody.url()), std::string("tok-1"));
    // No HTTP reply exists, so the status is 0 as for a refused identifier; the kind is what tells
    // the two apart.
    const APIError refused =
        failure([&]() -> A { (void)co_await ChatEndpoints::executeTool(unreachable, "listTasks", JSONValue()); });
    EXPECT_EQ(refused.kind, APIError::Kind::network);
    EXPECT_EQ(refused.status, 0);

    // JSON has no way to write NaN, so encoding must throw before a request goes out. The error is
    // an EncodingError, not an APIError.
    const std::size_t sent = server.requestCount();
    const JSONValue nan(JSONValue::Object{{"limit", std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_THROW(run(ChatEndpoints::executeTool(client, "listTasks", nan)), EncodingError);
    EXPECT_EQ(server.requestCount(), sent);
}

TEST_F(ChatEndpointsTest, StoredMessagesOfTheWrongShapeAreDecodingFailures) {
    // The status stays 200 because the exchange itself succeeded; it is the content that could not
    // be used.
    const APIError unexpected(APIError::Kind::decoding, 200, "Unexpected response from server");
    // In turn: an object where a list belongs, a second message without a role, a role that is a
    // number, and an element that is not an object. One bad message fails the whole list.
    for (const char* body : {R"({"id":"m1","role":"user"})", R"([{"id":"m1","role":"user"},{"id":"m2"}])",
                             R"([{"id":"m1","role":7}])", "[1]"}) {
        SCOPED_TRACE(body);
        server.on("GET", "/api/conversations/c1/messages", Reply::json(body));
        EXPECT_EQ(failure([&]() -> A { (void)co_await ChatEndpoints::messages(client, "c1"); }), unexpected);
    }
    // Stored messages come in two forms, with plain content or with parts; message() has to give
    // the text of the second form.
    server.on("GET", "/api/conversations/c1/messages",
              Reply::json(R"([{"id":"m1","role":"user","content":"Hi"},)"
                          R"({"id":"m2","role":"assistant","parts":[{"type":"text","text":"Hello"}]}])"));
    const std::vector<StoredChatMessage> stored = run(ChatEndpoints::messages(client, "c1"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].content, "Hi");
    EXPECT_EQ(stored[1].message().text(), "Hello");
}

TEST_F(ChatEndpointsTest, ConversationsReadBothDateForms) {
    // The first date is ISO text and the second a number of milliseconds: 1735689600000 / 1000 =
    // 1735689600 s, the same instant. The unknown field "extra" must not disturb decoding.
    server.on("GET", "/api/conversations",
              Reply::json(R"([{"id":"c1","title":"Plan","updatedAt":"2025-01-01T00:00:00.000Z","extra":1},)"
                          R"({"id":"c2","createdAt":1735689600000}])"));
    const std::vector<Conversation> list = run(ChatEndpoints::conversations(client));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "c1");
    EXPECT_EQ(list[0].title, "Plan");
    // Checked with ASSERT because the next line dereferences both.
    ASSERT_TRUE(list[0].updatedAt && list[1].createdAt);
    EXPECT_EQ(*list[0].updatedAt, *list[1].createdAt);
    EXPECT_EQ(list[0].updatedAt->secondsSince1970, 1735689600.0);
    EXPECT_FALSE(list[1].title);

    server.on("POST", "/api/conversations", Reply::json(CONVERSATION));
    EXPECT_EQ(run(ChatEndpoints::createConversation(client)).updatedAt, list[0].updatedAt);
    // An id is required, whereas the missing title of c2 above was accepted.
    server.on("POST", "/api/conversations", Reply::json(R"({"title":"no id"})"));
    EXPECT_EQ(failure([&]() -> A { (void)co_await ChatEndpoints::createConversation(client); }).kind,
              APIError::Kind::decoding);
}

ChatMessage userMessage(std::string text) { return ChatMessage{"u1", "user", {ChatPart::text(std::nullopt, text)}}; }

// Builds chat requests and inspects them without running them; the server is there to supply a
// base URL and to show that nothing reached it.
TEST(ChatRequest, IsBuiltAndNotSent) {
    test::TestServer server;
    APIClient client(test::parseURL(server.baseURL()), std::string("tok"));
    client.timezone = "Europe/Prague";

    const http::Request request = ChatEndpoints::chatRequest(client, "chat-1", {userMessage("Hi")}, std::nullopt);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, server.baseURL() + "/api/chat");
    const http::HeaderList headers{
        {"Accept", "text/event-stream"}, {"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}};
    EXPECT_EQ(request.headers, headers);
    // The idle limit is 300,000 ms, or five minutes, and there is no total limit, so the length of
    // the event stream as a whole is not bounded by this request.
    EXPECT_EQ(request.idleTimeout, std::chrono::milliseconds(300'000));
    EXPECT_EQ(request.totalTimeout, std::nullopt);
    ASSERT_TRUE(request.body);
    // Without a conversation the key is still written, as an explicit null.
    EXPECT_EQ(json(*request.body),
              json(R"({"id":"chat-1","messages":[{"id":"u1","role":"user","parts":[{"type":"text","text":"Hi"}]}],)"
                   R"("trigger":"submit-message","conversationId":null,"timezone":"Europe/Prague"})"));

    const http::Request inConversation = ChatEndpoints::chatRequest(client, "chat-1", {}, "conv-9");
    EXPECT_EQ(json(*inConversation.body),
              json(R"({"id":"chat-1","messages":[],"trigger":"submit-message","conversationId":"conv-9",)"
                   R"("timezone":"Europe/Prague"})"));

    // Clearing the token must drop the Authorization header altogether, not send an empty one.
    client.setToken(std::nullopt);
    const http::Request signedOut = ChatEndpoints::chatRequest(client, "chat-1", {}, std::nullopt);
    const http::HeaderList withoutToken{{"Accept", "text/event-stream"}, {"Content-Type", "application/json"}};
    EXPECT_EQ(signedOut.headers, withoutToken);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(ChatRequest, BodiesThatCannotBeSentFailBeforeSending) {
    test::TestServer server;
    APIClient client(test::parseURL(server.baseURL()), std::string("tok"));
    // Puts the given input inside a tool part of an assistant message, so the tests below reach
    // values deep in the body.
    const auto withInput = [](JSONValue input) {
        return ChatMessage{"m1", "assistant",
                           {ChatPart::tool(tool("listTasks", "c1", "input-available", std::move(input)))}};
    };
    // A NaN that the host put into a tool input is not sent as null.
    const JSONValue nan(JSONValue::Object{{"limit", std::numeric_limits<double>::quiet_NaN()}});
    // The bad message comes second, so a check of the first message alone would miss it.
    EXPECT_THROW(ChatEndpoints::chatRequest(client, "chat-1", {userMessage("Hi"), withInput(nan)}, std::nullopt),
                 EncodingError);

    // Nested so deeply that the body, two levels above the message, would
    // pass the limit every JSON value keeps.
    const auto nested = [](std::size_t depth) {
        // Wraps the number 1 in depth arrays: nested(2) is [[1]], and nested(0) is the bare
        // number.
        JSONValue v(1);
        for (std::size_t i = 0; i < depth; ++i) v = JSONValue(JSONValue::Array{std::move(v)});
        return v;
    };
    // Measured instead of written as a number, so the test keeps to the exact limit if the
    // message's JSON gains or loses a level.
    const std::size_t messageAbove = withInput(JSONValue(1)).json().depth();  // the levels above the input
    // The message is MAX_JSON_DEPTH - 2 deep, and the body's object and its messages array add
    // two, which lands exactly on the limit.
    const ChatMessage fits = withInput(nested(MAX_JSON_DEPTH - 2 - messageAbove));
    EXPECT_NO_THROW(ChatEndpoints::chatRequest(client, "chat-1", {fits}, std::nullopt));
    const ChatMessage tooDeep = withInput(nested(MAX_JSON_DEPTH - 1 - messageAbove));
    // Shows that the message alone is still within the limit. With the body's two levels it
    // reaches MAX_JSON_DEPTH + 1, so the exception below comes from building the body.
    EXPECT_EQ(tooDeep.json().depth(), MAX_JSON_DEPTH - 1);
    EXPECT_THROW(ChatEndpoints::chatRequest(client, "chat-1", {tooDeep}, std::nullopt), std::length_error);
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace horavo
