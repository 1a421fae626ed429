// A session dropped with a request and a stream still open, just before the
// process exits. Its worker is stopped and joined as the exit begins, before
// libcurl's own exit-time cleanup; none is left running through the exit.
// This program checks that from an exit handler that runs after the session's
// own, and under ThreadSanitizer it also shows that nothing of the worker runs
// beside the exit. One test only: the check belongs to the whole process.

#include "platform/http/Session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace horavo::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Accepts connections on 127.0.0.1 and never answers.
class SilentServer {
public:
    SilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Accepts `count` connections, waiting up to `limit` in all.
    bool accept(std::size_t count, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (connections_.size() < count) {
            if (!ready(listener_, until)) return false;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) connections_.push_back(fd);
        }
        return true;
    }

    // Whether the client closed every accepted connection, waiting up to
    // `limit` in all. What it sent is read and dropped on the way.
    bool allClosed(std::chrono::milliseconds limit) const {
        const auto until = Clock::now() + limit;
        for (const int fd : connections_) {
            for (;;) {
                if (!ready(fd, until)) return false;
                char buffer[4096];
                if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
            }
        }
        return true;
    }

private:
    static bool ready(int fd, Clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd entry{fd, POLLIN, 0};
        return left.count() > 0 && ::poll(&entry, 1, static_cast<int>(left.count())) == 1;
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<int> connections_;
};

SilentServer* server = nullptr;  // lives through the exit

// Registered before the first session, so it runs after the session's own exit
// handling: by then the worker has let go of both connections.
void checkAtExit() {
    if (server->allClosed(30s)) return;
    std::fputs("A session's worker still held its connections at exit\n", stderr);
    std::_Exit(1);
}

TEST(SessionExit, ASessionDroppedWithTransfersOpenIsStoppedAtExit) {
    server = new SilentServer;
    std::atexit(checkAtExit);

    // Long limits: only the exit may end these transfers.
    auto session = std::make_unique<Session>(SessionSettings{.idleTimeout = 10min, .totalTimeout = 10min});
    asio::io_context io;
    bool replied = false;
    asio::co_spawn(
        io,
        [&, s = session.get()]() -> asio::awaitable<void> {
            Request request{.url = server->url("/held")};
            co_await s->send(std::move(request));
            replied = true;
        },
        asio::detached);
    io.poll();  // hands the request over
    auto stream = session->stream({.url = server->url("/stream")});
    ASSERT_TRUE(server->accept(2, 30s));

    stream.reset();
    session.reset();
    // The io_context goes now, its request still pending: at exit that
    // request's completion must be neither posted nor destroyed, as both
    // would reach this freed context (AddressSanitizer would tell).
    EXPECT_FALSE(replied);
}

}  // namespace
}  // namespace horavo::http
