// Cancelling a streamed body: reads fail at once, from whichever thread the
// cancel comes, and the connection really closes while no data flows. The
// reader runs on an io_context thread of its own (this program also runs
// under ThreadSanitizer).

#include "platform/http/Session.h"

#include "tests/support/RunAwaitable.h"
#include "tests/support/TestServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace horavo::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Answers one request with a chunked head and the piece "first", sends
// nothing more, and reports when the client closes the connection.
class SilentPeer {
public:
    SilentPeer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        asio::co_spawn(io_, serve(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~SilentPeer() {
        io_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/held"; }
    std::future<void> closed() { return closed_.get_future(); }

private:
    asio::awaitable<void> serve() {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        std::string request;
        co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n",
                                        asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n";
        co_await asio::async_write(socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        char byte;
        co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
        closed_.set_value();  // end of file or reset: the client let go
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::promise<void> closed_;
};

bool failsWithTransportError(asio::io_context& io, asio::awaitable<std::optional<std::string>> read) {
    try {
        test::runAwaitable(io, std::move(read));
    } catch (const TransportError&) {
        return true;
    }
    return false;
}

TEST(BodyStreamCancel, FromAnotherThreadWhileNoDataFlows) {
    SilentPeer peer;
    auto closed = peer.closed();
    Session session;
    auto stream = session.stream({.url = peer.url()});

    asio::io_context io;
    std::promise<void> gotFirst;
    std::promise<std::string> ended;
    asio::co_spawn(
        io,
        [](BodyStream* s, std::promise<void>* first, std::promise<std::string>* end) -> asio::awaitable<void> {
            std::string outcome;
            try {
                ResponseHead head = co_await s->head();
                auto piece = co_await s->next();
                outcome = std::to_string(head.status) + " " + piece.value_or("none");
                first->set_value();
                co_await s->next();
                outcome += ", then no failure";
            } catch (const TransportError& e) {
                outcome += ", then ";
                outcome += e.what();
            }
            end->set_value(outcome);
        }(stream.get(), &gotFirst, &ended),
        asio::detached);
    std::thread reader([&io] { io.run(); });

    ASSERT_EQ(gotFirst.get_future().wait_for(10s), std::future_status::ready);
    stream->cancel();  // from this thread, while the reader waits on its own
    auto outcome = ended.get_future();
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    reader.join();
    EXPECT_EQ(outcome.get(), "200 first, then Cancelled");

    // Later reads fail too, and the context closes the connection although
    // the peer sends nothing.
    EXPECT_TRUE(failsWithTransportError(io, stream->next()));
    EXPECT_THROW(test::runAwaitable(io, stream->head()), TransportError);
    EXPECT_EQ(closed.wait_for(10s), std::future_status::ready);
}

TEST(BodyStreamCancel, ReadsFailWhateverIsBuffered) {
    test::TestServer server;
    test::Reply reply = test::Reply::text("");
    reply.pieces = {{.data = "a"}, {.data = "b"}};
    server.on("GET", "/pieces", reply);
    Session session;
    asio::io_context io;

    // Cancelled at once: even the head fails.
    auto early = session.stream({.url = server.url("/pieces")});
    early->cancel();
    EXPECT_THROW(test::runAwaitable(io, early->head()), TransportError);

    // Cancelled after the head, with pieces on their way or already here.
    auto late = session.stream({.url = server.url("/pieces")});
    EXPECT_EQ(test::runAwaitable(io, late->head()).status, 200);
    late->cancel();
    late->cancel();  // twice is once
    EXPECT_TRUE(failsWithTransportError(io, late->next()));

    // The session goes on serving.
    EXPECT_EQ(test::runAwaitable(io, session.send({.url = server.url("/pieces")})).body, "ab");
}

}  // namespace
}  // namespace horavo::http
