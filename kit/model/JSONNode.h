#pragma once
// Read-only view of a parsed JSON document (simdjson's DOM underneath).
// Records decode straight from these nodes, without building JSONValues.
//
// A node is a small value that points into its JSONDocument; it must not
// outlive the document. Texts are views into the document as well.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "kit/model/JSONError.h"

namespace horavo {

class JSONNode;

namespace detail {
// Room for one simdjson element or iterator (a document pointer and a tape index).
struct alignas(8) NodeStorage {
    unsigned char bytes[16];
};
}  // namespace detail

class JSONArrayIterator {
public:
    JSONNode operator*() const noexcept;
    JSONArrayIterator& operator++() noexcept;
    friend bool operator==(const JSONArrayIterator& a, const JSONArrayIterator& b) noexcept;

private:
    friend class JSONNode;
    detail::NodeStorage it_{};
};

class JSONObjectIterator {
public:
    // The key (a view into the document) and the member's node.
    std::pair<std::string_view, JSONNode> operator*() const noexcept;
    JSONObjectIterator& operator++() noexcept;
    friend bool operator==(const JSONObjectIterator& a, const JSONObjectIterator& b) noexcept;

private:
    friend class JSONNode;
    detail::NodeStorage it_{};
};

template <class It>
struct JSONRange {
    It first, last;
    It begin() const noexcept { return first; }
    It end() const noexcept { return last; }
};

class JSONNode {
public:
    enum class Kind : uint8_t { null, boolean, number, string, array, object };

    Kind kind() const noexcept;
    bool isNull() const noexcept { return kind() == Kind::null; }
    bool isObject() const noexcept { return kind() == Kind::object; }
    bool isArray() const noexcept { return kind() == Kind::array; }

    // JSON true/false only.
    std::optional<bool> boolValue() const noexcept;
    // Any JSON number (never a flag).
    std::optional<double> doubleValue() const noexcept;
    // An integral JSON number that fits 64 bits: 12 and 12.0 read, 12.5 does not.
    std::optional<int64_t> int64Value() const noexcept;
    std::optional<std::string_view> stringValue() const noexcept;

    // The first member of an object with the key; none for a missing key or
    // a node that is not an object.
    std::optional<JSONNode> member(std::string_view key) const noexcept;

    // Elements of an array / members of an object in document order; empty
    // for any other kind.
    JSONRange<JSONArrayIterator> elements() const noexcept;
    JSONRange<JSONObjectIterator> members() const noexcept;
    // Number of elements or members; 0 for any other kind.
    std::size_t size() const noexcept;

private:
    friend class JSONDocument;
    friend class JSONArrayIterator;
    friend class JSONObjectIterator;
    detail::NodeStorage element_{};
};

// One parsed JSON text. Throws DecodingError when the bytes are not valid
// UTF-8 JSON or nest deeper than MAX_JSON_DEPTH; integers beyond 64 bits are
// a parse failure too.
class JSONDocument {
public:
    static JSONDocument parse(std::string_view json);
    JSONNode root() const noexcept { return root_; }

    JSONDocument(JSONDocument&&) noexcept;
    JSONDocument& operator=(JSONDocument&&) noexcept;
    ~JSONDocument();

private:
    struct Impl;
    explicit JSONDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    JSONNode root_;
};

}  // namespace horavo
