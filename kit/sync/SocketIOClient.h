#pragma once
// The live-update client: one Socket.IO connection (Engine.IO 4, web socket
// only, default namespace) that authenticates with the user's token, answers
// and watches the server's pings, reports status and server events, and
// reconnects with jittered exponential backoff.
//
// Owned by shared_ptr. All state but the status and the callbacks lives on
// one serial queue; the public operations queue their work and return at
// once. Completions and timers hold the client weakly and belong to one
// connection (a generation); those of older connections do nothing (see
// whileCurrent below, the one guard for that).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/JSONValue.h"
#include "platform/runtime/SerialQueue.h"
#include "platform/websocket/WebSocket.h"

namespace boost::asio {
class io_context;
}

namespace horavo {

enum class SocketStatus { connected, connecting, disconnected };

class SocketIOClient : public std::enable_shared_from_this<SocketIOClient> {
public:
    using StatusCallback = std::function<void(SocketStatus)>;
    using EventCallback = std::function<void(const std::string& name, const std::vector<JSONValue>& args)>;

    // What the platform supplies; tests put in their own.
    struct Environment {
        std::shared_ptr<SerialQueue> queue;
        // A new web-socket session for each connection.
        std::function<std::shared_ptr<WebSocketSession>()> makeSession;
        // Draws the backoff jitter from [-1, 1].
        std::function<double()> jitter;
    };

    // On the io_context: a strand queue "horavo.socket", sessions on Beast with
    // a 20-second request time-out, uniformly random jitter.
    static std::shared_ptr<SocketIOClient> create(boost::asio::io_context& io);
    // Missing parts of the environment are filled in as above when `io` is given.
    static std::shared_ptr<SocketIOClient> create(Environment environment, boost::asio::io_context* io = nullptr);

    SocketIOClient(const SocketIOClient&) = delete;
    SocketIOClient& operator=(const SocketIOClient&) = delete;

    void connect(std::string baseURL, std::string token);
    void disconnect();
    // Reopens at once when wanted and not connected.
    void nudge();
    // Sends while connected; "authenticate" passes always. Dropped otherwise.
    void emit(std::string name, std::optional<JSONValue> data = std::nullopt);

    // Safe from any thread.
    SocketStatus status() const noexcept { return status_.load(std::memory_order_acquire); }
    void setOnStatus(StatusCallback callback);
    void setOnEvent(EventCallback callback);
    StatusCallback onStatus() const;
    EventCallback onEvent() const;

    // The web-socket URL for a server base URL: "ws" for http (any case),
    // "wss" otherwise; path "/socket.io/", query "EIO=4&transport=websocket".
    static std::optional<std::string> socketURL(std::string_view baseURL);

private:
    explicit SocketIOClient(Environment environment);

    // The stale-reply guard. Each connection is a generation: open(),
    // disconnect() and every reconnect end the current one and start the
    // next. A completion or timer is bound to the generation it was made for;
    // once that is over it is stale and does nothing. isCurrent is the test,
    // whileCurrent the wrapper that queued work goes through.
    bool isCurrent(std::uint64_t generation) const noexcept { return generation == generation_; }
    // A block that runs `body(*this)` only while the client lives and
    // `generation` is current. Safe to make on any thread.
    template <class Body>
    std::function<void()> whileCurrent(std::uint64_t generation, Body body);

    void open();
    void teardown();
    void receive(std::uint64_t generation);
    void received(std::uint64_t generation, std::error_code error, WebSocketMessage message);
    void handle(std::string_view text, std::uint64_t generation);
    void armWatchdog(std::uint64_t generation, double seconds);
    void scheduleReconnect(std::uint64_t generation, std::optional<double> delay);
    void send(std::string text);
    void sendEvent(std::string frame);
    void setStatus(SocketStatus status);

    mutable std::mutex callbackMutex_;
    StatusCallback onStatus_;
    EventCallback onEvent_;

    const std::shared_ptr<SerialQueue> queue_;
    const std::function<std::shared_ptr<WebSocketSession>()> makeSession_;
    const std::function<double()> jitter_;

    // Touched only on the queue.
    std::shared_ptr<WebSocketSession> session_;
    std::shared_ptr<WebSocketTask> task_;
    std::optional<std::string> baseURL_;
    std::optional<std::string> token_;
    bool wanted_ = false;
    std::int64_t attempt_ = 0;
    std::uint64_t generation_ = 0;
    // The server's ping interval plus its ping timeout, in seconds.
    double watchdogDelay_ = 60.0;
    std::shared_ptr<WorkItem> watchdog_;

    std::atomic<SocketStatus> status_{SocketStatus::disconnected};
};

}  // namespace horavo
