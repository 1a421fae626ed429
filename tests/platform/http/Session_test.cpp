/*
 * Drives a Session against local test servers and checks what the server received as well as what
 * the caller got back. Tests script the server's replies first, then run the request's coroutine
 * on an io_context and compare the Response, the streamed pieces or the TransportError with what
 * was scripted. Gates hold a reply or a piece back at the server, which lets a test fix the order
 * of events, such as a cancel before the reply. The later tests cover TLS, cancellation, a session
 * destroyed early and streams.
 */
#include "platform/http/Session.h"

#include "platform/http/FieldText.h"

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

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace horavo::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::Gate;
using test::Reply;
using test::TestServer;
using test::runAwaitable;
using ::testing::HasSubstr;

// Keeps one context, server and session for a test. The send() overloads run a request to its end
// on the context; failure() does the same but turns the expected exception into a value to
// inspect. The session is declared last, so it is destroyed before the server and the context.
class SessionTest : public ::testing::Test {
protected:
    Response send(Session& session, Request request) { return runAwaitable(io, session.send(std::move(request))); }
    Response send(Request request) { return send(session, std::move(request)); }

    // The transport failure of a request that must fail.
    TransportError failure(Session& session, Request request) {
        try {
            send(session, std::move(request));
        } catch (const TransportError& e) {
            return e;
        }
        ADD_FAILURE() << "the request did not fail";
        // Reached only after a reported failure. The tests here expect other reasons than this
        // one, so a comparison on the result fails too instead of passing by chance.
        return TransportError(TransportError::Reason::other, "");
    }

    asio::io_context io;
    TestServer server;
    Session session;
};

TEST_F(SessionTest, SendsExactlyTheGivenHeadersAndReadsTheFinalReply) {
    server.on("GET", "/api/thing", Reply::json(R"({"ok":true})").with("X-Trace", "abc").with("Set-Cookie", "a=1"));
    server.on("GET", "/api/thing2", Reply::text("two").with("x-multi", "1").with("X-Multi", "2"));

    Response r = send({.url = server.url("/api/thing?b=2&a=1"), .headers = {{"X-Custom", "v"}, {"X-Empty", ""}}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(r.headers.get("x-trace"), "abc");
    EXPECT_EQ(r.headers.get("CONTENT-TYPE"), "application/json");
    EXPECT_FALSE(r.headers.contains("X-Missing"));
    EXPECT_EQ(r.url, server.url("/api/thing?b=2&a=1"));

    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/api/thing?b=2&a=1");
    EXPECT_EQ(seen.header("X-Custom"), "v");
    // A present but empty field differs from a missing one, which header() gives as an empty
    // optional. libcurl reads a plain "Name:" as an order to leave the field out, so an empty
    // value needs a form of its own.
    EXPECT_EQ(seen.header("X-Empty"), "");
    // Nothing of libcurl's own beyond what the protocol needs.
    EXPECT_FALSE(seen.header("Accept"));
    EXPECT_FALSE(seen.header("User-Agent"));
    EXPECT_FALSE(seen.header("Expect"));
    EXPECT_FALSE(seen.header("Content-Type"));
    EXPECT_FALSE(seen.header("Cookie"));

    // The second request reuses the session; repeated fields join.
    Response two = send({.url = server.url("/api/thing2")});
    // The two spellings count as one field, and the values join in the order they were sent, with
    // a comma and a space.
    EXPECT_EQ(two.headers.get("X-MULTI"), "1, 2");
}

TEST_F(SessionTest, AnyMethodWithOrWithoutABody) {
    server.otherwise([](const test::RecordedRequest& r) { return Reply::text(r.method + ":" + r.body, 201); });
    struct Case {
        std::string method;
        std::optional<std::string> body;
        std::string expected;
    };
    // The cases without a body include POST, where the echo must be "POST:" with nothing after the
    // colon.
    std::vector<Case> cases = {{"POST", R"({"a":1})", "POST:{\"a\":1}"}, {"PUT", "x", "PUT:x"},
                               {"PATCH", "y", "PATCH:y"},             {"DELETE", std::nullopt, "DELETE:"},
                               {"POST", std::nullopt, "POST:"},        {"OPTIONS", std::nullopt, "OPTIONS:"}};
    for (const auto& c : cases) {
        Response r = send({.method = c.method, .url = server.url("/api/x"), .body = c.body});
        EXPECT_EQ(r.status, 201) << c.method;
        EXPECT_EQ(r.body, c.expected) << c.method;
        // No form content type of libcurl's own.
        EXPECT_FALSE(server.requests().back().header("Content-Type")) << c.method;
    }
    send({.method = "PUT", .url = server.url("/api/x"), .headers = {{"Content-Type", "application/json"}}, .body = "{}"});
    EXPECT_EQ(server.requests().back().header("Content-Type"), "application/json");
    // A large body goes at once, without waiting for "100 Continue".
    std::string big(2 * 1024 * 1024, 'z');
    Response r = send({.method = "POST", .url = server.url("/api/big"), .body = big});
    // The echo puts the five characters of "POST:" before the body, so 2 * 1024 * 1024 = 2097152
    // bytes come back as 2097157.
    EXPECT_EQ(r.body.size(), big.size() + 5);
    EXPECT_FALSE(server.requests().back().header("Expect"));
}

TEST_F(SessionTest, PathsReachTheServerAsWritten) {
    server.otherwise([](const test::RecordedRequest&) { return Reply::text("ok"); });
    // libcurl by default resolves dot segments before it sends, which would turn /api/a/../b into
    // /api/b; the encoded slash, dots and plus must not be decoded either.
    for (std::string target : {"/api/tasks/a%2Fb", "/api/tasks/%2E%2E", "/api/a/../b", "/api/./x", "/api/q?x=%2B&y="}) {
        send({.url = server.url(target)});
        EXPECT_EQ(server.requests().back().target, target);
    }
}

TEST_F(SessionTest, EveryStatusIsAReply) {
    server.on("GET", "/404", Reply::json(R"({"error":"Not found"})", 404));
    server.on("GET", "/500", Reply::html("<html>oops</html>", 500));
    // 304 and 204 replies carry no body by the protocol, so the transfer must end at the headers.
    // The ETag shows that the fields of such a reply are still read.
    server.on("GET", "/304", Reply::empty(304).with("ETag", "\"v1\""));
    server.on("GET", "/204", Reply::empty(204));
    EXPECT_EQ(send({.url = server.url("/404")}).status, 404);
    EXPECT_EQ(send({.url = server.url("/404")}).body, R"({"error":"Not found"})");
    EXPECT_EQ(send({.url = server.url("/500")}).status, 500);
    Response notModified = send({.url = server.url("/304")});
    EXPECT_EQ(notModified.status, 304);
    EXPECT_EQ(notModified.body, "");
    EXPECT_EQ(notModified.headers.get("etag"), "\"v1\"");
    EXPECT_EQ(send({.url = server.url("/204")}).status, 204);
}

TEST_F(SessionTest, ScriptedRepliesComeInTurn) {
    // Replies in the list are used up one per request and the last one repeats: the three POSTs
    // below get 503, 200 and then the second reply again.
    server.on("POST", "/api/timer/stop",
              std::vector<Reply>{Reply::json(R"({"error":"busy"})", 503), Reply::json(R"({"running":false})")});
    server.on("*", "/api/any", Reply::text("any method"));
    server.on("GET", "/api/echo", [](const test::RecordedRequest& r) { return Reply::text(r.query()); });
    std::vector<std::string> seen;
    server.onRequest([&](const test::RecordedRequest& r) { seen.push_back(r.method + " " + r.target); });

    EXPECT_EQ(send({.method = "POST", .url = server.url("/api/timer/stop")}).status, 503);
    EXPECT_EQ(send({.method = "POST", .url = server.url("/api/timer/stop")}).status, 200);
    EXPECT_EQ(send({.method = "POST", .url = server.url("/api/timer/stop")}).body, R"({"running":false})");
    EXPECT_EQ(send({.method = "DELETE", .url = server.url("/api/any")}).body, "any method");
    EXPECT_EQ(send({.url = server.url("/api/echo?a=1&b=%2B")}).body, "a=1&b=%2B");
    // The path is scripted for POST only, so a PUT falls through to the server's own 404.
    Response unscripted = send({.method = "PUT", .url = server.url("/api/timer/stop")});
    EXPECT_EQ(unscripted.status, 404);
    EXPECT_EQ(unscripted.body, "No route");
    ASSERT_EQ(server.requestCount(), 6u);
    EXPECT_EQ(seen.back(), "PUT /api/timer/stop");
}

TEST_F(SessionTest, DecompressesReplies) {
    // "compressed reply" gzipped.
    const unsigned char gz[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x4b, 0xce,
                                0xcf, 0x2d, 0x28, 0x4a, 0x2d, 0x2e, 0x4e, 0x4d, 0x51, 0x28, 0x4a, 0x2d,
                                0xc8, 0xa9, 0x04, 0x00, 0xd0, 0x61, 0x21, 0x8d, 0x10, 0x00, 0x00, 0x00};
    // The length is given because the data contains zero bytes, at which a string built from the
    // pointer alone would stop.
    server.on("GET", "/gz", Reply::text(std::string(reinterpret_cast<const char*>(gz), sizeof gz))
                                .with("Content-Encoding", "gzip"));
    Response r = send({.url = server.url("/gz")});
    EXPECT_EQ(r.body, "compressed reply");
    EXPECT_THAT(server.requests().at(0).header("Accept-Encoding").value_or(""), HasSubstr("gzip"));

    // The codings are offered in one field; a caller's own goes instead, as given.
    const auto offers = [](const test::RecordedRequest& r) {
        std::vector<std::string> out;
        for (const auto& [name, value] : r.headers)
            if (equalsIgnoringCase(name, "accept-encoding")) out.push_back(value);
        return out;
    };
    EXPECT_EQ(offers(server.requests().at(0)).size(), 1u);
    r = send({.url = server.url("/gz"), .headers = {{"X-Other", "1"}}});
    EXPECT_EQ(r.body, "compressed reply");
    EXPECT_EQ(offers(server.requests().at(1)).size(), 1u);
    send({.url = server.url("/gz"), .headers = {{"Accept-Encoding", "identity"}}});
    EXPECT_EQ(offers(server.requests().at(2)), std::vector<std::string>{"identity"});
}

TEST_F(SessionTest, TransportFailures) {
    // A port nobody listens on, and nobody can take.
    const test::HeldPort nobody;
    // Nothing was sent when the connection was refused, and unsent() says so; a caller may repeat
    // such a request without it being done twice.
    auto refused = failure(session, {.url = nobody.url() + "/api/x"});
    EXPECT_EQ(refused.reason(), TransportError::Reason::connect);
    EXPECT_TRUE(refused.unsent());
    EXPECT_STRNE(refused.what(), "");

    // Connected and sent, then cut off: the server may have acted on it.
    server.on("GET", "/drop", Reply::dropped());
    // The reason is the same as for the refused port, so unsent() is what tells the two cases
    // apart.
    const auto dropped = failure(session, {.url = server.url("/drop")});
    EXPECT_EQ(dropped.reason(), TransportError::Reason::connect);
    EXPECT_FALSE(dropped.unsent());

    // Any exception type will do here, as the list mixes foreign schemes with text that isn't a
    // URL at all; the ftp case is then pinned to its reason below.
    for (std::string url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/", "not a url"})
        EXPECT_ANY_THROW(send({.url = url})) << url;
    EXPECT_EQ(failure(session, {.url = "ftp://127.0.0.1/x"}).reason(), TransportError::Reason::protocol);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(SessionTest, RefusesUnsafeRequestsBeforeSending) {
    // Line breaks in a value or the URL could start a field of their own, and a space in the
    // method could shift the parts of the request line. The value with a NUL is built with its
    // length of 3, since the literal alone would end after "a".
    std::vector<Request> bad = {
        {.url = server.url("/x"), .headers = {{"Authorization", "Bearer a\r\nX-Injected: 1"}}},
        {.url = server.url("/x"), .headers = {{"Authorization", "Bearer a\nb"}}},
        {.url = server.url("/x"), .headers = {{"X", std::string("a\0b", 3)}}},
        {.url = server.url("/x"), .headers = {{"Bad Name", "v"}}},
        {.url = server.url("/x"), .headers = {{"", "v"}}},
        {.method = "GET /evil", .url = server.url("/x")},
        {.method = "", .url = server.url("/x")},
        {.url = server.url("/x\r\nHost: evil")},
    };
    for (auto& request : bad) EXPECT_THROW(send(std::move(request)), InvalidRequest);
    // The context isn't run here, so the check must throw from stream() itself and not wait for
    // head() or next().
    EXPECT_THROW(session.stream({.url = server.url("/x"), .headers = {{"X", "a\rb"}}}), InvalidRequest);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SessionTest, TimeOutWithoutDataAndInAll) {
    auto gate = Gate::make();
    server.on("GET", "/held", Reply::text("late").heldBy(gate));
    // The gate stays shut, so the reply doesn't arrive and the idle limit of 100 ms runs out.
    auto idle = failure(session, {.url = server.url("/held"), .idleTimeout = 100ms});
    EXPECT_EQ(idle.reason(), TransportError::Reason::timeout);

    // Data keeps coming, but the whole exchange takes too long.
    Reply dribble = Reply::text("");
    // Twenty pieces 40 ms apart take about 800 ms. Each gap is far below the 5 s idle limit, so
    // the 200 ms total limit is what ends the exchange, after roughly five pieces.
    for (int i = 0; i < 20; ++i) dribble.pieces.push_back({.data = "x", .delay = 40ms});
    server.on("GET", "/dribble", dribble);
    auto total = failure(session, {.url = server.url("/dribble"), .idleTimeout = 5s, .totalTimeout = 200ms});
    EXPECT_EQ(total.reason(), TransportError::Reason::timeout);
    gate->release();

    // The session's own defaults apply when a request sets none.
    Session quick({.idleTimeout = 100ms});
    auto gate2 = Gate::make();
    server.on("GET", "/held2", Reply::text("late").heldBy(gate2));
    EXPECT_EQ(failure(quick, {.url = server.url("/held2")}).reason(), TransportError::Reason::timeout);
    gate2->release();
}

TEST_F(SessionTest, CapsTheReplyBody) {
    server.on("GET", "/big", Reply::text(std::string(1000, 'a')));
    Reply chunked = Reply::text("");
    // Ten pieces of 100 bytes make 1000, so with a cap of 999 the body goes over only in the last
    // piece.
    for (int i = 0; i < 10; ++i) chunked.pieces.push_back({.data = std::string(100, 'b')});
    server.on("GET", "/chunked", chunked);
    EXPECT_EQ(failure(session, {.url = server.url("/big"), .maxBodyBytes = 999}).reason(),
              TransportError::Reason::tooLarge);
    EXPECT_EQ(failure(session, {.url = server.url("/chunked"), .maxBodyBytes = 999}).reason(),
              TransportError::Reason::tooLarge);
    // The cap is inclusive: 1000 bytes pass at 1000 and fail at 999.
    EXPECT_EQ(send({.url = server.url("/big"), .maxBodyBytes = 1000}).body.size(), 1000u);
    Session small({.maxBodyBytes = 10});
    EXPECT_EQ(failure(small, {.url = server.url("/big")}).reason(), TransportError::Reason::tooLarge);
}

TEST_F(SessionTest, RedirectsKeepTheTokenOnTheSameOriginOnly) {
    TestServer other;
    const std::string auth = "Bearer secret";
    server.on("GET", "/same", Reply::redirect(302, "/final"));
    server.on("GET", "/final", Reply::text("here"));
    // "localhost" is another host name for the same loopback address.
    server.on("GET", "/away", Reply::redirect(307, "http://localhost:" + std::to_string(other.port()) + "/final"));
    other.on("GET", "/final", Reply::text("there"));
    server.on("GET", "/ftp", Reply::redirect(302, "ftp://127.0.0.1/x"));

    Response same = send({.url = server.url("/same"), .headers = {{"Authorization", auth}}});
    EXPECT_EQ(same.body, "here");
    EXPECT_EQ(same.url, server.url("/final"));
    EXPECT_EQ(server.requests().back().header("Authorization"), auth);

    // Host and port both change on this hop. Authorization is dropped while X-Keep goes along, so
    // the removal concerns the credential and not the caller's fields at large.
    Response away = send({.url = server.url("/away"), .headers = {{"Authorization", auth}, {"X-Keep", "1"}}});
    EXPECT_EQ(away.body, "there");
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_FALSE(other.requests().at(0).header("Authorization"));
    EXPECT_EQ(other.requests().at(0).header("X-Keep"), "1");

    // A redirect can't reach a scheme that a direct request is refused; both give the protocol
    // reason.
    EXPECT_EQ(failure(session, {.url = server.url("/ftp")}).reason(), TransportError::Reason::protocol);

    // The reply points back at itself, so the request ends only because the session gives up
    // following.
    server.on("GET", "/loop", Reply::redirect(302, "/loop"));
    EXPECT_EQ(failure(session, {.url = server.url("/loop")}).reason(), TransportError::Reason::protocol);
}

TEST(SessionTLS, VerifiesTheServerAndKeepsTheTokenFromImpostors) {
    asio::io_context io;
    const auto& certs = test::TestCerts::shared();
    Session session({.caFile = certs.caFile});
    const std::string auth = "Bearer secret";

    TestServer good(TestServer::Certificate::trusted);
    good.on("GET", "/api/x", Reply::text("secure"));
    EXPECT_EQ(runAwaitable(io, session.send({.url = good.url("/api/x")})).body, "secure");

    for (auto which : {TestServer::Certificate::selfSigned, TestServer::Certificate::otherHost}) {
        TestServer bad(which);
        bad.on("GET", "/api/x", Reply::text("impostor"));
        try {
            runAwaitable(io, session.send({.url = bad.url("/api/x"), .headers = {{"Authorization", auth}}}));
            ADD_FAILURE() << "an unverified server was accepted";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.reason(), TransportError::Reason::tls) << e.what();
        }
        // Verification fails during the handshake, before a request is written, so the impostor
        // doesn't get to see the token.
        EXPECT_EQ(bad.requestCount(), 0u);
    }

    // Without the test CA the system's store decides, and it does not know ours.
    Session system;
    EXPECT_THROW(runAwaitable(io, system.send({.url = good.url("/api/x")})), TransportError);

    // From https to http the token stays behind, even on the same host.
    TestServer plain;
    plain.on("GET", "/final", Reply::text("plain"));
    good.on("GET", "/down", Reply::redirect(302, plain.url("/final")));
    Response down = runAwaitable(io, session.send({.url = good.url("/down"), .headers = {{"Authorization", auth}}}));
    EXPECT_EQ(down.body, "plain");
    ASSERT_EQ(plain.requestCount(), 1u);
    EXPECT_FALSE(plain.requests().at(0).header("Authorization"));
}

TEST_F(SessionTest, ACancelledCallerStillReceivesItsReply) {
    auto gate = Gate::make();
    server.on("GET", "/slow", Reply::text("worth the wait").heldBy(gate));
    asio::cancellation_signal cancel;
    // Once the request is at the server, cancel the caller, then let the reply go.
    server.onRequest([&](const test::RecordedRequest&) {
        // A cancellation_signal must not be used from several threads at once, so the emit is
        // posted to the context that runs the coroutine instead of being done in the server's
        // callback.
        asio::post(io, [&] {
            // Emitted before the release, so the reply can't win the race. The type all includes
            // terminal, the kind a coroutine started with co_spawn listens to by default.
            cancel.emit(asio::cancellation_type::all);
            gate->release();
        });
    });
    std::optional<Response> received;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Named, not a braced temporary: g++ 12 mishandles those inside co_await.
            Request request{.url = server.url("/slow")};
            received = co_await session.send(std::move(request));
        },
        asio::bind_cancellation_slot(cancel.slot(), [](std::exception_ptr e) {
            // Rethrowing makes an exception in the coroutine come out of io.run() and fail the
            // test.
            if (e) std::rethrow_exception(e);
        }));
    io.run();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->body, "worth the wait");
}

TEST_F(SessionTest, ARequestOutlivesItsSession) {
    auto gate = Gate::make();
    server.on("GET", "/slow", Reply::text("delivered").heldBy(gate));
    auto owned = std::make_unique<Session>();
    std::optional<Response> received;
    asio::co_spawn(
        io,
        [&, s = owned.get()]() -> asio::awaitable<void> {
            Request request{.url = server.url("/slow")};
            received = co_await s->send(std::move(request));
        },
        asio::detached);
    io.poll();  // starts the coroutine, which hands the request over
    // poll() doesn't block, so this wait is what proves the request has reached the server before
    // the session is destroyed.
    ASSERT_TRUE(server.waitForRequests(1));
    owned.reset();
    gate->release();
    // run() goes on until the coroutine has its reply. No restart() is needed, as the waiting
    // request kept poll() from running out of work.
    io.run();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->body, "delivered");
}

TEST_F(SessionTest, StreamsTheBodyAsItArrives) {
    auto second = Gate::make();
    Reply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    // The second piece waits for its gate, so a session that held the body back until its end
    // would leave the first loop waiting.
    reply.pieces = {{.data = "data: one\n\n"}, {.data = "data: two\n\n", .gate = second}};
    server.on("POST", "/api/chat", reply);

    auto stream = session.stream({.method = "POST", .url = server.url("/api/chat"), .body = "{}"});
    std::vector<std::string> events;
    runAwaitable(io, [&]() -> asio::awaitable<void> {
        ResponseHead head = co_await stream->head();
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.headers.get("content-type"), "text/event-stream");
        std::string seen;
        // The first piece comes while the second is still held at the server.
        while (seen.find("one\n\n") == std::string::npos) {
            // Piece boundaries on the client needn't match the server's, so pieces are added up
            // until the whole first event is there.
            auto piece = co_await stream->next();
            EXPECT_TRUE(piece);
            // ASSERT_TRUE can't be used in a coroutine, since it expands to a plain return.
            // Leaving early keeps events empty, and the ElementsAre check then fails.
            if (!piece) co_return;
            seen += *piece;
        }
        events.push_back(seen);
        second->release();
        std::string rest;
        while (auto piece = co_await stream->next()) rest += *piece;
        events.push_back(rest);
        EXPECT_EQ(co_await stream->next(), std::nullopt);  // the end stays the end
    }());
    EXPECT_THAT(events, ::testing::ElementsAre("data: one\n\n", "data: two\n\n"));
    EXPECT_EQ(server.requests().at(0).body, "{}");
}

TEST_F(SessionTest, StreamFailures) {
    // A stream that goes quiet fails after what it delivered.
    auto never = Gate::make();
    Reply quiet = Reply::text("");
    // The gate stays shut until the end of the test, so the stream delivers "first" and then runs
    // into the idle limit.
    quiet.pieces = {{.data = "first"}, {.data = "never", .gate = never}};
    server.on("GET", "/quiet", quiet);
    // The limit also runs until the first piece: long beside a busy machine's delays.
    auto stream = session.stream({.url = server.url("/quiet"), .idleTimeout = 1s});
    std::string got;
    std::optional<TransportError> error;
    runAwaitable(io, [&]() -> asio::awaitable<void> {
        try {
            while (auto piece = co_await stream->next()) got += *piece;
        } catch (const TransportError& e) {
            error = e;
        }
    }());
    EXPECT_EQ(got, "first");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason(), TransportError::Reason::timeout);

    // No connection: the head fails.
    const test::HeldPort nobody;
    // stream() returns even though nobody listens; the failure is reported when the head is
    // awaited.
    auto refused = session.stream({.url = nobody.url() + "/x"});
    EXPECT_THROW(runAwaitable(io, refused->head()), TransportError);

    // A failure status is a reply whose body streams like any other.
    server.on("GET", "/denied", Reply::json(R"({"error":"nope"})", 401));
    auto denied = session.stream({.url = server.url("/denied")});
    auto [status, body] = runAwaitable(io, [&]() -> asio::awaitable<std::pair<long, std::string>> {
        auto head = co_await denied->head();
        std::string all;
        while (auto piece = co_await denied->next()) all += *piece;
        co_return std::pair{head.status, all};
    }());
    EXPECT_EQ(status, 401);
    EXPECT_EQ(body, R"({"error":"nope"})");

    // Dropping a stream ends its transfer; the session goes on serving.
    auto held = Gate::make();
    Reply endless = Reply::text("");
    endless.pieces = {{.data = "a"}, {.data = "b", .gate = held}};
    server.on("GET", "/endless", endless);
    auto dropped = session.stream({.url = server.url("/endless")});
    // Its transfer stays open on the context while the stream is there.
    EXPECT_EQ(test::runUntilDone(io, dropped->next()), "a");
    // The second piece is still held, so the transfer is unfinished when the stream goes. The next
    // send() shares the session and the context and must complete all the same.
    dropped.reset();
    server.on("GET", "/after", Reply::text("still here"));
    EXPECT_EQ(send({.url = server.url("/after")}).body, "still here");
    held->release();
    never->release();
}

}  // namespace
}  // namespace horavo::http
