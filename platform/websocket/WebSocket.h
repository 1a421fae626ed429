#pragma once
// The web-socket task: one client connection to a ws:// or wss:// URL, run on
// an Asio io_context. Messages are received one at a time on request; text
// sends are queued in order until the upgrade completes. Completions run on
// the task's own strand, never inline in the call that asked for them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace boost::asio {
class io_context;
}

namespace horavo {

struct WebSocketConfiguration {
    // One limit for name resolution, TCP connect, TLS handshake and upgrade.
    std::chrono::milliseconds requestTimeout{20000};
    // Messages larger than this fail the connection instead of being buffered.
    std::size_t maximumMessageSize = 4 * 1024 * 1024;
    // Test setting: trust only the CA certificates in this PEM file instead of
    // the system store. Verification of the peer and its host name stays on.
    std::optional<std::string> caFile;
};

enum class WebSocketMessageKind { text, binary };

struct WebSocketMessage {
    WebSocketMessageKind kind = WebSocketMessageKind::text;
    std::string data;
    friend bool operator==(const WebSocketMessage&, const WebSocketMessage&) = default;
};

// An error code of its own for the failures that are not the network's.
enum class WebSocketError {
    badURL = 1,       // not a ws/wss URL with a host
    timedOut,         // the request time-out passed before the upgrade completed
    cancelled,        // the task was cancelled or its session invalidated
    closed,           // the connection was closed (by either side)
};
const std::error_category& webSocketCategory();
std::error_code make_error_code(WebSocketError);

using WebSocketReceiveHandler = std::function<void(std::error_code, WebSocketMessage)>;
using WebSocketSendHandler = std::function<void(std::error_code)>;

class WebSocketTask {
public:
    virtual ~WebSocketTask() = default;

    // Starts connecting. Receives and sends may be asked for before.
    virtual void resume() = 0;

    // Delivers the next message, or the error that ended the connection. One
    // receive at a time; a second one while one is pending fails at once.
    virtual void receive(WebSocketReceiveHandler handler) = 0;

    // Sends one text message after those sent before it; queued until the
    // upgrade completes. The handler, if any, learns the outcome.
    virtual void send(std::string text, WebSocketSendHandler handler = {}) = 0;

    // Closes with the given code and no reason; pending sends are dropped and
    // a pending receive fails. Calling it again does nothing.
    virtual void cancel(std::uint16_t closeCode = 1001) = 0;
};

// Makes tasks that share one configuration and one TLS context.
class WebSocketSession {
public:
    virtual ~WebSocketSession() = default;

    virtual std::shared_ptr<WebSocketTask> webSocketTask(const std::string& url) = 0;

    // Cancels every task made here; tasks made afterwards fail at once.
    virtual void invalidateAndCancel() = 0;
};

// The session on Boost.Beast in the given io_context (which must outlive every
// task). Throws std::system_error when the CA file cannot be loaded.
std::shared_ptr<WebSocketSession> makeWebSocketSession(boost::asio::io_context& io,
                                                       WebSocketConfiguration configuration = {});

}  // namespace horavo

template <>
struct std::is_error_code_enum<horavo::WebSocketError> : std::true_type {};
