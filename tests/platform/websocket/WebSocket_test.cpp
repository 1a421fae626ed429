/*
 * Checks WebSocket tasks against real peers: Node-style scripts run as child processes, a silent
 * TCP listener and a port nobody serves. Completions arrive on the fixture's io_context thread,
 * while each test body runs on the gtest thread and blocks in receive() until one comes. The usual
 * path is session, task, resume, send, receive, and then a look at what the peer process logged.
 * Sends may be queued before resume, and errors such as a bad URL surface through receive and not
 * when the task is made.
 */
#include "platform/websocket/WebSocket.h"

#include "tests/support/HeldPort.h"
#include "tests/support/SocketPeerProcess.h"
#include "tests/support/TestCerts.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <future>
#include <thread>

namespace horavo {
namespace {

using namespace std::chrono_literals;
using test::PeerProcess;

// Both completion arguments in one value, so a single promise can carry them from the io thread to
// the test.
struct Received {
    std::error_code error;
    WebSocketMessage message;
};

// The io_context runs on its own thread, as a host's would.
class WebSocketTest : public ::testing::Test {
protected:
    // The work guard keeps run() from returning while no task exists yet. The thread is the last
    // member, so io_ and work_ are built before it starts using them.
    WebSocketTest() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
    ~WebSocketTest() override {
        // The join has to happen here: destroying a joinable std::thread terminates the program,
        // and io_ must outlive the run() call. stop() makes run() return even if operations are
        // still pending.
        work_.reset();
        io_.stop();
        thread_.join();
    }

    std::shared_ptr<WebSocketSession> session(WebSocketConfiguration configuration = {}) {
        return makeWebSocketSession(io_, std::move(configuration));
    }

    static Received receive(WebSocketTask& task) {
        // The promise is shared because the callback must be able to outlive this call: after a
        // timed-out wait a late completion still has somewhere to write.
        auto promise = std::make_shared<std::promise<Received>>();
        auto future = promise->get_future();
        task.receive([promise](std::error_code error, WebSocketMessage message) {
            promise->set_value({error, std::move(message)});
        });
        // A completion that does not come turns into a test failure after 20 s instead of a hang.
        // The limit lies well above the 200 ms request timeout used below, so the task's own
        // timeout is what gets reported.
        if (future.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            return {std::make_error_code(std::errc::timed_out), {}};
        }
        return future.get();
    }

    static std::string url(const char* scheme, int port, const std::string& host = "127.0.0.1") {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port) +
               "/socket.io/?EIO=4&transport=websocket";
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

WebSocketMessage text(std::string data) { return {WebSocketMessageKind::text, std::move(data)}; }
WebSocketMessage binary(std::string data) { return {WebSocketMessageKind::binary, std::move(data)}; }

TEST_F(WebSocketTest, SendsQueuedBeforeTheUpgradeGoOutInOrderAndKindsStayDistinct) {
    auto peer = PeerProcess::start("ws-echo.js", {});
    ASSERT_TRUE(peer);
    auto task = session()->webSocketTask(url("ws", peer->port()));
    std::promise<std::error_code> firstSent;
    // Nothing is connected yet, so these three sends wait in the task until resume() and the
    // upgrade. The session is a temporary here, so the task has to work without the caller holding
    // it.
    task->send("one", [&](std::error_code error) { firstSent.set_value(error); });
    task->send("two");
    task->send("bin:three");
    task->resume();

    EXPECT_EQ(receive(*task).message, text("one"));
    EXPECT_EQ(receive(*task).message, text("two"));
    // The peer answers a "bin:" message with the rest as a binary frame, so "bin:three" comes back
    // as binary "three".
    EXPECT_EQ(receive(*task).message, binary("three"));
    // Blocks until the completion of the first send has run; a default error_code converts to
    // false, meaning success.
    EXPECT_FALSE(firstSent.get_future().get());
    EXPECT_TRUE(peer->waitFor("\"url\":\"/socket.io/?EIO=4&transport=websocket\",\"host\":\"127.0.0.1:" +
                              std::to_string(peer->port()) + "\""));
}

TEST_F(WebSocketTest, CancelClosesWithGoingAwayAndFailsThePendingReceive) {
    auto peer = PeerProcess::start("ws-echo.js", {});
    ASSERT_TRUE(peer);
    auto task = session()->webSocketTask(url("ws", peer->port()));
    task->resume();
    task->send("hello");
    // The echo proves that the connection is open and leaves nothing more to arrive, so the next
    // receive stays pending until the cancel.
    EXPECT_EQ(receive(*task).message, text("hello"));

    auto promise = std::make_shared<std::promise<std::error_code>>();
    task->receive([promise](std::error_code error, WebSocketMessage) { promise->set_value(error); });
    task->cancel(1001);
    EXPECT_TRUE(peer->waitFor("{\"ev\":\"close\",\"code\":1001}"));
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(future.get(), WebSocketError::cancelled);
    // A receive started after the cancel also completes with the error instead of waiting for a
    // message that cannot come.
    EXPECT_EQ(receive(*task).error, WebSocketError::cancelled);
    task->cancel(1001);  // a second cancel does nothing
}

TEST_F(WebSocketTest, ServerCloseAndOversizedMessagesEndTheConnection) {
    auto peer = PeerProcess::start("ws-echo.js", {});
    ASSERT_TRUE(peer);
    WebSocketConfiguration configuration;
    // The limit is inclusive: a message of 1000 bytes is delivered and one of 1001 ends in an
    // error.
    configuration.maximumMessageSize = 1000;
    auto s = session(configuration);

    auto task = s->webSocketTask(url("ws", peer->port()));
    task->resume();
    task->send("big:1000");
    EXPECT_EQ(receive(*task).message.data.size(), 1000u);
    task->send("big:1001");
    EXPECT_TRUE(receive(*task).error);

    // A second task on the same session still connects after the first one failed, so the failure
    // belongs to the task and not to the session.
    auto closing = s->webSocketTask(url("ws", peer->port()));
    closing->resume();
    closing->send("close:4000");
    EXPECT_EQ(receive(*closing).error, WebSocketError::closed);
    EXPECT_EQ(receive(*closing).error, WebSocketError::closed);  // stays failed
}

TEST_F(WebSocketTest, UnusableURLsAndRefusedConnectionsFail) {
    auto s = session();
    // In turn: a scheme that is not WebSocket, no host, no URL syntax, an encoded NUL in the host,
    // and an empty host before a path.
    for (const char* bad : {"http://127.0.0.1:1/", "ws://", "not a url", "ws://%00host/", "wss:///path"}) {
        auto task = s->webSocketTask(bad);
        task->resume();
        EXPECT_EQ(receive(*task).error, WebSocketError::badURL) << bad;
    }
    const test::HeldPort nobody;  // no server listens there, and none can take it
    auto refused = s->webSocketTask(url("ws", nobody.port()));
    refused->resume();
    auto result = receive(*refused);
    EXPECT_TRUE(result.error);
    // A refusal must be reported as such at once, not held back until the request timeout passes.
    EXPECT_NE(result.error, WebSocketError::timedOut);
}

TEST_F(WebSocketTest, AServerThatNeverUpgradesTimesOut) {
    // Listening but never accepting: TCP connects, the upgrade never answers.
    boost::asio::ip::tcp::acceptor silent(io_, {boost::asio::ip::make_address("127.0.0.1"), 0});
    WebSocketConfiguration configuration;
    configuration.requestTimeout = 200ms;
    auto task = session(configuration)->webSocketTask(url("ws", silent.local_endpoint().port()));
    task->resume();
    EXPECT_EQ(receive(*task).error, WebSocketError::timedOut);
}

TEST_F(WebSocketTest, InvalidatingTheSessionCancelsItsTasks) {
    auto peer = PeerProcess::start("ws-echo.js", {});
    ASSERT_TRUE(peer);
    auto s = session();
    auto task = s->webSocketTask(url("ws", peer->port()));
    task->resume();
    task->send("ping");
    EXPECT_EQ(receive(*task).message, text("ping"));
    s->invalidateAndCancel();
    // Invalidation closes the connection with the same 1001 code that cancel(1001) sends above.
    EXPECT_TRUE(peer->waitFor("\"code\":1001"));
    EXPECT_EQ(receive(*task).error, WebSocketError::cancelled);
    // An invalidated session still hands out a task object; the refusal shows up as cancelled on
    // its first receive.
    auto late = s->webSocketTask(url("ws", peer->port()));
    late->resume();
    EXPECT_EQ(receive(*late).error, WebSocketError::cancelled);
}

TEST_F(WebSocketTest, SecureConnectionsVerifyThePeerAndItsHostName) {
    const auto& certs = test::TestCerts::shared();
    ASSERT_FALSE(certs.caFile.empty());
    WebSocketConfiguration trusted;
    trusted.caFile = certs.caFile;

    auto good = PeerProcess::start("ws-echo.js", {"--key", certs.trusted.keyFile, "--cert", certs.trusted.certFile});
    ASSERT_TRUE(good);
    // Both the IP address and the DNS name must match the one certificate this server presents.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto task = session(trusted)->webSocketTask(url("wss", good->port(), host));
        task->resume();
        task->send(std::string("over tls to ") + host);
        EXPECT_EQ(receive(*task).message, text(std::string("over tls to ") + host));
        task->cancel();
    }

    // The same server is not trusted through the system store.
    auto untrusted = session()->webSocketTask(url("wss", good->port()));
    // Queued before the handshake, so the count at the end can show that the text did not leak out
    // when verification failed.
    untrusted->send("never");
    untrusted->resume();
    EXPECT_TRUE(receive(*untrusted).error);

    auto wrong = PeerProcess::start("ws-echo.js", {"--key", certs.otherHost.keyFile, "--cert", certs.otherHost.certFile});
    ASSERT_TRUE(wrong);
    // The CA file is configured this time, but the server presents the otherHost certificate while
    // the URL names 127.0.0.1.
    auto task = session(trusted)->webSocketTask(url("wss", wrong->port()));
    task->send("secret");
    task->resume();
    EXPECT_TRUE(receive(*task).error);
    // Waiting for the peer to log the failed handshake comes first; counts of zero taken earlier
    // could merely mean that it had not got that far.
    EXPECT_TRUE(wrong->waitFor("tlsClientError"));
    EXPECT_EQ(wrong->count("\"ev\":\"connection\""), 0u);
    EXPECT_EQ(wrong->count("secret"), 0u);
    EXPECT_EQ(good->count("never"), 0u);
}

TEST_F(WebSocketTest, SpeaksToASocketIOServer) {
    auto peer = PeerProcess::start("socketio-server.js", {"--token", "t1", "--ping-interval", "100"});
    ASSERT_TRUE(peer);
    auto task = session()->webSocketTask(url("ws", peer->port()));
    task->resume();
    auto open = receive(*task).message;
    EXPECT_EQ(open.kind, WebSocketMessageKind::text);
    // rfind with position 0 matches only at the start, so this is a prefix test. In Engine.IO a
    // leading 0 marks the open packet, which carries the ping interval as JSON.
    EXPECT_EQ(open.data.rfind("0{", 0), 0u) << open.data;
    EXPECT_NE(open.data.find("\"pingInterval\":100"), std::string::npos) << open.data;
    // From here a ping may come before any reply (however slow this machine
    // is to send the next message): each is answered, and the next other
    // message is the reply.
    bool pinged = false;
    // Compares the whole message with a text "2", the Engine.IO ping, and answers "3", the pong.
    // Without the reply the server would drop the connection.
    auto skippingPings = [&] {
        auto message = receive(*task).message;
        while (message == text("2")) {
            pinged = true;
            task->send("3");
            message = receive(*task).message;
        }
        return message;
    };
    // 4 is an Engine.IO message and the 0 after it a Socket.IO connect; the 42 below is an event
    // in the same scheme.
    task->send("40");
    EXPECT_EQ(skippingPings().data.rfind("40{", 0), 0u);
    task->send(R"(42["authenticate",{"token":"t1"}])");
    EXPECT_EQ(skippingPings(), text(R"(42["auth:success",{"user":"u1"}])"));
    // If every reply beat the first ping, one is awaited here, so that a pong has been sent before
    // the peer's log is checked for it.
    if (!pinged) {
        EXPECT_EQ(receive(*task).message, text("2"));
        task->send("3");
    }
    EXPECT_TRUE(peer->waitFor("\"ev\":\"pong\""));

    // An attachment comes as a placeholder event followed by a binary message.
    peer->command("binary blob");
    auto placeholder = skippingPings();
    // 45 is a binary event and "1-" says that one attachment follows, which is the three-byte
    // message read next.
    EXPECT_EQ(placeholder.data.rfind("451-[\"blob\"", 0), 0u) << placeholder.data;
    EXPECT_EQ(skippingPings(), binary(std::string("\x01\x02\x03")));
}

TEST_F(WebSocketTest, AMissingCAFileIsAnError) {
    WebSocketConfiguration configuration;
    configuration.caFile = "/nonexistent/ca.pem";
    // The file is read when the session is made, so the error is thrown there and no task is
    // needed to see it.
    EXPECT_THROW(session(configuration), std::system_error);
}

}  // namespace
}  // namespace horavo
