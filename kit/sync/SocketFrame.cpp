/*
 * Turns one socket text message into a SocketFrame and builds the text of outgoing events. parse
 * picks the Engine.IO packet by the first character; a message packet goes on to parseSocketIO,
 * which picks the Socket.IO packet by the second and passes the remaining text to the event or
 * error parser. Text that fits no case becomes a Noop instead of an error, so callers need no
 * failure path. Calls share no state.
 */
#include "kit/sync/SocketFrame.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "kit/model/JSONWriter.h"
#include "kit/model/Saturating.h"

namespace horavo {

namespace {

// The parsed value is ours and dropped right after, so its parts move out
// rather than being copied. JSONValue hands out only const views; the value
// itself is not const, so writing through them is sound. A moved-from
// element is null, and nothing reads the husk afterwards.
template <class T>
T& owned(const T* part) {
    // The pointer must be non-null and lead into a JSONValue local to the caller; the callers here
    // test it first.
    return const_cast<T&>(*part);
}

// Whole milliseconds toward zero; out-of-range values clamp to 64 bits.
std::optional<int64_t> wholeNumber(const JSONValue* value) {
    if (!value) return std::nullopt;
    auto number = value->doubleValue();
    if (!number) return std::nullopt;
    return saturatingInt64(*number);
}

// Reads the handshake fields independently, so a missing one leaves the others usable:
// 0{"pingInterval":25000} gives an Open with just the interval set.
SocketFrame parseOpen(std::string_view json) {
    SocketFrame::Open open;
    auto parsed = JSONValue::parse(json);
    if (!parsed || !parsed->objectValue()) return open;
    if (const JSONValue* sid = (*parsed)["sid"]; sid && sid->stringValue()) open.sid = std::move(owned(sid->stringValue()));
    open.pingInterval = wholeNumber((*parsed)["pingInterval"]);
    open.pingTimeout = wholeNumber((*parsed)["pingTimeout"]);
    return open;
}

// Drops a leading acknowledgement id: code points with a numeric type
// (ASCII digits and every other Unicode number). Ill-formed bytes end it.
std::string_view dropAckId(std::string_view body) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
    // U8_NEXT indexes with int32_t, so the scan is capped there; the substr below still keeps
    // whatever lies past the cap.
    const int32_t length = static_cast<int32_t>(std::min<std::size_t>(body.size(), INT32_MAX));
    int32_t offset = 0;
    while (offset < length) {
        int32_t next = offset;
        UChar32 c;
        // Moves next past one code point and makes c negative for ill-formed bytes. offset follows
        // once the code point proves numeric, so 12["tick",1] stops at the bracket and the later 1
        // stays.
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) break;
        offset = next;
    }
    return body.substr(static_cast<std::size_t>(offset));
}

SocketFrame parseEvent(std::string_view json) {
    auto parsed = JSONValue::parse(json);
    if (!parsed) return SocketFrame::Noop{};
    const JSONValue::Array* array = parsed->arrayValue();
    // An event needs a string name in front, so [] and [1] both become a Noop. This also keeps
    // size() - 1 below from wrapping round.
    if (!array || array->empty() || !array->front().stringValue()) return SocketFrame::Noop{};
    JSONValue::Array& elements = owned(array);
    SocketFrame::Event event;
    event.name = std::move(owned(elements.front().stringValue()));
    event.args.reserve(elements.size() - 1);
    for (auto it = elements.begin() + 1; it != elements.end(); ++it) event.args.push_back(std::move(*it));
    return event;
}

// Prefers the string under "message" and otherwise keeps the raw body, so that the reason isn't
// lost: {"message":"no"} gives no, while plain oops stays oops.
SocketFrame parseConnectError(std::string_view body) {
    if (auto parsed = JSONValue::parse(body)) {
        if (const JSONValue* message = (*parsed)["message"]; message && message->stringValue()) {
            return SocketFrame::ConnectError{std::move(owned(message->stringValue()))};
        }
    }
    return SocketFrame::ConnectError{std::string(body)};
}

SocketFrame parseSocketIO(std::string_view rest) {
    if (rest.empty()) return SocketFrame::Noop{};
    const char type = rest.front();
    std::string_view body = rest.substr(1);
    // A namespace prefix ends at the first comma: 2/chat,7["x"] leaves 7["x"], from which
    // dropAckId then takes the 7. Without a comma the body stays whole, and an event then fails to
    // parse as JSON and becomes a Noop.
    if (!body.empty() && body.front() == '/') {
        if (auto comma = body.find(','); comma != std::string_view::npos) body = body.substr(comma + 1);
    }
    switch (type) {
        case '0': return SocketFrame::Connect{};
        case '1': return SocketFrame::Disconnect{};
        case '2': return parseEvent(dropAckId(body));
        case '3': return SocketFrame::Ack{};
        case '4': return parseConnectError(body);
        default: return SocketFrame::Noop{};
    }
}

}  // namespace

SocketFrame SocketFrame::parse(std::string_view text) {
    if (text.empty()) return Noop{};
    const std::string_view rest = text.substr(1);
    switch (text.front()) {
        case '0': return parseOpen(rest);
        case '1': return Close{};
        case '2': return Ping{};
        case '3': return Pong{};
        case '4': return parseSocketIO(rest);
        default: return Noop{};
    }
}

std::string SocketFrame::encodeEvent(std::string_view name, const std::optional<JSONValue>& data) {
    try {
        JSONWriter out;
        // 4 marks an Engine.IO message and 2 a Socket.IO event. The name tick with data 1 gives
        // 42["tick",1], and without data 42["tick"].
        out.raw("42");
        out.beginArray();
        out.string(name);
        if (data) {
            // encodedData() is "null" for what cannot be encoded; only a null may say so.
            std::string encoded = data->encodedData();
            if (encoded == "null" && !data->isNull()) return "42[]";
            out.comma();
            out.raw(encoded);
        }
        out.endArray();
        return out.take();
    } catch (const EncodingError&) {
        return "42[]";
    }
}

std::ostream& operator<<(std::ostream& out, const SocketFrame& frame) {
    // std::visit needs an overload for each alternative, so a case added to the variant fails to
    // compile until it is printed here. Unset optionals show as "-".
    struct Printer {
        std::ostream& out;
        void operator()(const SocketFrame::Open& f) const {
            out << "open(sid: " << (f.sid ? *f.sid : "-") << ", pingInterval: "
                << (f.pingInterval ? std::to_string(*f.pingInterval) : "-")
                << ", pingTimeout: " << (f.pingTimeout ? std::to_string(*f.pingTimeout) : "-") << ")";
        }
        void operator()(const SocketFrame::Event& f) const {
            out << "event(" << f.name;
            for (const auto& arg : f.args) out << ", " << arg.encodedData();
            out << ")";
        }
        void operator()(const SocketFrame::ConnectError& f) const { out << "connectError(" << f.message << ")"; }
        void operator()(const SocketFrame::Close&) const { out << "close"; }
        void operator()(const SocketFrame::Ping&) const { out << "ping"; }
        void operator()(const SocketFrame::Pong&) const { out << "pong"; }
        void operator()(const SocketFrame::Connect&) const { out << "connect"; }
        void operator()(const SocketFrame::Disconnect&) const { out << "disconnect"; }
        void operator()(const SocketFrame::Ack&) const { out << "ack"; }
        void operator()(const SocketFrame::Noop&) const { out << "noop"; }
    };
    std::visit(Printer{out}, frame.value);
    return out;
}

}  // namespace horavo
