/*
 * Runs coroutines on one Session from several threads over a single io_context and checks that
 * each request gets its own reply. The first half mixes send() and stream() and compares the
 * echoed paths; the second destroys the session while five replies are still held at the server.
 * The gate orders that half: the requests must have arrived before the session goes, and the
 * session must be gone before the replies are let out.
 */
#include "platform/http/Session.h"

#include "tests/support/TestServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace horavo::http {
namespace {

namespace asio = boost::asio;
using test::Reply;
using test::TestServer;

// Many requests at once from several threads on one session, and a session
// dropped while its requests are still out: every one completes.
TEST(SessionConcurrency, ParallelRequestsAllComplete) {
    TestServer server;
    server.otherwise([](const test::RecordedRequest& r) { return Reply::text("echo " + r.target); });

    asio::io_context io;
    auto session = std::make_unique<Session>();
    constexpr int COUNT = 20;
    std::atomic<int> done{0};
    std::vector<std::string> bodies(COUNT);
    for (int i = 0; i < COUNT; ++i) {
        asio::co_spawn(
            io,
            [&, i, s = session.get()]() -> asio::awaitable<void> {
                Request request{.url = server.url("/api/item/" + std::to_string(i))};
                if (i % 4 == 0) {
                    auto stream = s->stream(std::move(request));
                    std::string all;
                    while (auto piece = co_await stream->next()) all += *piece;
                    // Each coroutine writes its own element of a vector that isn't resized, so the
                    // four threads need no lock; the joins come before the reads.
                    bodies[i] = all;
                } else {
                    Response r = co_await s->send(std::move(request));
                    bodies[i] = r.body;
                }
                ++done;
            },
            asio::detached);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(done.load(), COUNT);
    for (int i = 0; i < COUNT; ++i) EXPECT_EQ(bodies[i], "echo /api/item/" + std::to_string(i));
    EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(COUNT));

    // The session goes while its requests are still at the server.
    auto gate = test::Gate::make();
    server.on("GET", "/held", Reply::text("late").heldBy(gate));
    // run() returned because the work ran out, which leaves the context stopped; without this the
    // new threads would return at once.
    io.restart();
    std::atomic<int> late{0};
    for (int i = 0; i < 5; ++i) {
        asio::co_spawn(
            io,
            [&, s = session.get()]() -> asio::awaitable<void> {
                Request request{.url = server.url("/held")};
                Response r = co_await s->send(std::move(request));
                if (r.body == "late") ++late;
            },
            asio::detached);
    }
    threads.clear();
    for (int t = 0; t < 3; ++t) threads.emplace_back([&] { io.run(); });
    // The five coroutines hold a raw session pointer, so each must have made its send() call
    // before reset(). A count of 20 + 5 = 25 shows that.
    ASSERT_TRUE(server.waitForRequests(COUNT + 5));
    session.reset();
    gate->release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(late.load(), 5);
}

}  // namespace
}  // namespace horavo::http
