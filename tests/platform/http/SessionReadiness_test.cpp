// The multi handle's readiness against one loopback server: requests in
// flight on contexts run by several threads each end as they should, never
// by a stall until their idle limit (what a lost wait, a stale watch or a
// missed edge looks like); connections are reused and the cache shrinks
// after a burst; a reply that is in when a busy context comes back is read,
// not timed out.

#include "platform/http/MultiService.h"
#include "platform/http/Session.h"

#include "tests/support/HeldPort.h"
#include "tests/support/TestServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace horavo::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::Reply;
using test::TestServer;
using Clock = std::chrono::steady_clock;

// Far longer than any request here takes on a busy machine. A stall runs
// into the limit (where the timer finds what is in and may still end the
// request well); no request may take half of it.
constexpr auto IDLE_LIMIT = 30s;
constexpr auto BOUND = IDLE_LIMIT / 2;

// Writes its reply as soon as it accepts a connection, before the request
// comes, and closes the connection once the client has: the reply is in
// before the client waits for it.
class EagerServer {
public:
    EagerServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        asio::co_spawn(io_, accept(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~EagerServer() {
        asio::post(io_, [this] { io_.stop(); });
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

private:
    asio::awaitable<void> accept() {
        for (;;) {
            auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }
    static asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        static const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\neager";
        boost::system::error_code ec;
        co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
        char sink[4096];
        while (!ec) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

struct Outcome {
    std::string body;
    std::optional<TransportError> error;
    Clock::duration took{};
};

// Sends the request and notes how it ended and how long it took.
asio::awaitable<void> sendNoting(Session& session, Request request, Outcome& o) {
    const auto start = Clock::now();
    try {
        o.body = (co_await session.send(std::move(request))).body;
    } catch (const TransportError& e) {
        o.error = e;
    }
    o.took = Clock::now() - start;
}

// The number of outcomes that are not `body` within the bound (or, for an
// empty `body`, a refused connection); the first is reported.
int wrongOutcomes(const std::vector<Outcome>& outcomes, const std::string& body) {
    int wrong = 0;
    for (const Outcome& o : outcomes) {
        const bool fine = (body.empty() ? o.error && o.error->reason() == TransportError::Reason::connect &&
                                              o.error->unsent()
                                        : !o.error && o.body == body) &&
                          o.took < BOUND;
        if (!fine && wrong++ == 0)
            ADD_FAILURE() << "first wrong: " << (o.error ? o.error->what() : "body of " + std::to_string(o.body.size()))
                          << " after " << std::chrono::duration_cast<std::chrono::milliseconds>(o.took).count()
                          << " ms";
    }
    return wrong;
}

// Runs `count` requests at once, each made by `make(i)`, on a context run by
// `threads` threads, and gives what each ended with.
std::vector<Outcome> inFlight(Session& session, int count, int threads, const std::function<Request(int)>& make) {
    asio::io_context io;
    std::vector<Outcome> outcomes(count);
    for (int i = 0; i < count; ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> { co_await sendNoting(session, make(i), outcomes[i]); },
            asio::detached);
    }
    std::vector<std::thread> runners;
    for (int t = 0; t < threads; ++t) runners.emplace_back([&] { io.run(); });
    for (auto& t : runners) t.join();
    return outcomes;
}

class SessionReadiness : public ::testing::Test {
protected:
    SessionReadiness() {
        server.on("GET", "/keep", Reply::text("kept"));
        Reply chunked = Reply::text("");
        // The second piece comes apart: libcurl must be waited for again
        // after the first.
        chunked.pieces = {{"chun"}, {"ked", 20ms}};
        server.on("GET", "/chunked", chunked);
        server.on("GET", "/big", Reply::text(std::string(4 << 20, 'b')));
    }

    TestServer server;
    Session session{{.idleTimeout = IDLE_LIMIT}};
};

TEST_F(SessionReadiness, ManyInFlightEachEndAsTheyShould) {
    test::HeldPort refused;
    EagerServer eager;
    struct Row {
        const char* name;
        int count;
        std::function<Request(int)> make;
        std::string body;  // empty: it fails to connect
    };
    const std::vector<Row> table = {
        {"keep-alive", 200, [&](int) { return Request{.url = server.url("/keep")}; }, "kept"},
        {"Connection: close", 200,
         [&](int) { return Request{.url = server.url("/keep"), .headers = {{"Connection", "close"}}}; }, "kept"},
        {"chunked", 200, [&](int) { return Request{.url = server.url("/chunked")}; }, "chunked"},
        {"a big body", 16, [&](int) { return Request{.url = server.url("/big")}; }, std::string(4 << 20, 'b')},
        {"a reply in before the request", 200, [&](int) { return Request{.url = eager.url()}; }, "eager"},
        {"a refused port", 50, [&](int) { return Request{.url = refused.url() + "/x"}; }, ""},
    };
    for (int threads : {2, 4}) {
        for (const Row& row : table) {
            SCOPED_TRACE(std::string(row.name) + " on " + std::to_string(threads) + " threads");
            EXPECT_EQ(wrongOutcomes(inFlight(session, row.count, threads, row.make), row.body), 0);
        }
    }
}

// The next request comes after the context went idle and its kept
// connection's wait was cancelled, but before that wait has ended.
TEST_F(SessionReadiness, ARequestRightAfterTheContextWentIdle) {
    asio::io_context io;
    std::vector<Outcome> outcomes(5);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (Outcome& o : outcomes) {
                Request request{.url = server.url("/keep")};
                co_await sendNoting(session, std::move(request), o);
                co_await asio::post(io, asio::use_awaitable);
            }
        },
        asio::detached);
    io.run();
    EXPECT_EQ(wrongOutcomes(outcomes, "kept"), 0);
    EXPECT_EQ(server.acceptedConnections(), 1u);
}

// Each cycle's sockets are closed before the next one's open, which so take
// the same descriptor numbers.
TEST_F(SessionReadiness, CloseAndReconnectCyclesReuseDescriptorNumbers) {
    for (int cycle = 0; cycle < 40; ++cycle) {
        auto outcomes = inFlight(session, 4, 2, [&](int) {
            return Request{.url = server.url("/keep"), .headers = {{"Connection", "close"}}};
        });
        ASSERT_EQ(wrongOutcomes(outcomes, "kept"), 0) << "cycle " << cycle;
    }
    EXPECT_EQ(server.acceptedConnections(), 160u);
}

TEST_F(SessionReadiness, ConnectionsAreReusedAndTheCacheShrinksAfterABurst) {
    {
        // One after another: one connection.
        asio::io_context io;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < 30; ++i) {
                    Request request{.url = server.url("/keep")};
                    co_await session.send(std::move(request));
                }
            },
            asio::detached);
        io.run();
        EXPECT_EQ(server.acceptedConnections(), 1u);
    }
    ASSERT_TRUE(server.waitForOpenConnectionsAtMost(0));

    // A burst held at the server until all of it is there opens a
    // connection each. While a request still runs, those idle past the age
    // close, down to the floor; once nothing runs, down to the floor at once.
    constexpr std::size_t FLOOR = 8;
    constexpr int BURST = 40;
    auto burstGate = test::Gate::make();
    auto lastGate = test::Gate::make();
    server.on("GET", "/held", Reply::text("held").heldBy(burstGate));
    server.on("GET", "/last", Reply::text("last").heldBy(lastGate));
    asio::io_context io;
    std::vector<std::string> bodies(BURST + 1);
    for (int i = 0; i <= BURST; ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                Request request{.url = server.url(i < BURST ? "/held" : "/last")};
                bodies[i] = (co_await session.send(std::move(request))).body;
            },
            asio::detached);
    }
    std::vector<std::thread> runners;
    for (int t = 0; t < 2; ++t) runners.emplace_back([&] { io.run(); });
    EXPECT_TRUE(server.waitForRequests(30 + BURST + 1));
    EXPECT_EQ(server.openConnections(), static_cast<std::size_t>(BURST + 1));
    burstGate->release();
    EXPECT_TRUE(server.waitForReplies(30 + BURST));
    asio::post(io, [&] { MultiService::of(io.get_executor()).setIdleConnectionAge(1ms); });
    EXPECT_TRUE(server.waitForOpenConnectionsAtMost(FLOOR + 1)) << server.openConnections() << " open";
    lastGate->release();
    for (auto& t : runners) t.join();
    EXPECT_TRUE(server.waitForOpenConnectionsAtMost(FLOOR)) << server.openConnections() << " open";
    for (int i = 0; i < BURST; ++i) EXPECT_EQ(bodies[i], "held");
    EXPECT_EQ(bodies[BURST], "last");

    // What is left serves the next burst.
    auto again = inFlight(session, BURST, 2, [&](int) { return Request{.url = server.url("/keep")}; });
    EXPECT_EQ(wrongOutcomes(again, "kept"), 0);
}

// The context's only thread is busy past the request's total limit while
// the whole reply comes in: the reply is read, not failed as a time-out, on
// a new connection and on a kept one.
TEST_F(SessionReadiness, ABusyContextReadsTheReplyThatIsInBeforeJudgingTheLimit) {
    constexpr auto LIMIT = 300ms;
    asio::io_context io;
    std::atomic<int> seen{0};
    server.onRequest([&](const test::RecordedRequest&) {
        const int n = ++seen;
        asio::post(io, [&, n] {
            // Holds the context until the reply is written and the limit has passed.
            const auto start = Clock::now();
            EXPECT_TRUE(server.waitForReplies(static_cast<std::size_t>(n)));
            std::this_thread::sleep_until(start + LIMIT + 100ms);
        });
    });
    std::vector<Outcome> outcomes(2);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (Outcome& o : outcomes) {
                // Named: g++ 12 mishandles a temporary aggregate in a co_await's arguments.
                Request request{.url = server.url("/keep"), .idleTimeout = LIMIT, .totalTimeout = LIMIT};
                co_await sendNoting(session, std::move(request), o);
            }
        },
        asio::detached);
    io.run();
    server.onRequest(nullptr);
    for (const Outcome& o : outcomes) {
        EXPECT_FALSE(o.error) << o.error->what();
        EXPECT_EQ(o.body, "kept");
    }
    EXPECT_EQ(server.acceptedConnections(), 1u);
}

}  // namespace
}  // namespace horavo::http
