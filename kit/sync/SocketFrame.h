#pragma once
// One text frame of the live socket: Engine.IO 4 packets and Socket.IO
// packets of the default namespace. Acknowledgement ids are dropped and
// binary attachments are not read.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/model/JSONValue.h"

namespace horavo {

struct SocketFrame {
    struct Open {
        std::optional<std::string> sid;
        std::optional<int64_t> pingInterval;  // milliseconds
        std::optional<int64_t> pingTimeout;   // milliseconds
        friend bool operator==(const Open&, const Open&) = default;
    };
    struct Event {
        std::string name;
        std::vector<JSONValue> args;
        friend bool operator==(const Event&, const Event&) = default;
    };
    struct ConnectError {
        std::string message;
        friend bool operator==(const ConnectError&, const ConnectError&) = default;
    };
#define HORAVO_SOCKET_EMPTY_CASE(Name) \
    struct Name {                      \
        friend bool operator==(const Name&, const Name&) = default; \
    };
    HORAVO_SOCKET_EMPTY_CASE(Close)
    HORAVO_SOCKET_EMPTY_CASE(Ping)
    HORAVO_SOCKET_EMPTY_CASE(Pong)
    HORAVO_SOCKET_EMPTY_CASE(Connect)
    HORAVO_SOCKET_EMPTY_CASE(Disconnect)
    HORAVO_SOCKET_EMPTY_CASE(Ack)
    HORAVO_SOCKET_EMPTY_CASE(Noop)
#undef HORAVO_SOCKET_EMPTY_CASE

    using Value = std::variant<Open, Event, ConnectError, Close, Ping, Pong, Connect, Disconnect, Ack, Noop>;
    Value value = Noop{};

    SocketFrame() = default;
    template <class Case>
        requires std::is_constructible_v<Value, Case&&>
    SocketFrame(Case&& frame) : value(std::forward<Case>(frame)) {}

    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* as() const noexcept {
        return std::get_if<Case>(&value);
    }

    // Case first, then the payloads.
    friend bool operator==(const SocketFrame&, const SocketFrame&) = default;

    // Never fails: what cannot be read is `Noop` (an open frame without
    // readable JSON is `Open` with nothing set).
    static SocketFrame parse(std::string_view text);

    // "42" and the JSON array of the name and, when given, the data (a given
    // null is written as null). "42[]" when the array cannot be encoded.
    static std::string encodeEvent(std::string_view name, const std::optional<JSONValue>& data = std::nullopt);
};

// For test failure messages.
std::ostream& operator<<(std::ostream& out, const SocketFrame& frame);

}  // namespace horavo
