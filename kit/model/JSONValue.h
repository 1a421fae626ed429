#pragma once
// A dynamic JSON value for payloads whose shape the client does not fix:
// error bodies, socket arguments, chat tool arguments and results.
//
// Every number is a double. Objects are maps (the order of keys is not kept;
// they iterate and encode in ascending byte order of their keys). A value
// records its nesting depth and refuses to be built deeper than
// MAX_JSON_DEPTH, so copying, comparing, hashing, encoding, displaying and
// destroying it never recurse further than that.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kit/model/JSONError.h"
#include "kit/model/Time.h"

namespace horavo {

struct AnyValue;

class JSONValue {
public:
    enum class Kind : uint8_t { null, boolean, number, string, array, object };
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue, std::less<>>;

    JSONValue() noexcept = default;                        // null
    JSONValue(std::nullptr_t) noexcept {}                  // null
    JSONValue(bool flag) noexcept : value_(flag) {}
    template <class N>
        requires(std::is_arithmetic_v<N> && !std::same_as<N, bool>)
    JSONValue(N number) noexcept : value_(static_cast<double>(number)) {}
    JSONValue(std::string text) : value_(std::move(text)) {}
    JSONValue(std::string_view text) : value_(std::string(text)) {}
    JSONValue(const char* text) : value_(std::string(text)) {}
    // Throw std::length_error when the result would nest deeper than MAX_JSON_DEPTH.
    JSONValue(Array elements);
    JSONValue(Object members);

    JSONValue(const JSONValue&) = default;
    JSONValue& operator=(const JSONValue&) = default;
    // A moved-from value is null.
    JSONValue(JSONValue&& other) noexcept;
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue() = default;

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    bool isNull() const noexcept { return kind() == Kind::null; }

    // The payload of the matching case, else none; nothing converts between cases.
    std::optional<bool> boolValue() const noexcept;
    std::optional<double> doubleValue() const noexcept;
    const std::string* stringValue() const noexcept;
    const Array* arrayValue() const noexcept;
    const Object* objectValue() const noexcept;

    // The member of an object under `key`; none for a missing key or a value
    // that is not an object.
    const JSONValue* operator[](std::string_view key) const noexcept;

    // Arrays and objects: 1 + the depth of the deepest member (an empty one is 1);
    // every other case 0.
    std::size_t depth() const noexcept { return depth_; }

    // A text form for display: "true"/"false", whole numbers below 1e15 as
    // integers, other numbers in their shortest round-trip form, texts
    // unquoted, arrays as their elements joined by "," (nested arrays
    // flatten), objects as "[object Object]", null as "null".
    std::string displayString() const;

    // The JSON text of the value (plain encoder); "null" when it cannot be
    // encoded (a NaN or infinite number anywhere, text that is not UTF-8).
    std::string encodedData() const;

    // Parses one JSON text (any kind at the top level); none when it is not
    // JSON or nests deeper than MAX_JSON_DEPTH.
    static std::optional<JSONValue> parse(std::string_view json);

    // From an untyped value: absent is null, flags are tested before numbers,
    // integers become doubles, dates, bytes and anything else become null.
    static JSONValue from(const AnyValue* value);
    static JSONValue from(const std::optional<AnyValue>& value);

    // Same case and equal payloads; numbers as doubles (0 == -0, NaN equals
    // nothing), arrays in order, objects as maps.
    friend bool operator==(const JSONValue& a, const JSONValue& b) noexcept { return a.value_ == b.value_; }

    // Consistent with ==: a case marker, then the payload.
    std::size_t hash() const noexcept;

private:
    std::variant<std::monostate, bool, double, std::string, Array, Object> value_;
    uint32_t depth_ = 0;
};

// An untyped value as callers build it (request body dictionaries, values
// for JSONValue::from). `absent` is the empty state.
struct AnyValue {
    using List = std::vector<AnyValue>;
    using Map = std::map<std::string, AnyValue, std::less<>>;
    using Bytes = std::vector<uint8_t>;
    std::variant<std::monostate, bool, int64_t, double, std::string, Date, JSONValue, Bytes, List, Map> value;

    AnyValue() = default;
    template <class V>
        requires std::constructible_from<decltype(value), V&&>
    AnyValue(V&& v) : value(std::forward<V>(v)) {}
    AnyValue(int v) : value(int64_t{v}) {}
    AnyValue(const char* v) : value(std::string(v)) {}

    bool isAbsent() const noexcept { return value.index() == 0; }
    friend bool operator==(const AnyValue&, const AnyValue&) = default;
};

}  // namespace horavo

template <>
struct std::hash<horavo::JSONValue> {
    std::size_t operator()(const horavo::JSONValue& v) const noexcept { return v.hash(); }
};
