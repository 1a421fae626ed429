/*
 * Drives one APIClient from coroutines spread over four threads while a fifth keeps replacing its
 * token. The server echoes the path of each request, so a reply delivered to the wrong caller
 * shows up as a wrong path. The recorded Authorization headers then show whether a token was ever
 * read half replaced.
 */
#include "kit/sync/APIClient.h"

#include "kit/model/Codec.h"
#include "tests/support/TestServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace horavo {
namespace {

namespace asio = boost::asio;
using test::Reply;
using test::TestServer;

struct Echo {
    std::string path;
    friend bool operator==(const Echo&, const Echo&) = default;
    static constexpr auto fields = std::tuple{field("path", &Echo::path)};
};

// Requests from several threads on one client while its token is replaced:
// every request completes and carries one whole token.
constexpr Route item{"GET", "/api/items/", Id::appended, Token::sent};

TEST(APIClientConcurrency, ParallelRequestsOnOneClient) {
    TestServer server;
    server.otherwise([](const test::RecordedRequest& r) { return Reply::json(R"({"path":")" + r.path() + "\"}"); });
    APIClient client(boost::urls::url(boost::urls::parse_uri(server.baseURL()).value()), std::string("t0"));

    asio::io_context io;
    constexpr int COUNT = 20;
    std::vector<std::string> paths(COUNT);
    // The counter is atomic because handlers run on several threads; paths needs no lock, since
    // each coroutine writes only its own element.
    std::atomic<int> failures{0};
    for (int i = 0; i < COUNT; ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                try {
                    EndpointCall args{.id = "item " + std::to_string(i)};
                    Echo echo = co_await client.call<Echo>(item, std::move(args));
                    paths[i] = echo.path;
                } catch (...) {
                    ++failures;
                }
            },
            asio::detached);
    }
    std::thread swapper([&] {
        // Cycles through t1, t2 and t0, so only these three values may appear on the wire.
        for (int n = 1; n <= 200; ++n) client.setToken("t" + std::to_string(n % 3));
    });
    std::vector<std::thread> threads;
    // The coroutines are spawned before any thread enters run(), which would return at once if it
    // found no work.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
    swapper.join();
    for (auto& t : threads) t.join();

    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < COUNT; ++i) EXPECT_EQ(paths[i], "/api/items/item%20" + std::to_string(i));
    // Exactly one request per call: none lost and none sent twice.
    ASSERT_EQ(server.requestCount(), static_cast<std::size_t>(COUNT));
    for (const auto& r : server.requests()) {
        auto auth = r.header("Authorization").value_or("");
        EXPECT_TRUE(auth == "Bearer t0" || auth == "Bearer t1" || auth == "Bearer t2") << auth;
    }
}

}  // namespace
}  // namespace horavo
