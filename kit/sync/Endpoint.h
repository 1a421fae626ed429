#pragma once
// The request core's routes. A route is one constant of a route table
// (method, path, whether an identifier follows and what path follows that,
// whether the token goes along); a caller hands its route, its identifier,
// query and body to the one generic call, `APIClient::call<Reply>`, which
// builds the URL and the request, applies the token rule, sends, maps the
// status to APIError and decodes the reply. kit/sync's own table is Routes.h;
// a library outside kit/sync declares its table the same way, in its own
// namespace, and calls the same `APIClient::call`:
//
//     namespace horavo::chat::routes {
//     using enum Id;
//     using enum Token;
//     inline constexpr Route messages{"GET", "/api/conversations/", appended, sent, "/messages"};
//     }
//     EndpointCall args{.id = conversationId};
//     co_await client.call<MessagesReply>(chat::routes::messages, std::move(args));
//
// Bodies are built with BodyBuilder, whose calls name each key's rule:
//     BodyBuilder()
//         .always("name", name)             // sent as given
//         .ifPresent("hidden", hidden)      // left out when absent
//         .orNull("color", color)           // JSON null when absent
//         .ifNotEmpty("note", note)         // left out when absent or ""
//         .build();

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kit/model/JSONValue.h"
#include "platform/http/Session.h"

namespace horavo {

// Whether the route's path is followed by one identifier segment.
enum class Id : bool { none, appended };
// Whether the bearer token goes along (when the client holds one).
enum class Token : bool { omitted, sent };

namespace detail {
// Encoded path text: unreserved characters, sub-delimiters, ":", "@", "/" and
// complete percent-escapes, with no empty and no dot segments.
consteval bool isEncodedPath(std::string_view path) {
    constexpr std::string_view allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/";
    constexpr std::string_view hex = "0123456789ABCDEFabcdef";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%') {
            if (i + 2 >= path.size() || hex.find(path[i + 1]) == std::string_view::npos ||
                hex.find(path[i + 2]) == std::string_view::npos)
                return false;
            i += 2;
        } else if (allowed.find(path[i]) == std::string_view::npos) {
            return false;
        }
    }
    return path.find("//") == std::string_view::npos && path.find("/./") == std::string_view::npos &&
           path.find("/../") == std::string_view::npos && !path.ends_with("/.") && !path.ends_with("/..");
}
}  // namespace detail

struct Route {
    std::string_view method;
    std::string_view path;    // encoded; for Id::appended it ends in "/"
    Id id;
    Token token;
    std::string_view suffix;  // encoded path after the identifier ("/messages"); mostly empty

    // consteval: a malformed row of a route table does not compile.
    consteval Route(std::string_view method, std::string_view path, Id id, Token token,
                    std::string_view suffix = {})
        : method(method), path(path), id(id), token(token), suffix(suffix) {
        if (method != "GET" && method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE")
            throw "unknown HTTP method";
        if (!path.starts_with("/api/")) throw "an API path begins with /api/";
        if ((id == Id::appended) != path.ends_with("/")) throw "a path ends in / exactly when an id follows";
        if (!detail::isEncodedPath(path)) throw "a path is encoded text without empty or dot segments";
        if (!suffix.empty()) {
            if (id != Id::appended) throw "only an identifier is followed by more path";
            if (!suffix.starts_with("/") || suffix.ends_with("/")) throw "a suffix is /segment[/segment...]";
            if (!detail::isEncodedPath(suffix)) throw "a suffix is encoded text without empty or dot segments";
        }
    }
};

// What one call adds to its route. Build it as a named local before the
// co_await (platform/runtime/Coroutines.h).
struct EndpointCall {
    std::string id{};                        // for Id::appended routes; refused when "", "." or ".."
    std::map<std::string, std::optional<std::string>> query{};  // absent values are left out
    std::optional<AnyValue::Map> body{};     // none: no body and no Content-Type
    // A JSON text sent as it stands in place of `body`, for a body whose keys
    // go in an order of its own, which a map cannot carry.
    std::optional<std::string> encodedBody{};
    http::HeaderList headers{};              // extra request headers
};

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class T, class C, class A>
struct IsTextMap<std::map<std::string, T, C, A>> : std::true_type {};
}  // namespace detail

// An untyped body value from a typed one: lists and text-keyed maps member by
// member, views and C strings as text, integers as 64-bit integers.
template <class V>
AnyValue bodyValue(const V& value) {
    if constexpr (detail::IsVector<V>::value) {
        AnyValue::List list;
        list.reserve(value.size());
        for (const auto& element : value) list.push_back(bodyValue(element));
        return AnyValue(std::move(list));
    } else if constexpr (detail::IsTextMap<V>::value) {
        AnyValue::Map map;
        for (const auto& [key, member] : value) map.emplace(key, bodyValue(member));
        return AnyValue(std::move(map));
    } else if constexpr (std::is_same_v<V, bool>) {
        return AnyValue(value);
    } else if constexpr (std::is_integral_v<V>) {
        return AnyValue(static_cast<int64_t>(value));
    } else if constexpr (std::is_floating_point_v<V>) {
        return AnyValue(static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return AnyValue(std::string(std::string_view(value)));
    } else {
        return AnyValue(value);
    }
}

class BodyBuilder {
public:
    // Sent as given.
    template <class V>
    BodyBuilder& always(std::string key, const V& value) {
        map_.insert_or_assign(std::move(key), bodyValue(value));
        return *this;
    }
    // Left out when absent; never sent as null.
    template <class V>
    BodyBuilder& ifPresent(std::string key, const std::optional<V>& value) {
        if (value) always(std::move(key), *value);
        return *this;
    }
    // JSON null when absent; the key is always there.
    template <class V>
    BodyBuilder& orNull(std::string key, const std::optional<V>& value) {
        if (value)
            always(std::move(key), *value);
        else
            map_.insert_or_assign(std::move(key), AnyValue());
        return *this;
    }
    // Left out when absent or empty; sent unchanged (not trimmed) otherwise.
    BodyBuilder& ifNotEmpty(std::string key, const std::optional<std::string>& value) {
        if (value && !value->empty()) always(std::move(key), *value);
        return *this;
    }

    AnyValue::Map build() && { return std::move(map_); }
    AnyValue::Map build() const& { return map_; }

private:
    AnyValue::Map map_;
};

}  // namespace horavo
