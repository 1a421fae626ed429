/*
 * Drives the client with scripted frames and a clock moved by hand, and checks what it sends,
 * which statuses and events it reports and which timers it leaves pending. The fixture supplies
 * the client's queue, session factory and jitter. Its sessions hand out fake tasks that keep the
 * client's receive handler, and a test calls that handler in place of the network. The helpers run
 * the queue after a delivery so that the client has reacted before anything is checked. Time
 * passes only through advance(), which lets the tests probe a deadline to the nanosecond.
 */
#include "kit/sync/SocketIOClient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/ManualSerialQueue.h"

namespace horavo {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using test::ManualSerialQueue;

// A web-socket task that records what the client does and delivers what the
// test says, from outside the client's queue (as the network would).
struct FakeTask : WebSocketTask {
    std::string url;
    bool resumed = false;
    std::optional<std::uint16_t> closeCode;
    std::vector<std::string> sent;
    WebSocketReceiveHandler pending;

    void resume() override { resumed = true; }
    void receive(WebSocketReceiveHandler handler) override {
        // The client must wait for one message before asking for the next; a second handler would
        // overwrite the first.
        EXPECT_FALSE(pending) << "two receives at once";
        pending = std::move(handler);
    }
    void send(std::string text, WebSocketSendHandler) override { sent.push_back(std::move(text)); }
    void cancel(std::uint16_t code) override {
        // Keeps the code of the first cancel. The pending handler is left in place, so a test can
        // still deliver late traffic on a cancelled task.
        if (!closeCode) closeCode = code;
    }

    bool deliver(WebSocketMessage message) {
        // False tells the test that the client is not listening on this task.
        if (!pending) return false;
        // pending is emptied before the handler runs, so a receive() made from inside it can store
        // the next handler without tripping the check above.
        std::exchange(pending, nullptr)({}, std::move(message));
        return true;
    }
    bool deliver(std::string text) { return deliver(WebSocketMessage{WebSocketMessageKind::text, std::move(text)}); }
    bool fail() {
        if (!pending) return false;
        std::exchange(pending, nullptr)(WebSocketError::closed, {});
        return true;
    }
};

struct FakeSession : WebSocketSession {
    // Points at the fixture's list, which gathers the tasks of successive sessions in order of
    // creation. A new entry means that the client opened another connection.
    std::vector<std::shared_ptr<FakeTask>>* tasks;
    bool invalidated = false;
    explicit FakeSession(std::vector<std::shared_ptr<FakeTask>>* t) : tasks(t) {}
    std::shared_ptr<WebSocketTask> webSocketTask(const std::string& url) override {
        auto task = std::make_shared<FakeTask>();
        task->url = url;
        tasks->push_back(task);
        return task;
    }
    void invalidateAndCancel() override { invalidated = true; }
};

class SocketIOClientTest : public ::testing::Test {
protected:
    SocketIOClientTest() {
        SocketIOClient::Environment environment;
        environment.queue = queue_;
        environment.makeSession = [this] {
            auto session = std::make_shared<FakeSession>(&tasks_);
            sessions_.push_back(session);
            return session;
        };
        // Reads jitter_ when called, so a test can change it after the client has been created.
        environment.jitter = [this] { return jitter_; };
        client_ = SocketIOClient::create(environment);
        client_->setOnStatus([this](SocketStatus status) { statuses_.push_back(status); });
        client_->setOnEvent([this](const std::string& name, const std::vector<JSONValue>& args) {
            events_.push_back({name, args});
        });
    }

    // The newest task, so the result changes after a reconnect. Tests that need an older one index
    // tasks_ or keep a pointer. At least one connection must have been opened.
    FakeTask& task() { return *tasks_.back(); }
    // Delivers a frame on the current task and lets the client handle it.
    void frame(std::string text) {
        // A fatal assertion in a helper leaves the helper and not the test, so after a failure
        // here the test goes on without the queue having been run.
        ASSERT_TRUE(task().deliver(std::move(text)));
        queue_->runUntilIdle();
    }
    void connect(std::string base = "http://127.0.0.1:8080", std::string token = "tok") {
        client_->connect(std::move(base), std::move(token));
        queue_->runUntilIdle();
    }
    // A connection through to "auth:success".
    void connectFully() {
        // The order matters: the open frame makes the client send "40", the reply to that makes it
        // authenticate, and "auth:success" makes it connected. Afterwards one watchdog of 25 + 20
        // = 45 s is pending.
        connect();
        frame("0{\"sid\":\"s\",\"pingInterval\":25000,\"pingTimeout\":20000}");
        frame("40{\"sid\":\"n\"}");
        frame("42[\"auth:success\",{\"user\":\"u\"}]");
        ASSERT_EQ(client_->status(), SocketStatus::connected);
    }
    // The connection fails; returns the reconnect delay the client scheduled.
    nanoseconds failAndGetDelay() {
        EXPECT_TRUE(task().fail());
        queue_->runUntilIdle();
        auto delays = queue_->pendingDelays();
        // Exactly one timer may be left, so a watchdog that outlived its connection fails here.
        // The clock is not moved; the caller advances it to let the reconnect happen.
        EXPECT_EQ(delays.size(), 1u);
        // A negative delay matches no expected value, so an empty list shows up as a failure and
        // not as a bad access.
        return delays.empty() ? nanoseconds(-1) : delays.front();
    }

    std::shared_ptr<ManualSerialQueue> queue_ = std::make_shared<ManualSerialQueue>();
    std::vector<std::shared_ptr<FakeTask>> tasks_;
    std::vector<std::shared_ptr<FakeSession>> sessions_;
    double jitter_ = 0;
    std::shared_ptr<SocketIOClient> client_;
    std::vector<SocketStatus> statuses_;
    std::vector<std::pair<std::string, std::vector<JSONValue>>> events_;
};

using S = SocketStatus;

TEST(SocketIOClientURL, SocketURLs) {
    // Path and query of the base are replaced, while host, port, user info and fragment are kept.
    // Only "http" gives "ws"; other schemes, or none, give "wss". Without "//" the text
    // "example.com" is a path and not a host, so the result has no host. A space in the host, an
    // unclosed bracket or a bad percent escape gives no URL.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"http://example.com:8080/base?x=1&y=2", "ws://example.com:8080/socket.io/?EIO=4&transport=websocket"},
        {"https://example.com/a/b?q#frag", "wss://example.com/socket.io/?EIO=4&transport=websocket#frag"},
        {"https://user:pw@example.com:444", "wss://user:pw@example.com:444/socket.io/?EIO=4&transport=websocket"},
        {"http://[::1]:3000/", "ws://[::1]:3000/socket.io/?EIO=4&transport=websocket"},
        // The scheme is compared without regard to case.
        {"HTTP://example.com", "ws://example.com/socket.io/?EIO=4&transport=websocket"},
        {"Http://example.com", "ws://example.com/socket.io/?EIO=4&transport=websocket"},
        {"HTTPS://example.com", "wss://example.com/socket.io/?EIO=4&transport=websocket"},
        {"ftp://example.com", "wss://example.com/socket.io/?EIO=4&transport=websocket"},
        {"httpx://example.com", "wss://example.com/socket.io/?EIO=4&transport=websocket"},
        {"//example.com:81/p", "wss://example.com:81/socket.io/?EIO=4&transport=websocket"},
        {"example.com", "wss:/socket.io/?EIO=4&transport=websocket"},
        {"http://exa mple.com", std::nullopt},
        {"http://[::1", std::nullopt},
        {"%zz", std::nullopt},
    };
    for (const auto& [base, expected] : cases) EXPECT_EQ(SocketIOClient::socketURL(base), expected) << base;
}

TEST_F(SocketIOClientTest, ANormalStartAuthenticatesAndThenLetsEventsThrough) {
    connect("https://api.example.com/v1", "secret");
    ASSERT_EQ(tasks_.size(), 1u);
    EXPECT_EQ(task().url, "wss://api.example.com/socket.io/?EIO=4&transport=websocket");
    EXPECT_TRUE(task().resumed);
    EXPECT_EQ(statuses_, std::vector<S>{S::connecting});
    // A 20 s timer runs from the moment of connecting, before any frame has arrived. The open
    // frame later replaces it with the watchdog.
    EXPECT_EQ(queue_->pendingDelays(), std::vector<nanoseconds>{20s});

    client_->emit("early", JSONValue(1));  // not connected yet: dropped
    queue_->runUntilIdle();
    EXPECT_TRUE(task().sent.empty());

    frame("0{\"sid\":\"s\",\"pingInterval\":25000,\"pingTimeout\":20000}");
    EXPECT_EQ(task().sent, std::vector<std::string>{"40"});
    frame("40{\"sid\":\"n\"}");
    EXPECT_EQ(task().sent.back(), "42[\"authenticate\",{\"token\":\"secret\"}]");
    // The namespace is confirmed and the token sent, but the status waits for the server's
    // "auth:success".
    EXPECT_EQ(client_->status(), S::connecting);

    frame("42[\"auth:success\",{\"user\":\"u\"}]");
    // A repeated success is passed on as an event but does not report the connected status again.
    frame("42[\"auth:success\"]");
    EXPECT_EQ(statuses_, (std::vector<S>{S::connecting, S::connected}));
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].first, "auth:success");
    EXPECT_EQ(events_[0].second, std::vector<JSONValue>{*JSONValue::parse("{\"user\":\"u\"}")});
    EXPECT_TRUE(events_[1].second.empty());

    frame("2");
    EXPECT_EQ(task().sent.back(), "3");
    // The namespace "/x," and the acknowledgement number 9 are skipped. What remains is the event
    // name and its arguments, 1 and "two".
    frame("42/x,9[\"timer:update\",1,\"two\"]");
    EXPECT_EQ(events_.back(), (std::pair<std::string, std::vector<JSONValue>>{"timer:update", {1, "two"}}));

    client_->emit("presence", JSONValue(JSONValue::Object{{"on", true}}));
    client_->emit("bare");
    queue_->runUntilIdle();
    EXPECT_EQ(task().sent[task().sent.size() - 2], "42[\"presence\",{\"on\":true}]");
    EXPECT_EQ(task().sent.back(), "42[\"bare\"]");
    EXPECT_EQ(tasks_.size(), 1u);

    // Pongs, acks, noise and binary messages change nothing.
    const auto sentBefore = task().sent.size();
    // frame() also asserts that a receive is pending, so this loop shows that the client keeps
    // listening after input it does not act on.
    for (const char* quiet : {"3", "43[1]", "garbage", "5", "451-[\"b\",{}]"}) frame(quiet);
    // The same byte as a ping, but in a binary message, so no pong may follow.
    ASSERT_TRUE(task().deliver(WebSocketMessage{WebSocketMessageKind::binary, "2"}));
    queue_->runUntilIdle();
    EXPECT_EQ(task().sent.size(), sentBefore);
    frame("2");  // still receiving after the binary message
    EXPECT_EQ(task().sent.size(), sentBefore + 1);
    EXPECT_EQ(statuses_.size(), 2u);
}

// No open frame has arrived yet and the status is still connecting. The "authenticate" event goes
// out all the same, while the ordinary event is dropped.
TEST_F(SocketIOClientTest, AuthenticateAlwaysPassesTheEmitGate) {
    connect();
    client_->emit("authenticate", JSONValue(JSONValue::Object{{"token", "other"}}));
    client_->emit("anything", JSONValue(1));
    queue_->runUntilIdle();
    EXPECT_EQ(task().sent, std::vector<std::string>{"42[\"authenticate\",{\"token\":\"other\"}]"});
}

TEST_F(SocketIOClientTest, AFrameThatCannotBeEncodedIsNotSent) {
    connectFully();
    const auto before = task().sent.size();
    // JSON has no form for NaN. The bad string below is sent as "authenticate", which passes the
    // gate in any state, so the encoding alone must stop it.
    client_->emit("x", JSONValue(std::numeric_limits<double>::quiet_NaN()));
    client_->emit("authenticate", JSONValue(std::string("\xff")));
    queue_->runUntilIdle();
    EXPECT_EQ(task().sent.size(), before);

    // Nor is an authenticate event whose token is not UTF-8.
    connect("http://h", "\xff\xfe");
    frame("0{}");
    frame("40");
    // connect() opened a new task with an empty list, so "40" is its whole output and the
    // unencodable token produced nothing.
    EXPECT_EQ(task().sent, std::vector<std::string>{"40"});
}

TEST_F(SocketIOClientTest, WatchdogDelaysFollowTheOpenFrame) {
    struct Case {
        const char* open;
        nanoseconds delay;
    };
    // The delay is pingInterval plus pingTimeout in milliseconds, with 25000 and 20000 standing in
    // for values that are missing or not numbers. The string "10000" is thus ignored: 25000 + 5000
    // gives 30 s. Fractions are cut off: 100.9 and 200 give 300 ms.
    const Case cases[] = {
        {"0{\"sid\":\"s\"}", 45s},
        {"0not json", 45s},
        {"0{\"pingInterval\":10000,\"pingTimeout\":5000}", 15s},
        {"0{\"pingInterval\":\"10000\",\"pingTimeout\":5000}", 30s},
        {"0{\"pingInterval\":100.9,\"pingTimeout\":200}", 300ms},
        // Out of range: clamped, never a trap; a far deadline means no watchdog in practice.
        {"0{\"pingInterval\":1e300,\"pingTimeout\":1e300}", nanoseconds(1'000'000'000'000'000'000)},
    };
    for (const auto& c : cases) {
        // Replaces the connection of the previous case, whose watchdog must be gone for the
        // single-timer checks to hold.
        connect();
        frame(c.open);
        EXPECT_EQ(queue_->pendingDelays(), std::vector<nanoseconds>{c.delay}) << c.open;
        // Shows that a ping restarts the full delay and does not continue the remaining time. In
        // the 300 ms case the watchdog fires during this second and the client reopens 400 ms
        // later, at 700 ms. The ping then reaches the new task before any open frame, and the
        // delay learnt earlier still applies.
        queue_->advance(1s);
        frame("2");  // each ping re-arms with the same delay
        EXPECT_EQ(queue_->pendingDelays(), std::vector<nanoseconds>{c.delay}) << c.open;
    }
}

TEST_F(SocketIOClientTest, APingBeforeAnyOpenFrameArmsSixtySeconds) {
    connect();
    frame("2");
    EXPECT_EQ(task().sent, std::vector<std::string>{"3"});
    // With no open frame to give the values, the ping is still answered and a fixed 60 s is used.
    EXPECT_EQ(queue_->pendingDelays(), std::vector<nanoseconds>{60s});
}

TEST_F(SocketIOClientTest, NegativePingValuesReconnectAtOnce) {
    connect();
    // The watchdog is due at once and runs within the same turn of the queue.
    frame("0{\"pingInterval\":-1e300,\"pingTimeout\":-5}");
    // The negative sum leaves no time to wait, so this single frame ends the connection and leaves
    // the first reconnect delay pending.
    EXPECT_EQ(task().closeCode, 1001);
    EXPECT_EQ(queue_->pendingDelays(), std::vector<nanoseconds>{400ms});
    EXPECT_EQ(client_->status(), S::connecting);
}

TEST_F(SocketIOClientTest, AServerThatStopsPingingIsReopened) {
    connectFully();
    // One second before the first deadline. The ping moves the deadline from 45 s to 89 s.
    queue_->advance(44s);
    frame("2");  // re-armed: 45 s from now
    queue_->advance(45s - 1ns);
    EXPECT_EQ(tasks_.size(), 1u);
    // Other traffic does not keep the connection alive.
    frame("42[\"busy\"]");
    // The event arrived with one nanosecond left and did not move the deadline, so this last step
    // closes the task.
    queue_->advance(1ns);
    EXPECT_EQ(tasks_[0]->closeCode, 1001);
    EXPECT_TRUE(sessions_[0]->invalidated);
    EXPECT_EQ(statuses_, (std::vector<S>{S::connecting, S::connected, S::connecting}));
    jitter_ = 0;
    queue_->advance(400ms);
    EXPECT_EQ(tasks_.size(), 2u);
}

TEST_F(SocketIOClientTest, APingExactlyAtTheWatchdogDeadlineWins) {
    connect();
    // Queued before the watchdog, due at the same instant: it runs first.
    queue_->asyncAfter(45s, [this] { task().deliver("2"); });
    frame("0{}");
    ASSERT_EQ(queue_->pendingDelays(), (std::vector<nanoseconds>{45s, 45s}));
    // Ping and watchdog come due in this one step. The ping must void a watchdog that is already
    // due, leaving the task open and one fresh timer.
    queue_->advance(45s);
    EXPECT_EQ(tasks_.size(), 1u);
    EXPECT_EQ(task().closeCode, std::nullopt);
    EXPECT_EQ(task().sent.back(), "3");
    EXPECT_EQ(queue_->pendingDelays(), std::vector<nanoseconds>{45s});
    queue_->advance(45s);  // and the re-armed watchdog still works
    EXPECT_EQ(task().closeCode, 1001);
}

TEST_F(SocketIOClientTest, BackoffDelaysByAttemptAndJitter) {
    struct Case {
        double jitter;
        std::vector<nanoseconds> delays;  // attempts 0, 1, 2, 3, 4, 5, 6
    };
    // The delay is 400 ms doubled per attempt, capped at 5 s and then scaled by 1 + jitter / 2.
    // Attempt 4 would be 6400 ms, is capped to 5 s and becomes 2.5 s or 7.5 s at the extremes. The
    // cap comes before the jitter, which is why 7.5 s can exceed it.
    const Case cases[] = {
        {-1, {200ms, 400ms, 800ms, 1600ms, 2500ms, 2500ms, 2500ms}},
        {0, {400ms, 800ms, 1600ms, 3200ms, 5s, 5s, 5s}},
        {1, {600ms, 1200ms, 2400ms, 4800ms, 7500ms, 7500ms, 7500ms}},
    };
    for (const auto& c : cases) {
        jitter_ = c.jitter;
        // A fresh connect starts again at attempt 0. The new tasks in the loop below fail before
        // any handshake, so the attempts keep counting up.
        connect();
        for (std::size_t a = 0; a < c.delays.size(); ++a) {
            const auto tasksBefore = tasks_.size();
            EXPECT_EQ(failAndGetDelay(), c.delays[a]) << "jitter " << c.jitter << ", attempt " << a;
            // One nanosecond early nothing may open; the next nanosecond must open exactly one
            // task.
            queue_->advance(c.delays[a] - 1ns);
            EXPECT_EQ(tasks_.size(), tasksBefore);
            queue_->advance(1ns);
            EXPECT_EQ(tasks_.size(), tasksBefore + 1);
        }
    }
}

TEST_F(SocketIOClientTest, OutOfRangeJitterIsClamped) {
    for (double jitter : {-50.0, 50.0, std::numeric_limits<double>::quiet_NaN()}) {
        jitter_ = jitter;
        connect();
        // NaN is tested first because it compares false with 0 and would otherwise land on 600 ms.
        // It counts as no jitter, while -50 and 50 act as -1 and 1.
        const nanoseconds expected = std::isnan(jitter) ? 400ms : jitter < 0 ? 200ms : 600ms;
        EXPECT_EQ(failAndGetDelay(), expected) << jitter;
        queue_->advance(1s);
    }
}

TEST_F(SocketIOClientTest, TheNamespaceConfirmationResetsTheBackoff) {
    connect();
    failAndGetDelay();
    queue_->advance(400ms);
    EXPECT_EQ(failAndGetDelay(), 800ms);
    queue_->advance(800ms);
    frame("0{}");
    frame("40");
    // Without the reset the third failure would wait 1600 ms. In the second round the connection
    // was merely opened, with no "40" from the server, and the delay grew.
    EXPECT_EQ(failAndGetDelay(), 400ms);
}

TEST_F(SocketIOClientTest, AuthErrorWaitsFifteenSecondsAndCountsAsAnAttempt) {
    connect();
    frame("0{}");
    frame("40");
    // A list and not a number, so that the comparison below also proves that the callback ran
    // once.
    std::vector<std::size_t> pendingWhenTold;
    client_->setOnEvent([&](const std::string& name, const std::vector<JSONValue>&) {
        EXPECT_EQ(name, "auth:error");
        pendingWhenTold.push_back(queue_->pendingDelays().size());
        EXPECT_EQ(task().closeCode, std::nullopt);  // the owner hears of it before the teardown
    });
    frame("42[\"auth:error\",{\"message\":\"bad token\"}]");
    // The one timer pending during the callback is the 45 s watchdog. The teardown that follows
    // replaces it with the 15 s wait.
    EXPECT_EQ(pendingWhenTold, std::vector<std::size_t>{1});
    EXPECT_EQ(queue_->pendingDelays(), std::vector<nanoseconds>{15s});
    EXPECT_EQ(task().closeCode, 1001);
    queue_->advance(15s);
    EXPECT_EQ(tasks_.size(), 2u);
    EXPECT_EQ(failAndGetDelay(), 800ms);  // attempt went from 0 to 1
}

TEST_F(SocketIOClientTest, ServerClosesAndErrorsReconnect) {
    // A close of the transport, a namespace disconnect with and without a name, and a connect
    // error. The error's payload need not be valid JSON.
    for (const char* text : {"1", "41", "41/x,", "44{\"message\":\"nope\"}", "44garbage"}) {
        connectFully();
        const auto before = tasks_.size();
        frame(text);
        EXPECT_EQ(task().closeCode, 1001) << text;
        EXPECT_EQ(client_->status(), S::connecting) << text;
        // The delay is 400 ms in each round because connectFully() includes the "40" that resets
        // the attempt count.
        EXPECT_EQ(queue_->pendingDelays(), std::vector<nanoseconds>{400ms}) << text;
        queue_->advance(400ms);
        EXPECT_EQ(tasks_.size(), before + 1) << text;
    }
}

TEST_F(SocketIOClientTest, DisconnectAndNudge) {
    client_->disconnect();
    queue_->runUntilIdle();
    EXPECT_TRUE(statuses_.empty());  // already disconnected: no callback

    connectFully();
    client_->nudge();
    queue_->runUntilIdle();
    EXPECT_EQ(tasks_.size(), 1u);  // connected: nothing

    EXPECT_EQ(failAndGetDelay(), 400ms);
    queue_->advance(400ms);
    ASSERT_EQ(tasks_.size(), 2u);
    EXPECT_EQ(failAndGetDelay(), 800ms);
    client_->nudge();  // connecting with a reconnect pending: open now, attempt 0
    queue_->runUntilIdle();
    ASSERT_EQ(tasks_.size(), 3u);
    // The reconnect timer still runs, but does nothing.
    EXPECT_EQ(queue_->pendingDelays(), (std::vector<nanoseconds>{800ms, 20s}));
    // Passes the 800 ms of the outdated timer but not the 20 s of the new connection. It also
    // clears that timer away, since failAndGetDelay() accepts only one pending.
    queue_->advance(1s);
    EXPECT_EQ(tasks_.size(), 3u);
    EXPECT_EQ(failAndGetDelay(), 400ms);

    client_->disconnect();
    queue_->runUntilIdle();
    EXPECT_EQ(client_->status(), S::disconnected);
    EXPECT_EQ(statuses_.back(), S::disconnected);
    // Long past the 400 ms reconnect that was pending at the disconnect, which must open nothing
    // any more.
    queue_->advance(1h);
    EXPECT_EQ(tasks_.size(), 3u);
    client_->nudge();  // not wanted: nothing
    queue_->runUntilIdle();
    EXPECT_EQ(tasks_.size(), 3u);
    client_->emit("authenticate");  // no task: nothing to send on
    queue_->runUntilIdle();
}

TEST_F(SocketIOClientTest, ConnectWhileConnectedReplacesTheConnection) {
    connectFully();
    connect("http://other:1", "t2");
    ASSERT_EQ(tasks_.size(), 2u);
    EXPECT_EQ(tasks_[0]->closeCode, 1001);
    EXPECT_EQ(task().url, "ws://other:1/socket.io/?EIO=4&transport=websocket");
    // Replacing a connection goes straight back to connecting, with no disconnected status in
    // between.
    EXPECT_EQ(statuses_, (std::vector<S>{S::connecting, S::connected, S::connecting}));
    // The old task's late traffic is ignored.
    EXPECT_TRUE(tasks_[0]->deliver("42[\"auth:success\"]"));
    queue_->runUntilIdle();
    // The success came from the replaced task, so it must not mark the new connection as
    // authenticated.
    EXPECT_EQ(client_->status(), S::connecting);
}

TEST_F(SocketIOClientTest, OlderGenerationsChangeNothing) {
    connect();
    frame("0{}");
    client_->nudge();  // connecting: reopen at once
    queue_->runUntilIdle();
    ASSERT_EQ(tasks_.size(), 2u);
    auto first = tasks_[0];
    EXPECT_EQ(first->closeCode, 1001);
    // The first connection's completions arrive late: a close frame, then a failure.
    ASSERT_TRUE(first->deliver("41"));
    queue_->runUntilIdle();
    EXPECT_FALSE(first->pending);  // no further receive on the old task
    // fail() needs a stored handler and the client has left none, so an empty one is put in first.
    first->receive([](std::error_code, WebSocketMessage) {});
    ASSERT_TRUE(first->fail());
    queue_->runUntilIdle();
    // Its 45-second watchdog was cancelled; only the new connection's 20 s remains.
    EXPECT_EQ(queue_->pendingDelays(), std::vector<nanoseconds>{20s});
    EXPECT_EQ(client_->status(), S::connecting);
    EXPECT_TRUE(tasks_[1]->sent.empty());
    // Still short of the new connection's 20 s, so a third task here could only come from a
    // reconnect caused by the old "41".
    queue_->advance(19s);
    EXPECT_EQ(tasks_.size(), 2u);
}

TEST_F(SocketIOClientTest, NoSocketURLLeavesTheClientDisconnectedWithOldTimersVoid) {
    connectFully();
    connect("http://exa mple.com", "t");
    // The old connection is torn down even though the new address gives no URL.
    EXPECT_EQ(tasks_.size(), 1u);
    EXPECT_EQ(task().closeCode, 1001);
    EXPECT_EQ(client_->status(), S::disconnected);
    EXPECT_EQ(statuses_.back(), S::disconnected);
    EXPECT_TRUE(queue_->pendingDelays().empty());
    EXPECT_TRUE(task().deliver("41"));  // a late frame of the old connection
    queue_->runUntilIdle();
    // Had the late "41" been taken as current, it would have scheduled a reconnect.
    EXPECT_TRUE(queue_->pendingDelays().empty());
    EXPECT_EQ(client_->status(), S::disconnected);
    client_->nudge();  // still no URL: still nothing
    queue_->runUntilIdle();
    EXPECT_EQ(tasks_.size(), 1u);
    // A usable address is enough to recover; the failed connect leaves nothing behind that blocks
    // it.
    connect("http://good", "t");
    EXPECT_EQ(tasks_.size(), 2u);
}

TEST_F(SocketIOClientTest, ADestroyedClientIgnoresLateCompletionsAndTimers) {
    connect();
    frame("0{}");
    auto task = tasks_.back();
    std::weak_ptr<SocketIOClient> weak = client_;
    client_.reset();
    // Expires although the task still holds the receive handler and the watchdog is still queued,
    // so neither may own the client.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(task->closeCode, std::nullopt);  // no teardown of its own
    EXPECT_TRUE(task->deliver("2"));
    // An hour covers the 45 s watchdog, which must find no client and do nothing.
    queue_->advance(1h);
    EXPECT_TRUE(task->sent.size() == 1u);  // only the "40"
}

}  // namespace
}  // namespace horavo
