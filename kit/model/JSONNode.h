#pragma once
// Read-only view of a parsed JSON document. Parsing is simdjson's DOM; the
// nodes read its tape directly (inline, without including simdjson), so
// records decode from a document at close to the parser's own speed and
// without building JSONValues.
//
// A node is a small value that points into its JSONDocument; it must not
// outlive the document. Texts are views into the document as well.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/model/JSONError.h"

namespace horavo {

class JSONDocument;
class JSONArrayIterator;
class JSONObjectIterator;

template <class It>
struct JSONRange {
    It first, last;
    It begin() const noexcept { return first; }
    It end() const noexcept { return last; }
};

// One value on the tape: a 64-bit word whose top byte is the kind
// ('[', '{', '"', 'l' int64, 'u' uint64, 'd' double, 't', 'f', 'n'); a
// container's low 32 bits give the index past its end and bits 32-55 its
// member count, a number's value is the next word, a text's payload is its
// offset in the text buffer (a 32-bit length, then the bytes).
class JSONNode {
public:
    enum class Kind : uint8_t { null, boolean, number, string, array, object };

    Kind kind() const noexcept {
        switch (type()) {
            case '[': return Kind::array;
            case '{': return Kind::object;
            case '"': return Kind::string;
            case 'l':
            case 'u':
            case 'd': return Kind::number;
            case 't':
            case 'f': return Kind::boolean;
            default: return Kind::null;
        }
    }
    bool isNull() const noexcept { return type() == 'n'; }
    bool isObject() const noexcept { return type() == '{'; }
    bool isArray() const noexcept { return type() == '['; }

    // JSON true/false only.
    std::optional<bool> boolValue() const noexcept {
        const char t = type();
        if (t == 't') return true;
        if (t == 'f') return false;
        return std::nullopt;
    }

    // Any JSON number (never a flag).
    std::optional<double> doubleValue() const noexcept {
        switch (type()) {
            case 'l': return static_cast<double>(next<int64_t>());
            case 'u': return static_cast<double>(next<uint64_t>());
            case 'd': return next<double>();
            default: return std::nullopt;
        }
    }

    // An integral JSON number that fits 64 bits: 12 and 12.0 read, 12.5 does not.
    std::optional<int64_t> int64Value() const noexcept {
        switch (type()) {
            case 'l': return next<int64_t>();
            case 'd': {
                // Whole doubles in [-2^63, 2^63) convert exactly.
                const double d = next<double>();
                if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
                const auto i = static_cast<int64_t>(d);
                if (static_cast<double>(i) != d) return std::nullopt;
                return i;
            }
            default: return std::nullopt;  // 'u' holds only values above INT64_MAX
        }
    }

    std::optional<std::string_view> stringValue() const noexcept {
        if (type() != '"') return std::nullopt;
        return text(index_);
    }

    // The first member of an object with the key; none for a missing key or
    // a node that is not an object.
    std::optional<JSONNode> member(std::string_view key) const noexcept {
        if (type() != '{') return std::nullopt;
        const std::size_t end = endOf(index_) - 1;
        for (std::size_t i = index_ + 1; i < end; i = endOf(i + 1))
            if (text(i) == key) return at(i + 1);
        return std::nullopt;
    }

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

    char type() const noexcept { return static_cast<char>(tape_[index_] >> 56); }
    template <class T>
    T next() const noexcept {
        T out;
        std::memcpy(&out, &tape_[index_ + 1], sizeof out);
        return out;
    }
    std::string_view text(std::size_t i) const noexcept {
        const uint8_t* p = strings_ + (tape_[i] & 0x00FFFFFFFFFFFFFFULL);
        uint32_t length;
        std::memcpy(&length, p, sizeof length);
        return {reinterpret_cast<const char*>(p + sizeof length), length};
    }
    // The index past the value at i.
    std::size_t endOf(std::size_t i) const noexcept {
        switch (static_cast<char>(tape_[i] >> 56)) {
            case '[':
            case '{': return static_cast<uint32_t>(tape_[i]);
            case 'l':
            case 'u':
            case 'd': return i + 2;
            default: return i + 1;
        }
    }
    // From the first member to the container's closing word.
    template <class It>
    JSONRange<It> range(char kind) const noexcept;
    JSONNode at(std::size_t i) const noexcept {
        JSONNode n = *this;
        n.index_ = i;
        return n;
    }

    static constexpr uint64_t NULL_WORD = uint64_t{'n'} << 56;
    const uint64_t* tape_ = &NULL_WORD;
    const uint8_t* strings_ = nullptr;
    std::size_t index_ = 0;
};

class JSONArrayIterator {
public:
    JSONNode operator*() const noexcept { return node_; }
    JSONArrayIterator& operator++() noexcept {
        node_.index_ = node_.endOf(node_.index_);
        return *this;
    }
    bool operator==(const JSONArrayIterator& other) const noexcept { return node_.index_ == other.node_.index_; }

private:
    friend class JSONNode;
    JSONNode node_;
};

class JSONObjectIterator {
public:
    // The key (a view into the document) and the member's node.
    std::pair<std::string_view, JSONNode> operator*() const noexcept {
        return {node_.text(node_.index_), node_.at(node_.index_ + 1)};
    }
    JSONObjectIterator& operator++() noexcept {
        node_.index_ = node_.endOf(node_.index_ + 1);
        return *this;
    }
    bool operator==(const JSONObjectIterator& other) const noexcept { return node_.index_ == other.node_.index_; }

private:
    friend class JSONNode;
    JSONNode node_;  // at the member's key
};

template <class It>
JSONRange<It> JSONNode::range(char kind) const noexcept {
    JSONRange<It> r;
    r.first.node_ = r.last.node_ = *this;
    if (type() == kind) {
        r.first.node_.index_ = index_ + 1;
        r.last.node_.index_ = endOf(index_) - 1;
    }
    return r;
}

inline JSONRange<JSONArrayIterator> JSONNode::elements() const noexcept { return range<JSONArrayIterator>('['); }
inline JSONRange<JSONObjectIterator> JSONNode::members() const noexcept { return range<JSONObjectIterator>('{'); }

inline std::size_t JSONNode::size() const noexcept {
    const char t = type();
    if (t != '[' && t != '{') return 0;
    const auto count = static_cast<std::size_t>((tape_[index_] >> 32) & 0xFFFFFF);
    if (count < 0xFFFFFF) return count;
    // The count saturates for very large containers: count them.
    std::size_t n = 0;
    if (t == '[')
        for (auto it = elements().begin(), end = elements().end(); it != end; ++it) ++n;
    else
        for (auto it = members().begin(), end = members().end(); it != end; ++it) ++n;
    return n;
}

// Spare bytes of capacity after a std::string's text that let the parser
// read it in place (a reply body reserved this much larger is not copied).
inline constexpr std::size_t JSON_PADDING = 64;

// One parsed JSON text. Throws DecodingError when the bytes are empty, not
// valid UTF-8 JSON or nest deeper than MAX_JSON_DEPTH (an innermost empty
// array or object may stand one level deeper; JSONValue refuses that as
// well). Every number is a double: an integer beyond 64 bits reads as the
// nearest double (a 'd' node), so int64Value() refuses it.
class JSONDocument {
public:
    static JSONDocument parse(std::string_view json) { return parse(json, false); }
    // Parsed in place when the string has JSON_PADDING bytes of spare capacity.
    template <std::same_as<std::string> S>
    static JSONDocument parse(const S& json) {
        return parse(std::string_view(json), json.capacity() - json.size() >= JSON_PADDING);
    }
    JSONNode root() const noexcept { return root_; }

    JSONDocument(JSONDocument&&) noexcept;
    JSONDocument& operator=(JSONDocument&&) noexcept;
    ~JSONDocument();

private:
    struct Impl;
    static JSONDocument parse(std::string_view json, bool padded);
    explicit JSONDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    JSONNode root_;
};

}  // namespace horavo
