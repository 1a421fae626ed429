#pragma once
// Reading members of the chat's loosely shaped JSON objects (stored parts,
// stream events): a member counts only when it has the kind the reader
// expects; one of any other kind is treated as missing.

#include <optional>
#include <string>
#include <string_view>

#include "kit/model/JSONValue.h"

namespace horavo::chat_json {

// The member's text; none when it is missing, not text, or `object` is no object.
inline const std::string* stringMember(const JSONValue& object, std::string_view key) {
    const JSONValue* member = object[key];
    return member ? member->stringValue() : nullptr;
}

// The member whatever its kind (null included); none when it is missing.
inline std::optional<JSONValue> anyMember(const JSONValue& object, std::string_view key) {
    const JSONValue* member = object[key];
    return member ? std::optional<JSONValue>(*member) : std::nullopt;
}

}  // namespace horavo::chat_json
