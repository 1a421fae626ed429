// Redirects against a plain node http server that logs each request as it
// came, so the follow-up's method, fields and body are seen on the wire.

#include "platform/http/Session.h"

#include "tests/support/RunAwaitable.h"
#include "tests/support/SocketPeerProcess.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace horavo::http {
namespace {

namespace asio = boost::asio;
using test::runAwaitable;
using test::PeerProcess;

// Gives each test its own node process, session and io_context, so neither the log lines nor the
// counter carry over. A test builds a request with through(), runs it, then asks logged() for the
// line of the follow-up, which it finds by the unique final path.
class SessionRedirects : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, which is why url() and logged() may
        // use peer without checking it.
        peer = PeerProcess::start("redirect-server.js", {});
        ASSERT_TRUE(peer);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(peer->port()) + path; }

    // A request to /redirect/STATUS that leads on to /final?n=N (a fresh N each time).
    Request through(long status, const std::string& method, std::optional<std::string> body, std::string& finalPath) {
        finalPath = "/final?n=" + std::to_string(++counter);
        Request r{.method = method, .url = url("/redirect/" + std::to_string(status) + "?to=" + finalPath)};
        r.headers = {{"Accept", "application/json"}};
        if (body) {
            r.body = body;
            r.headers.emplace_back("Content-Type", "application/json");
        }
        return r;
    }

    // The peer's log line for the request that reached `path`.
    std::string logged(const std::string& path) {
        // The text on both sides matters: the opening part keeps the redirect's own line, where
        // the path stands after to=, from matching, and the closing quote keeps n=1 from matching
        // n=10.
        const std::string needle = "\"url\":\"" + path + "\"";
        // A non-fatal check, since ASSERT_TRUE can't be used in a function that returns a value.
        // Without a match the caller gets an empty string, in which its own search finds nothing.
        EXPECT_TRUE(peer->waitFor(needle)) << path;
        for (const auto& line : peer->lines())
            if (line.find(needle) != std::string::npos) return line;
        return {};
    }

    // Reply headers without the clock's.
    static HeaderList timeless(const Headers& headers) {
        // Two replies made one after the other may fall in different seconds, so their Date fields
        // could differ where all else is equal.
        HeaderList out = headers.entries();
        std::erase_if(out, [](const auto& f) { return f.first == "Date" || f.first == "date"; });
        return out;
    }

    asio::io_context io;
    std::unique_ptr<PeerProcess> peer;
    Session session;
    int counter = 0;
};

TEST_F(SessionRedirects, After303EveryMethodButHeadFollowsWithAPlainGet) {
    const std::string body = R"({"a":1})";
    for (const char* method : {"PUT", "PATCH", "DELETE", "POST"}) {
        SCOPED_TRACE(method);
        std::string finalPath;
        const Response reply = runAwaitable(io, session.send(through(303, method, body, finalPath)));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.url, url(finalPath));
        const std::string line = logged(finalPath);
        // An empty bodyHeaders list along with the empty body shows that the Content-Type set by
        // through() was dropped with the body it described.
        EXPECT_NE(line.find(R"("method":"GET","url":")" + finalPath + R"(","bodyHeaders":[],"body":"")"),
                  std::string::npos)
            << line;
        // The redirect itself received the original request.
        const auto lines = peer->lines();
        // The peer logs the body as a JSON string, hence the backslashes in the raw literal. Both
        // finds must hit the same line, so the method and the body belong to one request.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(std::string("\"method\":\"") + method + "\",\"url\":\"/redirect/303?to=" + finalPath) !=
                       std::string::npos &&
                   l.find(R"("bodyHeaders":["content-type","content-length"],"body":"{\"a\":1}")") != std::string::npos;
        })) << method;
    }
    // A HEAD stays a HEAD.
    std::string finalPath;
    EXPECT_EQ(runAwaitable(io, session.send(through(303, "HEAD", std::nullopt, finalPath))).status, 200);
    EXPECT_NE(logged(finalPath).find(R"("method":"HEAD")"), std::string::npos);
}

TEST_F(SessionRedirects, After307And308TheMethodAndBodyStay) {
    const std::string body = R"({"a":1})";
    for (long status : {307L, 308L}) {
        for (const char* method : {"PUT", "PATCH", "DELETE", "POST"}) {
            SCOPED_TRACE(std::string(method) + " " + std::to_string(status));
            std::string finalPath;
            const Response reply = runAwaitable(io, session.send(through(status, method, body, finalPath)));
            EXPECT_EQ(reply.status, 200);
            const std::string line = logged(finalPath);
            EXPECT_NE(line.find(std::string(R"("method":")") + method + R"(","url":")" + finalPath +
                                R"(","bodyHeaders":["content-type","content-length"],"body":"{\"a\":1}")"),
                      std::string::npos)
                << line;
        }
    }
}

TEST_F(SessionRedirects, StreamAndSendReportTheReplyWhoseBodyTheyGive) {
    for (long status : {300L, 301L, 302L, 303L, 307L, 308L}) {
        SCOPED_TRACE(status);
        // Both ways to the same place.
        std::string finalPath;
        // One request serves both calls, so both end at the same final path. The peer then has two
        // lines for it, and this test compares the replies instead of calling logged().
        const Request request = through(status, "GET", std::nullopt, finalPath);
        const Response sent = runAwaitable(io, session.send(request));
        auto stream = session.stream(request);
        const auto [head, body] = runAwaitable(io, [&]() -> asio::awaitable<std::pair<ResponseHead, std::string>> {
            ResponseHead h = co_await stream->head();
            std::string all;
            while (auto piece = co_await stream->next()) all += *piece;
            co_return std::pair{std::move(h), std::move(all)};
        }());
        // The sent reply is checked against fixed values first, and the streamed one is then
        // compared with it. A stream that gave the head of the redirect would show its 3xx status
        // here.
        EXPECT_EQ(sent.status, 200);
        EXPECT_EQ(sent.headers.get("X-Final"), "yes");
        EXPECT_EQ(sent.body, R"({"method":"GET","url":")" + finalPath + R"(","body":""})");
        EXPECT_EQ(sent.url, url(finalPath));
        EXPECT_EQ(head.status, sent.status);
        EXPECT_EQ(timeless(head.headers), timeless(sent.headers));
        EXPECT_EQ(body, sent.body);
        EXPECT_EQ(head.url, sent.url);
    }
}

}  // namespace
}  // namespace horavo::http
