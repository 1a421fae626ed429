// The live socket client against a real Socket.IO 4 server (tests/peers) on
// loopback. Every wait is on an event, with a generous limit.

#include "kit/sync/SocketIOClient.h"

#include "tests/support/HeldPort.h"
#include "tests/support/SocketPeerProcess.h"
#include "tests/support/TestCerts.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <signal.h>

#include <condition_variable>
#include <thread>

namespace horavo {
namespace {

using namespace std::chrono_literals;
using test::PeerProcess;
using S = SocketStatus;

// An upper bound and not a delay: a wait ends as soon as its condition holds, so only a failing
// test takes this long.
constexpr auto LIMIT = 20s;

// The client runs on io_'s own thread while the test body runs on the main one. The callbacks
// append to statuses_ and events_ and signal changed_, and the waiting helpers read those records.
// Nothing is removed from them during a test, so news that arrived before a wait began is still
// found, and counts run from the start of the test.
class SocketIOClientLiveTest : public ::testing::Test {
protected:
    // The work guard keeps run() from returning while no client has work pending. The thread
    // starts before mutex_ and the records are constructed, so nothing that uses them may be
    // posted from here.
    SocketIOClientLiveTest() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}

    // The callbacks and the session factory hold a raw pointer to this fixture, so the client is
    // shut down while io_ still runs and the records still exist.
    ~SocketIOClientLiveTest() override {
        if (client_) {
            // A client that is already disconnected is not expected to report it again, and
            // waiting for that would use up the whole LIMIT. The earlier count matters because the
            // record may already hold a disconnected entry.
            const bool wasDisconnected = client_->status() == S::disconnected;
            const std::size_t before = count(S::disconnected);
            client_->disconnect();
            if (!wasDisconnected) waitForStatus(S::disconnected, before + 1);
            client_.reset();
        }
        // stop() makes run() return even if handlers are still queued. The join has to come before
        // the members are destroyed, as destroying a joinable std::thread ends the process.
        work_.reset();
        io_.stop();
        thread_.join();
    }

    void makeClient(std::optional<std::string> caFile = std::nullopt) {
        SocketIOClient::Environment environment;
        environment.queue = makeStrandQueue(io_, "horavo.socket");
        // The path is captured by value because the factory outlives this call. Each session it
        // makes, including those for later attempts, gets the same certificate setting.
        environment.makeSession = [this, caFile] {
            WebSocketConfiguration configuration;
            configuration.caFile = caFile;
            return makeWebSocketSession(io_, configuration);
        };
        // The shortest delays of the backoff: 0.2 s, 0.4 s, 0.8 s, ...
        environment.jitter = [] { return -1.0; };
        attach(SocketIOClient::create(environment));
    }

    // Must run before connect(): the tests compare complete status lists that begin with
    // connecting, and a callback set later could miss that entry.
    void attach(std::shared_ptr<SocketIOClient> client) {
        client_ = std::move(client);
        client_->setOnStatus([this](S status) {
            std::lock_guard lock(mutex_);
            statuses_.push_back(status);
            changed_.notify_all();
        });
        client_->setOnEvent([this](const std::string& name, const std::vector<JSONValue>& args) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(name, args);
            changed_.notify_all();
        });
    }

    // A plain peer that accepts the token "good", and the client connected to it.
    std::unique_ptr<PeerProcess> startConnected(std::vector<std::string> arguments = {}) {
        // The caller's options go after the token, so {"--port", "5000"} becomes --token good
        // --port 5000.
        arguments.insert(arguments.begin(), {"--token", "good"});
        auto peer = PeerProcess::start("socketio-server.js", arguments);
        // Failure is passed on as null, which is why callers follow with ASSERT_TRUE(peer). A
        // client that did not connect stays in client_ and is shut down by the destructor.
        if (!peer) return nullptr;
        makeClient();
        client_->connect(base("http", *peer), "good");
        if (!waitForStatus(S::connected)) {
            ADD_FAILURE() << "the client did not connect";
            return nullptr;
        }
        return peer;
    }

    static std::string base(const char* scheme, const PeerProcess& peer) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(peer.port());
    }

    // Takes the lock itself, so it must not be called with mutex_ held: std::mutex is not
    // recursive. That is why waitForStatus repeats the counting in its predicate.
    std::size_t count(S status) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(statuses_.begin(), statuses_.end(), status));
    }

    // The number is a total since the start of the test, not a count of new reports. After
    // startConnected one connected is on record, so a first reconnection is awaited with 2.
    // Returns false when LIMIT runs out.
    bool waitForStatus(S status, std::size_t times = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, LIMIT, [&] {
            return static_cast<std::size_t>(std::count(statuses_.begin(), statuses_.end(), status)) >= times;
        });
    }

    // Returns nothing on a timeout, which stays distinct from an event that came with an empty
    // argument list.
    std::optional<std::vector<JSONValue>> waitForEvent(const std::string& name) {
        std::unique_lock lock(mutex_);
        std::optional<std::vector<JSONValue>> found;
        changed_.wait_for(lock, LIMIT, [&] {
            for (const auto& [n, args] : events_) {
                // The loop does not stop at the first match, so when a name was received more than
                // once the latest arguments win. Tests that need to tell two events apart use
                // different names.
                if (n == name) found = args;
            }
            return found.has_value();
        });
        return found;
    }

    // Returns a copy made under the lock, so a comparison is not disturbed by a status arriving
    // meanwhile.
    std::vector<S> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

    // The order of these members matters: work_ and thread_ are initialized from io_, which
    // therefore has to come first and is destroyed last.
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
    std::shared_ptr<SocketIOClient> client_;
    // Guards statuses_ and events_. The callbacks do not touch client_, which is left to the
    // test's thread.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<S> statuses_;
    std::vector<std::pair<std::string, std::vector<JSONValue>>> events_;
};

// Text that does not parse becomes null without a failure of its own, so a typing error in a
// literal shows up as a mismatch in the comparison.
JSONValue json(std::string_view text) { return JSONValue::parse(text).value_or(JSONValue()); }

TEST_F(SocketIOClientLiveTest, ConnectsAuthenticatesAndExchangesEvents) {
    auto peer = startConnected();
    ASSERT_TRUE(peer);
    EXPECT_EQ(statuses(), (std::vector<S>{S::connecting, S::connected}));
    // The peer's report may trail the client's own news: wait for it.
    EXPECT_TRUE(peer->waitFor("{\"ev\":\"authenticate\",\"token\":\"good\"}"));
    EXPECT_TRUE(peer->waitFor("\"query\":\"/socket.io/?EIO=4&transport=websocket\""));
    EXPECT_EQ(waitForEvent("auth:success"), std::vector<JSONValue>{json("{\"user\":\"u1\"}")});

    ASSERT_TRUE(peer->commandAndWait(R"(emit timer:changed [{"running":true,"taskId":"t1"},42,"x",null])"));
    // The array in the command is spread into separate arguments: its four elements arrive as four
    // values, the last one null.
    EXPECT_EQ(waitForEvent("timer:changed"),
              (std::vector<JSONValue>{json(R"({"running":true,"taskId":"t1"})"), 42, "x", JSONValue()}));
    ASSERT_TRUE(peer->commandAndWait("emit bare []"));
    // A timeout would give an empty optional, which does not equal an empty vector, so this also
    // proves that the event arrived.
    EXPECT_EQ(waitForEvent("bare"), std::vector<JSONValue>{});

    client_->emit("hello", json(R"({"x":[1,"two"]})"));
    client_->emit("plain");
    EXPECT_TRUE(peer->waitFor(R"({"ev":"event","name":"hello","args":[{"x":[1,"two"]}]})"));
    EXPECT_TRUE(peer->waitFor(R"({"ev":"event","name":"plain","args":[]})"));

    // Attachments arrive as binary messages, which the client skips; the
    // connection stays up and later events still arrive.
    ASSERT_TRUE(peer->commandAndWait("binary blob"));
    ASSERT_TRUE(peer->commandAndWait("emit after [1]"));
    EXPECT_EQ(waitForEvent("after"), std::vector<JSONValue>{1});
    EXPECT_EQ(client_->status(), S::connected);
}

// Uses the overload that takes only the io_context, so the queue, sessions and delays are the
// client's own and not those set in makeClient. It still runs on io_, so the fixture's teardown
// applies unchanged.
TEST_F(SocketIOClientLiveTest, TheDefaultEnvironmentConnects) {
    auto peer = PeerProcess::start("socketio-server.js", {"--token", "good"});
    ASSERT_TRUE(peer);
    attach(SocketIOClient::create(io_));
    client_->connect(base("http", *peer), "good");
    ASSERT_TRUE(waitForStatus(S::connected));
    ASSERT_TRUE(peer->commandAndWait(R"(emit news ["n"])"));
    EXPECT_EQ(waitForEvent("news"), std::vector<JSONValue>{"n"});
}

// An open socket is not enough to count as connected: the refusal reaches the event callback while
// the status is still connecting. Waiting for auth:error first makes sure the two checks below run
// after the server has answered.
TEST_F(SocketIOClientLiveTest, ABadTokenIsReportedAndTheClientStaysConnecting) {
    auto peer = PeerProcess::start("socketio-server.js", {"--token", "good"});
    ASSERT_TRUE(peer);
    makeClient();
    client_->connect(base("http", *peer), "bad");
    EXPECT_EQ(waitForEvent("auth:error"), std::vector<JSONValue>{json(R"({"message":"bad token"})")});
    EXPECT_EQ(client_->status(), S::connecting);
    EXPECT_EQ(count(S::connected), 0u);
}

TEST_F(SocketIOClientLiveTest, StaysUpAcrossManyFastPings) {
    // Many pings in a row each keep the connection up: the pongs go on well
    // past one ping's limit, which is still long beside a busy machine's delays.
    auto peer = startConnected({"--ping-interval", "100", "--ping-timeout", "2000"});
    ASSERT_TRUE(peer);
    // Sixty pongs at 100 ms apart take about 6 s, three times the 2000 ms limit, so a client that
    // stopped answering would be dropped before the count is reached.
    EXPECT_TRUE(peer->waitFor("{\"ev\":\"pong\"}", 60));
    EXPECT_EQ(statuses(), (std::vector<S>{S::connecting, S::connected}));
    // The count alone could run before the peer's line has been read. Once the line is there, a
    // count of one shows that no reconnection took place.
    EXPECT_TRUE(peer->waitFor("\"ev\":\"connection\""));
    EXPECT_EQ(peer->count("\"ev\":\"connection\""), 1u);
}

TEST_F(SocketIOClientLiveTest, AServerSideDisconnectIsReconnected) {
    auto peer = startConnected();
    ASSERT_TRUE(peer);
    // First the namespace only ("41"), then the whole transport.
    ASSERT_TRUE(peer->commandAndWait("disconnect"));
    // The first connection counts as one, so the two drops are awaited with totals of 2 and 3.
    ASSERT_TRUE(waitForStatus(S::connected, 2));
    ASSERT_TRUE(peer->commandAndWait("close"));
    ASSERT_TRUE(waitForStatus(S::connected, 3));
    // A lost connection goes straight back to connecting. No disconnected appears in between,
    // since the caller did not ask for one.
    EXPECT_EQ(statuses(), (std::vector<S>{S::connecting, S::connected, S::connecting, S::connected, S::connecting,
                                          S::connected}));
    // The token is sent again on each new connection: once at the start and once after each of the
    // two drops.
    EXPECT_TRUE(peer->waitFor("\"ev\":\"authenticate\"", 3));
}

TEST_F(SocketIOClientLiveTest, AKilledAndRestartedServerIsReconnected) {
    // Held across the kill: the restarted peer finds the port free.
    const test::HeldPort held;
    const std::string port = std::to_string(held.port());
    auto peer = startConnected({"--port", port});
    ASSERT_TRUE(peer);
    // SIGKILL cannot be caught, so the server has no chance to say goodbye and the client has to
    // notice the loss itself. Waiting for the second connecting makes sure it has done so before a
    // new server appears.
    peer->stop(SIGKILL);
    ASSERT_TRUE(waitForStatus(S::connecting, 2));

    auto restarted = PeerProcess::start("socketio-server.js", {"--token", "good", "--port", port});
    ASSERT_TRUE(restarted);
    // The client keeps the address it was given, so it can only come back if the new process
    // listens on the same port.
    ASSERT_EQ(restarted->port(), std::stoi(port));
    ASSERT_TRUE(waitForStatus(S::connected, 2));
    EXPECT_TRUE(restarted->waitFor("{\"ev\":\"authenticate\",\"token\":\"good\"}"));
}

TEST_F(SocketIOClientLiveTest, AMiddlewareRejectionIsRetriedWithBackoff) {
    auto peer = PeerProcess::start("socketio-server.js", {"--token", "good", "--reject", "not today"});
    ASSERT_TRUE(peer);
    makeClient();
    client_->connect(base("http", *peer), "good");
    ASSERT_TRUE(peer->waitFor("{\"ev\":\"rejected\"}", 3));
    // Three refused attempts leave a single entry: the status is reported when it changes and not
    // once for each attempt. The absence of authenticate shows that the token is held back until
    // the server has accepted the connection.
    EXPECT_EQ(statuses(), std::vector<S>{S::connecting});
    EXPECT_EQ(peer->count("\"ev\":\"authenticate\""), 0u);
    // From here the server lets clients in, and the same client succeeds on a later attempt
    // without another connect() call.
    ASSERT_TRUE(peer->commandAndWait("accept"));
    ASSERT_TRUE(waitForStatus(S::connected));
    EXPECT_EQ(statuses(), (std::vector<S>{S::connecting, S::connected}));
}

// Both servers accept the same token and differ in their certificates, so it is the certificate
// check alone that keeps the client from the first one.
TEST_F(SocketIOClientLiveTest, SecureConnectionsVerifyTheServerBeforeTheTokenIsSent) {
    const auto& certs = test::TestCerts::shared();
    ASSERT_FALSE(certs.caFile.empty());

    auto wrong = PeerProcess::start("socketio-server.js",
                                    {"--token", "good", "--key", certs.otherHost.keyFile, "--cert", certs.otherHost.certFile});
    ASSERT_TRUE(wrong);
    makeClient(certs.caFile);
    client_->connect(base("https", *wrong), "good");
    // Refused in the handshake, and refused again on the retry.
    ASSERT_TRUE(wrong->waitFor("tlsClientError", 2));
    // No engine line means that the refusal came before any Socket.IO traffic, and so before the
    // token could be sent.
    EXPECT_EQ(wrong->count("\"ev\":\"engine\""), 0u);
    EXPECT_EQ(wrong->count("authenticate"), 0u);
    EXPECT_EQ(client_->status(), S::connecting);

    auto good = PeerProcess::start("socketio-server.js",
                                   {"--token", "good", "--key", certs.trusted.keyFile, "--cert", certs.trusted.certFile});
    ASSERT_TRUE(good);
    // Called while the client is still retrying the first server, without a disconnect() in
    // between: the new address replaces the old one.
    client_->connect(base("https", *good), "good");
    ASSERT_TRUE(waitForStatus(S::connected));
    EXPECT_TRUE(good->waitFor("{\"ev\":\"authenticate\",\"token\":\"good\"}"));
    // Checked again at the end, so that the attempts made up to the switch are covered too.
    EXPECT_EQ(wrong->count("authenticate"), 0u);
}

}  // namespace
}  // namespace horavo
