#include "kit/sync/APIClient.h"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>

#include "kit/model/Codec.h"
#include "kit/model/ISODate.h"
#include "kit/model/JSONWriter.h"
#include "platform/calendar/TimeZone.h"
#include "platform/text/Unicode.h"

namespace horavo {

namespace {

bool isHeaderSafe(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Everything but ALPHA, DIGIT and "-._~" is escaped, so no value can end a
// query item early ("&", "=", "#") or be read as a blank ("+").
std::string escapeStrictly(std::string_view text) {
    return boost::urls::encode(text, boost::urls::unreserved_chars);
}

AnyValue fromJSON(const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::null:
            return AnyValue();
        case JSONValue::Kind::boolean:
            return AnyValue(*value.boolValue());
        case JSONValue::Kind::number:
            return AnyValue(*value.doubleValue());
        case JSONValue::Kind::string:
            return AnyValue(*value.stringValue());
        case JSONValue::Kind::array: {
            AnyValue::List list;
            for (const auto& element : *value.arrayValue()) list.push_back(fromJSON(element));
            return AnyValue(std::move(list));
        }
        case JSONValue::Kind::object: {
            AnyValue::Map map;
            for (const auto& [key, member] : *value.objectValue()) map.emplace(key, fromJSON(member));
            return AnyValue(std::move(map));
        }
    }
    return AnyValue();
}

void checkDepth(std::size_t depth) {
    if (depth > MAX_JSON_DEPTH) throw EncodingError("Request body nests too deeply");
}

// How far below a dynamic value its deepest member sits: 0 for a scalar or an
// empty container.
std::size_t height(const JSONValue& value) {
    std::size_t h = 0;
    if (const auto* elements = value.arrayValue()) {
        for (const auto& element : *elements) h = std::max(h, 1 + height(element));
    } else if (const auto* members = value.objectValue()) {
        for (const auto& [key, member] : *members) h = std::max(h, 1 + height(member));
    }
    return h;
}

// A dynamic value as it stands; its nesting counts on from where it sits in the body.
void write(JSONWriter& w, const JSONValue& value, std::size_t depth) {
    detail::encodeJSONValue(w, value);
    checkDepth(depth + height(value));
}

void write(JSONWriter& w, const AnyValue& value, std::size_t depth);

void write(JSONWriter& w, const AnyValue::Map& map, std::size_t depth) {
    w.beginObject();
    bool first = true;
    for (const auto& [key, member] : map) {
        if (!first) w.comma();
        first = false;
        w.key(key);
        write(w, member, depth + 1);
    }
    w.endObject();
}

// A body value with jsonSafe's rules applied on the way: dates as ISO text,
// dynamic values as they stand. Nesting is bounded like any JSON value's.
void write(JSONWriter& w, const AnyValue& value, std::size_t depth) {
    checkDepth(depth);
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                w.null();
            } else if constexpr (std::is_same_v<V, bool>) {
                w.boolean(v);
            } else if constexpr (std::is_same_v<V, int64_t>) {
                w.integer(v);
            } else if constexpr (std::is_same_v<V, double>) {
                w.number(v);
            } else if constexpr (std::is_same_v<V, std::string>) {
                w.string(v);
            } else if constexpr (std::is_same_v<V, Date>) {
                w.string(ISODate::string(v));
            } else if constexpr (std::is_same_v<V, JSONValue>) {
                write(w, v, depth);
            } else if constexpr (std::is_same_v<V, AnyValue::Bytes>) {
                throw EncodingError("Raw bytes cannot be written as JSON");
            } else if constexpr (std::is_same_v<V, AnyValue::List>) {
                w.beginArray();
                bool first = true;
                for (const auto& element : v) {
                    if (!first) w.comma();
                    first = false;
                    write(w, element, depth + 1);
                }
                w.endArray();
            } else if constexpr (std::is_same_v<V, AnyValue::Map>) {
                write(w, v, depth);
            }
        },
        value.value);
}

}  // namespace

APIClient::APIClient(boost::urls::url baseURL, std::optional<std::string> token,
                     std::shared_ptr<http::Session> session)
    : timezone(TimeZone::current().identifier()),
      baseURL_(std::move(baseURL)),
      token_(std::move(token)),
      session_(session ? std::move(session) : std::make_shared<http::Session>()) {}

boost::urls::url APIClient::baseURL() const {
    std::lock_guard guard(lock_);
    return baseURL_;
}

void APIClient::setBaseURL(boost::urls::url url) {
    std::lock_guard guard(lock_);
    baseURL_ = std::move(url);
}

std::optional<std::string> APIClient::token() const {
    std::lock_guard guard(lock_);
    return token_;
}

void APIClient::setToken(std::optional<std::string> token) {
    std::lock_guard guard(lock_);
    token_ = std::move(token);
}

const boost::urls::url& APIClient::liveServer() {
    // An unparsable setting leaves an empty URL, from which requests fail.
    static const boost::urls::url server = [] {
        auto parsed = boost::urls::parse_absolute_uri(HORAVO_LIVE_SERVER);
        return parsed ? boost::urls::url(*parsed) : boost::urls::url();
    }();
    return server;
}

std::optional<boost::urls::url> APIClient::normalizeServer(std::string_view typed) {
    std::string text = text::trimWhitespace(typed);
    if (text.empty()) return std::nullopt;
    if (!startsWithIgnoringCase(text, "http://") && !startsWithIgnoringCase(text, "https://"))
        text = "https://" + text;
    while (!text.empty() && text.back() == '/') text.pop_back();
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed || !parsed->has_authority() || parsed->host().empty()) return std::nullopt;
    return boost::urls::url(*parsed);
}

std::string APIClient::pathSegment(std::string_view identifier) {
    if (identifier.empty() || identifier == "." || identifier == "..")
        throw APIError(APIError::Kind::client, 0, "Invalid identifier");
    return escapeStrictly(identifier);
}

boost::urls::url APIClient::url(std::string_view path, const Query& query) const {
    boost::urls::url u = baseURL();
    try {
        std::string newPath(u.encoded_path());
        if (!newPath.empty() && newPath.back() == '/') newPath.pop_back();
        newPath += path;
        u.set_encoded_path(newPath);

        std::string encoded;
        for (const auto& [name, value] : query) {  // a map: sorted by name already
            if (!value) continue;
            if (!encoded.empty()) encoded += '&';
            encoded += escapeStrictly(name);
            encoded += '=';
            encoded += escapeStrictly(*value);
        }
        if (!encoded.empty()) u.set_encoded_query(encoded);
    } catch (const std::exception&) {
        throw APIError::unsentRequest("Invalid server address");
    }
    return u;
}

http::Request APIClient::makeRequest(std::string method, std::string_view path, const Query& query,
                                     std::optional<std::string> body, bool auth) const {
    http::Request request;
    request.url = std::string(url(path, query).buffer());
    request.method = std::move(method);
    request.headers.emplace_back("Accept", "application/json");
    if (body) {
        request.body = std::move(body);
        request.headers.emplace_back("Content-Type", "application/json");
    }
    if (auth) {
        if (auto bearer = token()) {
            // A line break would let the token add headers of its own. Not
            // the server's verdict: a network error, so queued work is kept.
            if (!isHeaderSafe(*bearer)) throw APIError::unsentRequest("Invalid token");
            request.headers.emplace_back("Authorization", "Bearer " + *bearer);
        }
    }
    return request;
}

namespace {

// A handshake that failed is said in words: the TLS library's own text
// ("OpenSSL SSL_connect: SSL_ERROR_SYSCALL ...") tells a user nothing, and
// the usual cause here is an https:// address of a plain http server.
std::string plainTransportMessage(const http::TransportError& error) {
    const std::string_view text = error.what();
    if (error.reason() != http::TransportError::Reason::tls || !text.starts_with("OpenSSL ")) return error.what();
    return "No secure connection could be made with the server (its TLS handshake failed); "
           "a server that speaks plain http takes an http:// address";
}

}  // namespace

boost::asio::awaitable<http::Response> APIClient::exchange(http::Request request) {
    // The session lives in this frame, so the client may go meanwhile.
    std::shared_ptr<http::Session> session = session_;
    try {
        co_return co_await session->send(std::move(request));
    } catch (const http::TransportError& e) {
        const std::string message = plainTransportMessage(e);
        throw e.unsent() ? APIError::unsentRequest(message) : APIError::network(message);
    } catch (const http::InvalidRequest& e) {
        // The session refuses the request's own header values (an entity
        // tag, say); nothing was sent, so this is no reply of the server.
        throw APIError::unsentRequest(e.what());
    } catch (const APIError&) {
        throw;
    } catch (const std::exception& e) {
        // Whatever else kept the reply from us is a network failure too.
        throw APIError::network(e.what());
    }
}

void APIClient::checkStatus(long status, std::string_view body) {
    if (status < 100) throw APIError::network("No response");
    if ((status >= 200 && status <= 299) || status == 304) return;
    throw APIError::classify(static_cast<int>(status), body);
}

AnyValue APIClient::jsonSafe(const AnyValue& value) {
    return std::visit(
        [&](const auto& v) -> AnyValue {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Date>) {
                return AnyValue(ISODate::string(v));
            } else if constexpr (std::is_same_v<V, JSONValue>) {
                // A value that cannot be encoded (a non-finite number, text
                // that is not UTF-8) fails here, rather than going out as null.
                JSONWriter check;
                write(check, v, 0);
                return fromJSON(v);
            } else if constexpr (std::is_same_v<V, AnyValue::List>) {
                AnyValue::List list;
                list.reserve(v.size());
                for (const auto& element : v) list.push_back(jsonSafe(element));
                return AnyValue(std::move(list));
            } else if constexpr (std::is_same_v<V, AnyValue::Map>) {
                AnyValue::Map map;
                for (const auto& [key, member] : v) map.emplace(key, jsonSafe(member));
                return AnyValue(std::move(map));
            } else {
                return value;
            }
        },
        value.value);
}

std::optional<std::string> APIClient::serializeBody(const std::optional<Body>& body) {
    if (!body) return std::nullopt;
    JSONWriter w;
    write(w, *body, 0);
    return w.take();
}

}  // namespace horavo
