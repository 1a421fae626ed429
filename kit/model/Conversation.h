#pragma once
// A row of the user's chat conversations, and the body that asks the server
// to run one of the assistant's tools.

#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "kit/model/Codec.h"
#include "kit/model/JSONValue.h"
#include "kit/model/Time.h"

namespace horavo {

// Identified by `id`.
struct Conversation {
    std::string id;
    std::optional<std::string> title = std::nullopt;
    std::optional<Date> updatedAt = std::nullopt;
    std::optional<Date> createdAt = std::nullopt;

    // "New chat" without a title; a title of four or more space-separated
    // pieces (empty pieces count) shortened to its first three and "...".
    std::string tabTitle() const;

    friend bool operator==(const Conversation&, const Conversation&) = default;

    static constexpr auto fields = std::tuple{
        field("id", &Conversation::id),
        optional("title", &Conversation::title),
        optional("updatedAt", &Conversation::updatedAt),
        optional("createdAt", &Conversation::createdAt),
    };
};

// Only ever sent. Every key is always written; with the plain encoder in the
// order toolName, args, timezone. Arguments holding a NaN or an infinite
// number fail the encoding (EncodingError) rather than going out as null.
struct ExecuteToolBody {
    std::string toolName;
    JSONValue args;
    std::string timezone;  // an IANA zone identifier

    void encodeJSON(KeyedEncoder& out) const {
        out.encode("toolName", toolName);
        out.encode("args", args);
        out.encode("timezone", timezone);
    }
};

}  // namespace horavo

template <>
struct std::hash<horavo::Conversation> : horavo::Hasher {};
