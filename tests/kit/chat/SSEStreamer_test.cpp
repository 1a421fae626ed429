// The streamer against the scripted https test server. The streamer's
// executor runs on a thread of its own and the consumer reads on the test's
// thread, so this program also shows the hand-over under ThreadSanitizer.

#include "kit/chat/SSEStreamer.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/model/APIError.h"
#include "tests/support/HeldPort.h"
#include "tests/support/RunAwaitable.h"
#include "tests/support/TestCerts.h"
#include "tests/support/TestServer.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::Gate;
using test::Piece;
using test::Reply;
using test::TestServer;

// What one reading gave, including the payloads that came before a failure. After a normal end
// error is empty and otherError is "", so tests check both to rule out an exception of an
// unexpected type.
struct Outcome {
    std::vector<std::string> payloads;
    std::optional<APIError> error;  // the stream's finishing error
    std::string otherError;         // anything else it threw
};

// Reads a stream to its end; `onPayload(index)` runs after each payload and
// may stop the reading by returning false.
asio::awaitable<Outcome> collect(SSEStreamer::Stream* stream, std::function<bool(std::size_t)> onPayload) {
    Outcome out;
    try {
        // An empty optional from next marks the normal end of the stream. The stream is passed by
        // pointer and must outlive this coroutine.
        while (auto payload = co_await stream->next()) {
            out.payloads.push_back(std::move(*payload));
            // Breaking here only stops the reading: the stream stays open and belongs to the
            // caller, who can drop it later. Indexes start at 0 for the first payload.
            if (onPayload && !onPayload(out.payloads.size() - 1)) break;
        }
    } catch (const APIError& e) {
        out.error = e;
    } catch (const std::exception& e) {
        out.otherError = e.what();
    }
    co_return out;
}

Reply eventStream(std::vector<Piece> pieces, int status = 200) {
    Reply reply = Reply::text("", status);
    // Replaces the whole header list that Reply::text set up, so the reply carries the
    // event-stream type alone.
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.pieces = std::move(pieces);
    return reply;
}

// Gives each test a server, a context for streamers and a thread that runs this context. The
// members are declared in the order they depend on each other: server refers into serverHolder,
// and work and the thread use streamerContext.
class SSEStreamerTest : public ::testing::Test {
protected:
    // The work guard keeps run() from returning while no streamer has anything to do. The thread
    // starts in the body, when all members have been built.
    SSEStreamerTest() : work(asio::make_work_guard(streamerContext)) {
        streamerThread = std::thread([this] { streamerContext.run(); });
    }
    // The order matters. Closing the server first ends reads that wait on a held piece, then
    // dropping the guard lets run() return once its work is done, and only then can join finish.
    // The reference server dangles after the first step.
    ~SSEStreamerTest() override {
        serverHolder.reset();  // ends whatever a failed test left held
        work.reset();
        streamerThread.join();
    }

    // The test CA file lets the TLS connect accept the server's certificate. Work goes to the
    // fixture's executor and so to streamerThread. Tests take a new streamer for each stream,
    // because one that is still streaming refuses a second.
    std::shared_ptr<SSEStreamer> makeStreamer() {
        http::SessionSettings base;
        base.caFile = test::TestCerts::shared().caFile;
        return SSEStreamer::make(streamerContext.get_executor(), base);
    }

    http::Request chat(std::string path = "/api/chat") {
        return {.method = "POST", .url = server.url(path), .headers = {{"Accept", "text/event-stream"}}, .body = "{}"};
    }

    // Consumes on this thread, apart from the streamer's.
    Outcome read(SSEStreamer::Stream& stream, std::function<bool(std::size_t)> onPayload = {}) {
        // The context is local to the call, so collect and the onPayload callback run on the
        // calling thread while payloads come over from streamerThread.
        asio::io_context consumer;
        return test::runAwaitable(consumer, collect(&stream, std::move(onPayload)));
    }

    Outcome streamOnce(Reply reply) {
        // The reply must be registered before the stream starts. Tests that call this repeatedly
        // rely on the newest reply for the path being the one served.
        server.on("POST", "/api/chat", std::move(reply));
        auto streamer = makeStreamer();
        auto stream = streamer->stream(chat());
        return read(stream);
    }

    std::optional<TestServer> serverHolder{std::in_place, TestServer::Certificate::trusted};
    TestServer& server = *serverHolder;
    asio::io_context streamerContext;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread streamerThread;
};

TEST_F(SSEStreamerTest, PayloadsArriveWhileLaterPiecesAreHeld) {
    auto second = Gate::make();
    server.on("POST", "/api/chat",
              eventStream({{.data = "data: {\"type\":\"start\"}\n\n"}, {.data = "data: [DONE]\n\n", .gate = second}}));
    auto streamer = makeStreamer();
    auto stream = streamer->stream(chat());
    // If the streamer kept payloads back until the answer ended, the gate would never open and
    // both payloads could not arrive. Releasing it from the callback therefore proves the delivery
    // in between.
    const Outcome out = read(stream, [&](std::size_t index) {
        if (index == 0) second->release();  // the first came while the second was held
        return true;
    });
    EXPECT_EQ(out.payloads, (std::vector<std::string>{"{\"type\":\"start\"}", "[DONE]"}));
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.otherError, "");

    // The request went out as given.
    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/chat");
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.body, "{}");
}

TEST_F(SSEStreamerTest, AnswersAndHowTheyEnd) {
    struct Case {
        const char* what;
        Reply reply;
        std::vector<std::string> payloads;
        std::optional<APIError> error;
    };
    const std::string check = "\xE2\x9C\x93";
    // The error is expected to carry the parsed body along with the message taken from its "error"
    // member.
    JSONValue denied(JSONValue::Object{{"error", JSONValue("Session expired")}});
    // The 20 ms delays send the pieces of the first case apart, so the cuts reach the parser as
    // separate reads. For a failed status the body describes the error instead of being parsed as
    // events: the 503 case expects exactly what classify makes of the raw text, and no payload.
    const Case cases[] = {
        {"split inside the field name and inside a character",
         eventStream({{.data = "da"}, {.data = "ta: a\r\ndata: \xe2\x9c", .delay = 20ms}, {.data = "\x93" "b\r\n\r\n", .delay = 20ms}}),
         {"a\n" + check + "b"},
         std::nullopt},
        {"a last event without its blank line", eventStream({{.data = "data: a\n\ndata: b\n"}}), {"a", "b"}, std::nullopt},
        {"a last data line without LF", eventStream({{.data = "data: a\n\n"}, {.data = "data: b"}}), {"a", "b"}, std::nullopt},
        {"comments give nothing", eventStream({{.data = ": ping\n\ndata: x\n\n: ping\n\n"}}), {"x"}, std::nullopt},
        {"401 with a JSON error",
         Reply::json(R"({"error":"Session expired"})", 401),
         {},
         APIError(APIError::Kind::unauthorized, 401, "Session expired", denied, true)},
        {"500 with an HTML body",
         Reply::html("<html><body>Oops</body></html>", 500),
         {},
         APIError(APIError::Kind::retryable, 500, "Server error (500)")},
        {"a failed answer's events are not delivered",
         eventStream({{.data = "data: {\"type\":\"start\"}\n\n"}}, 503),
         {},
         APIError::classify(503, "data: {\"type\":\"start\"}\n\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = streamOnce(c.reply);
        EXPECT_EQ(out.payloads, c.payloads);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.otherError, "");
    }
}

TEST_F(SSEStreamerTest, TransportFailures) {
    // The server goes while a piece is held: what was complete, then network.
    auto never = Gate::make();
    // A server of its own, held by pointer, so that it can be destroyed in the middle of the
    // answer while the fixture's server stays up.
    auto stopping = std::make_unique<TestServer>(TestServer::Certificate::trusted);
    stopping->on("POST", "/api/chat",
                 eventStream({{.data = "data: one\n\ndata: unfinished\n"}, {.data = "\n", .gate = never}}));
    auto streamer = makeStreamer();
    auto stream = streamer->stream({.method = "POST", .url = stopping->url("/api/chat"), .body = "{}"});
    const Outcome cut = read(stream, [&](std::size_t) {
        stopping.reset();  // its connections go with it
        return true;
    });
    // "unfinished" has its data line but not its blank line. At a normal end such an event would
    // still be delivered; after a broken connection it is dropped, because it may be incomplete.
    EXPECT_EQ(cut.payloads, std::vector<std::string>{"one"});
    ASSERT_TRUE(cut.error);
    EXPECT_EQ(cut.error->kind, APIError::Kind::network);
    EXPECT_EQ(cut.error->status, 0);

    // Nobody listens: network, status 0, before any payload.
    const test::HeldPort nobody;
    auto refusedStreamer = makeStreamer();
    auto refused = refusedStreamer->stream({.method = "POST", .url = nobody.url() + "/api/chat", .body = "{}"});
    const Outcome none = read(refused);
    EXPECT_TRUE(none.payloads.empty());
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->kind, APIError::Kind::network);
    EXPECT_EQ(none.error->status, 0);
    EXPECT_FALSE(none.error->message.empty());
    never->release();
}

TEST_F(SSEStreamerTest, IdleLimitOfTheRequest) {
    auto never = Gate::make();
    // The second piece is never let through in time, so the idle limit is what ends the answer.
    server.on("POST", "/api/chat", eventStream({{.data = "data: start\n\n"}, {.data = "data: more\n\n", .gate = never}}));
    // The limit covers the TLS connect too: a try it ends before "start" (a stalled machine) tries a longer one.
    for (const auto limit : {1s, 4s, 16s}) {
        auto streamer = makeStreamer();
        http::Request request = chat();
        request.idleTimeout = limit;
        auto stream = streamer->stream(std::move(request));
        const Outcome out = read(stream);
        if (out.payloads.empty()) continue;
        // The silence after "start" ends the stream with a network error and not as a normal end,
        // and the payload that came before is kept.
        EXPECT_EQ(out.payloads, std::vector<std::string>{"start"});
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->kind, APIError::Kind::network);
        never->release();
        return;
    }
    never->release();
    // Reached only when the limits of 1, 4 and 16 seconds all ran out before the first payload.
    FAIL() << "No try saw the first payload";
}

TEST_F(SSEStreamerTest, CancelEndsTheStreamNormallyAtOnce) {
    auto never = Gate::make();
    server.on("POST", "/api/chat", eventStream({{.data = "data: a\n\n"}, {.data = "data: b\n\n", .gate = never}}));
    auto streamer = makeStreamer();
    auto stream = streamer->stream(chat());
    // Declared outside the callback so that it can be joined after the reading has ended.
    std::thread canceller;
    const Outcome out = read(stream, [&](std::size_t) {
        // From a third thread, while the consumer goes on to wait.
        canceller = std::thread([streamer] { streamer->cancel(); });
        return true;
    });
    canceller.join();
    EXPECT_EQ(out.payloads, std::vector<std::string>{"a"});
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.otherError, "");
    streamer->cancel();  // again, after the end: nothing happens
    never->release();

    // Cancelled before it starts: the stream ends at once and sends nothing.
    auto early = makeStreamer();
    // The streamer remembers a cancel that came before stream. The request count checked below
    // stays at 1, which is the request of the first half.
    early->cancel();
    auto none = early->stream(chat());
    const Outcome nothing = read(none);
    EXPECT_TRUE(nothing.payloads.empty());
    EXPECT_FALSE(nothing.error);
    EXPECT_EQ(server.requestCount(), 1u);
}

// Does without the fixture because its work guard would keep run() going. Here the context has no
// guard, so run() returns exactly when the streamer has nothing left to do, and the join below
// depends on that.
TEST(SSEStreamerLifetime, DroppingTheStreamEndsItAndFreesTheStreamer) {
    TestServer server(TestServer::Certificate::trusted);
    auto never = Gate::make();
    server.on("POST", "/api/chat", eventStream({{.data = "data: a\n\n"}, {.data = "data: b\n\n", .gate = never}}));
    asio::io_context streamerContext;
    std::weak_ptr<SSEStreamer> weak;
    // Optional, so that the stream can outlive the block below and be destroyed at a chosen
    // moment.
    std::optional<SSEStreamer::Stream> stream;
    {
        http::SessionSettings base;
        base.caFile = test::TestCerts::shared().caFile;
        auto streamer = SSEStreamer::make(streamerContext.get_executor(), base);
        weak = streamer;
        stream.emplace(streamer->stream({.method = "POST", .url = server.url("/api/chat"), .body = "{}"}));
    }
    // The local shared_ptr is gone and the context has not run yet, so nothing can have ended the
    // loop.
    EXPECT_FALSE(weak.expired());  // its read loop keeps it
    // Started only after stream has given the context work, since run() on an idle context returns
    // at once.
    std::thread streamerThread([&streamerContext] { streamerContext.run(); });
    asio::io_context consumer;
    // Returning false after "a" stops the reading but leaves the stream open, so the reset below
    // is what ends it.
    const Outcome out = test::runAwaitable(consumer, collect(&*stream, [](std::size_t) { return false; }));
    EXPECT_EQ(out.payloads, std::vector<std::string>{"a"});
    EXPECT_FALSE(out.error);
    stream.reset();  // the consumer leaves with the second piece still held
    streamerThread.join();  // the context ran out of work: the loop has ended
    // Checked after the join, when no handler on the other thread can still hold a reference.
    EXPECT_TRUE(weak.expired());
    never->release();
}

TEST_F(SSEStreamerTest, ASecondStreamIsRefusedAndTheFirstGoesOn) {
    auto second = Gate::make();
    server.on("POST", "/api/chat", eventStream({{.data = "data: 1\n\n"}, {.data = "data: 2\n\n", .gate = second}}));
    auto streamer = makeStreamer();
    auto first = streamer->stream(chat());
    // Makes sure the first request has arrived before the second stream is tried, so that the
    // count at the end tells whether the second sent one.
    ASSERT_TRUE(server.waitForRequests(1));
    auto again = streamer->stream(chat("/api/other"));
    const Outcome refused = read(again);
    EXPECT_TRUE(refused.payloads.empty());
    ASSERT_TRUE(refused.error);
    // Kind client with status 0 marks a refusal made locally, without any answer from the server.
    EXPECT_EQ(refused.error->kind, APIError::Kind::client);
    EXPECT_EQ(refused.error->status, 0);
    // Released only now, so the first stream was still open during the refusal. It is also read
    // only from here on, so a "1" that arrived earlier must have waited in the stream.
    second->release();
    const Outcome out = read(first);
    EXPECT_EQ(out.payloads, (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(out.error);
    EXPECT_EQ(server.requestCount(), 1u);  // the second sent nothing
}

TEST_F(SSEStreamerTest, ARefusedRequestEndsTheStream) {
    auto streamer = makeStreamer();
    http::Request request = chat();
    // A line break inside a value would start another header line. The request is refused before
    // anything is sent, and the refusal reaches the consumer through the stream as a network
    // error.
    request.headers.emplace_back("Authorization", "Bearer a\r\nX-Evil: 1");
    auto stream = streamer->stream(std::move(request));
    const Outcome out = read(stream);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->kind, APIError::Kind::network);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(SSEStreamerSettings, SessionLimits) {
    http::SessionSettings base;
    base.caFile = "/tmp/ca.pem";
    base.maxRedirects = 3;
    // Only the two time limits are set, to 2 minutes idle and 10 minutes in total; the other
    // settings of the base pass through. The last two checks show the same limits for a default
    // base.
    const http::SessionSettings settings = SSEStreamer::sessionSettings(base);
    EXPECT_EQ(settings.idleTimeout, 120000ms);
    EXPECT_EQ(settings.totalTimeout, 600000ms);
    EXPECT_EQ(settings.caFile, "/tmp/ca.pem");
    EXPECT_EQ(settings.maxRedirects, 3);
    EXPECT_EQ(SSEStreamer::sessionSettings({}).idleTimeout, 120000ms);
    EXPECT_EQ(SSEStreamer::sessionSettings({}).totalTimeout, 600000ms);
}

}  // namespace
}  // namespace horavo
