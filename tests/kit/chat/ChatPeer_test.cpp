// Chat turns end to end against a chat server written on the npm package
// `ai` (tests/peers/chat-server.js): the request the endpoints build, sent by
// the event-stream transport, its payloads folded by the stream reducer. The
// peer reports what arrived, whether the package's own validator accepts the
// messages we send, and how each answer ended.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/chat/ChatEndpoints.h"
#include "kit/chat/ChatStreamReducer.h"
#include "kit/chat/SSEStreamer.h"
#include "kit/model/APIError.h"
#include "platform/runtime/AsyncStream.h"
#include "tests/kit/chat/ChatTesting.h"
#include "tests/support/RunAwaitable.h"
#include "tests/support/SocketPeerProcess.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using namespace chat_testing;
using test::PeerProcess;
using test::runAwaitable;

constexpr std::size_t ALL = std::numeric_limits<std::size_t>::max();

struct Turn {
    std::vector<std::string> payloads;
    std::optional<APIError> error;
};

// Reads at most `limit` payloads into the reducer; the stream is dropped when
// the coroutine ends, as a consumer that leaves drops it.
asio::awaitable<Turn> readTurn(std::shared_ptr<SSEStreamer> streamer, http::Request request,
                               ChatStreamReducer* reducer, std::size_t limit) {
    Turn turn;
    AsyncStream<std::string> stream = streamer->stream(std::move(request));
    try {
        while (turn.payloads.size() < limit) {
            std::optional<std::string> payload = co_await stream.next();
            if (!payload) break;
            reducer->apply(*payload);
            turn.payloads.push_back(std::move(*payload));
        }
    } catch (const APIError& e) {
        turn.error = e;
    }
    co_return turn;
}

// The member under `key`; null when there is none.
JSONValue at(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value[key];
    return member ? *member : JSONValue();
}

ChatMessage user(std::string id, std::string text) {
    return ChatMessage{std::move(id), "user", {ChatPart::text(std::nullopt, std::move(text))}};
}

class ChatPeer : public ::testing::Test {
protected:
    void SetUp() override {
        peer = PeerProcess::start("chat-server.js", {});
        ASSERT_TRUE(peer);
        client = std::make_unique<APIClient>(
            boost::urls::url(boost::urls::parse_uri("http://127.0.0.1:" + std::to_string(peer->port())).value()),
            std::string("tok"));
        client->timezone = "Europe/Prague";
    }

    // One turn named `id` from `history`, folded into `reducer`, with the
    // chat request's own idle limit unless one is given. Runs the io_context
    // until it is out of work.
    Turn turn(const std::string& id, ChatStreamReducer& reducer, const std::vector<ChatMessage>& history,
              std::size_t limit = ALL, std::optional<std::chrono::milliseconds> idleLimit = std::nullopt) {
        http::Request request = ChatEndpoints::chatRequest(*client, id, history, std::nullopt);
        if (idleLimit) request.idleTimeout = idleLimit;
        auto streamer = SSEStreamer::make(io.get_executor());
        lastStreamer = streamer;
        return runAwaitable(io, readTurn(std::move(streamer), std::move(request), &reducer, limit));
    }

    // The peer's record `ev` of turn `id`: "request" (what arrived) or "answer" (how it ended).
    JSONValue record(const std::string& ev, const std::string& id) {
        const std::string needle = "{\"ev\":\"" + ev + "\",\"id\":\"" + id + "\"";
        EXPECT_TRUE(peer->waitFor(needle)) << needle;
        for (const std::string& line : peer->lines())
            if (line.starts_with(needle)) return json(line);
        ADD_FAILURE() << "no " << ev << " record for " << id;
        return JSONValue();
    }

    static std::optional<std::string> header(const JSONValue& request, const std::string& name) {
        const JSONValue* headers = request["headers"];
        if (!headers || !headers->arrayValue()) return std::nullopt;
        for (const JSONValue& field : *headers->arrayValue()) {
            const auto* pair = field.arrayValue();
            if (pair && pair->size() == 2 && (*pair)[0] == JSONValue(name) && (*pair)[1].stringValue())
                return *(*pair)[1].stringValue();
        }
        return std::nullopt;
    }

    std::unique_ptr<PeerProcess> peer;
    asio::io_context io;
    std::unique_ptr<APIClient> client;
    std::weak_ptr<SSEStreamer> lastStreamer;
};

TEST_F(ChatPeer, ToolsTurnThenContinue) {
    ChatStreamReducer reducer({user("u1", "What are my tasks?")});
    const Turn tools = turn("tools", reducer, reducer.messages());
    ASSERT_FALSE(tools.error) << tools.error->message;
    EXPECT_EQ(tools.payloads.size(), 14u);
    EXPECT_EQ(tools.payloads.back(), "[DONE]");

    ChatToolPart listTasks = tool("listTasks", "c1", "output-available", json(R"({"limit":5})"),
                                  json(R"({"tasks":[{"id":"a","name":"Write"}]})"), std::nullopt, R"({"limit":5})");
    const std::vector<ChatMessage> wanted{
        user("u1", "What are my tasks?"),
        ChatMessage{"m1", "assistant", {text("t1", "Hello, wörld ✓"), ChatPart::tool(listTasks)}},
    };
    EXPECT_EQ(reducer.messages(), wanted);
    EXPECT_TRUE(reducer.finished());
    EXPECT_EQ(reducer.errorText(), std::nullopt);

    const JSONValue request = record("request", "tools");
    EXPECT_EQ(at(request, "method"), JSONValue("POST"));
    EXPECT_EQ(at(request, "target"), JSONValue("/api/chat"));
    EXPECT_EQ(header(request, "Accept"), "text/event-stream");
    EXPECT_EQ(header(request, "Content-Type"), "application/json");
    EXPECT_EQ(header(request, "Authorization"), "Bearer tok");
    std::set<std::string> members;
    if (const JSONValue* body = request["body"]; body && body->objectValue())
        for (const auto& [key, value] : *body->objectValue()) members.insert(key);
    EXPECT_EQ(members, (std::set<std::string>{"conversationId", "id", "messages", "timezone", "trigger"}));
    EXPECT_EQ(at(request, "valid"), JSONValue(true)) << request.encodedData();
    // The stream opened with a comment and kept alive with more while the
    // tool ran: none of them became a payload.
    const JSONValue answer = record("answer", "tools");
    EXPECT_GE(at(answer, "comments").doubleValue().value_or(0), 2.0);
    EXPECT_EQ(at(answer, "end"), JSONValue("finished"));

    // The next turn continues the assistant message it was sent last.
    const std::vector<ChatMessage> history = reducer.messages();
    const Turn more = turn("continue", reducer, history);
    ASSERT_FALSE(more.error) << more.error->message;
    const JSONValue continued = record("request", "continue");
    EXPECT_EQ(at(continued, "valid"), JSONValue(true)) << continued.encodedData();
    ASSERT_EQ(reducer.messages().size(), 2u);
    std::vector<ChatPart> parts = wanted[1].parts;
    parts.push_back(text("t2", "Done."));
    EXPECT_EQ(reducer.messages()[1].id, "m1");
    EXPECT_EQ(reducer.messages()[1].parts, parts);
}

TEST_F(ChatPeer, FailingTurnEndsWithItsErrorText) {
    ChatStreamReducer reducer({user("u1", "Delete that entry")});
    const Turn failed = turn("fail", reducer, reducer.messages());
    ASSERT_FALSE(failed.error) << failed.error->message;
    EXPECT_EQ(failed.payloads.back(), "[DONE]");
    EXPECT_EQ(reducer.errorText(), "Assistant failed: model overloaded");
    EXPECT_TRUE(reducer.finished());
    ASSERT_EQ(reducer.messages().size(), 2u);
    const ChatMessage& assistant = reducer.messages()[1];
    EXPECT_EQ(assistant.id, "m2");
    ASSERT_EQ(assistant.parts.size(), 1u);
    const ChatToolPart* part = assistant.parts[0].asTool();
    ASSERT_TRUE(part);
    EXPECT_EQ(part->toolName, "deleteEvent");
    EXPECT_EQ(part->state, "output-error");
    EXPECT_EQ(part->errorText, "Entry not found");
    EXPECT_EQ(part->output, json(R"({"success":false,"error":"Entry not found"})"));
}

TEST_F(ChatPeer, RefusedTurnIsTheServersError) {
    ChatStreamReducer reducer({user("u1", "Hi")});
    const Turn denied = turn("denied", reducer, reducer.messages());
    EXPECT_TRUE(denied.payloads.empty());
    ASSERT_TRUE(denied.error);
    EXPECT_EQ(denied.error->kind, APIError::Kind::unauthorized);
    EXPECT_EQ(denied.error->status, 401);
    EXPECT_EQ(denied.error->message, "Session expired");
    EXPECT_EQ(reducer.messages().size(), 1u);
}

TEST_F(ChatPeer, LeavingAnEndlessTurnClosesTheConnection) {
    ChatStreamReducer reducer({user("u1", "Talk")});
    const Turn left = turn("endless", reducer, reducer.messages(), 3);
    EXPECT_FALSE(left.error);
    EXPECT_EQ(left.payloads.size(), 3u);
    EXPECT_TRUE(lastStreamer.expired());
    EXPECT_TRUE(peer->waitFor(R"({"ev":"answer","id":"endless")"));
    EXPECT_EQ(at(record("answer", "endless"), "end"), JSONValue("cut off"));
}

TEST_F(ChatPeer, SilentTurnEndsAtItsIdleLimit) {
    ChatStreamReducer reducer({user("u1", "Hi")});
    // The limit also covers the wait for the answer's first bytes: long
    // beside what the (warmed-up) peer needs on a busy machine.
    const Turn stalled = turn("stall", reducer, reducer.messages(), ALL, std::chrono::seconds(2));
    EXPECT_EQ(stalled.payloads, (std::vector<std::string>{R"({"type":"start","messageId":"m3"})"}));
    ASSERT_TRUE(stalled.error);
    EXPECT_EQ(stalled.error->kind, APIError::Kind::network);
    EXPECT_EQ(stalled.error->status, 0);
    EXPECT_TRUE(peer->waitFor(R"({"ev":"answer","id":"stall")"));
}

}  // namespace
}  // namespace horavo
