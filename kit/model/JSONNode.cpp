#include "kit/model/JSONNode.h"

#include <simdjson.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace horavo {

namespace {

namespace dom = simdjson::dom;

template <class T>
T load(const detail::NodeStorage& s) noexcept {
    static_assert(sizeof(T) == sizeof(detail::NodeStorage) && alignof(T) <= alignof(detail::NodeStorage));
    static_assert(std::is_trivially_copyable_v<T>);
    T out;
    std::memcpy(static_cast<void*>(&out), s.bytes, sizeof(T));
    return out;
}

template <class T>
void store(detail::NodeStorage& s, const T& value) noexcept {
    static_assert(sizeof(T) == sizeof(detail::NodeStorage));
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(s.bytes, static_cast<const void*>(&value), sizeof(T));
}

// simdjson counts a container's depth on entering its first member, so an
// innermost empty container is one level cheaper; one level of slack keeps
// 512 nested levels of any content parseable. JSONValue enforces the exact
// limit when it is built.
constexpr std::size_t PARSER_MAX_DEPTH = MAX_JSON_DEPTH + 1;

// Parsers are reused per thread; small ones are kept, large ones released so
// a one-off huge reply does not pin its buffers for the life of the thread.
constexpr std::size_t KEEP_CAPACITY = std::size_t{1} << 20;

struct Slot {
    dom::parser parser;
    dom::document document;
};

thread_local std::vector<std::unique_ptr<Slot>> pool;

std::unique_ptr<Slot> acquire() {
    if (!pool.empty()) {
        auto slot = std::move(pool.back());
        pool.pop_back();
        return slot;
    }
    auto slot = std::make_unique<Slot>();
    if (slot->parser.allocate(KEEP_CAPACITY / 16, PARSER_MAX_DEPTH) != simdjson::SUCCESS)
        throw DecodingError("The JSON parser could not allocate memory");
    return slot;
}

void release(std::unique_ptr<Slot> slot) {
    if (slot->parser.capacity() <= KEEP_CAPACITY && slot->document.capacity() <= KEEP_CAPACITY && pool.size() < 4)
        pool.push_back(std::move(slot));
}

}  // namespace

struct JSONDocument::Impl {
    std::unique_ptr<Slot> slot;
    ~Impl() {
        if (slot) release(std::move(slot));
    }
};

JSONDocument::JSONDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JSONDocument::JSONDocument(JSONDocument&&) noexcept = default;
JSONDocument& JSONDocument::operator=(JSONDocument&&) noexcept = default;
JSONDocument::~JSONDocument() = default;

JSONDocument JSONDocument::parse(std::string_view json) {
    auto impl = std::make_unique<Impl>();
    impl->slot = acquire();
    dom::element root;
    const auto error = impl->slot->parser.parse_into_document(impl->slot->document, json.data(), json.size()).get(root);
    if (error != simdjson::SUCCESS) {
        if (error == simdjson::DEPTH_ERROR)
            throw DecodingError("The JSON nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
        throw DecodingError(std::string("The data is not valid JSON: ") + simdjson::error_message(error));
    }
    JSONDocument doc(std::move(impl));
    store(doc.root_.element_, root);
    return doc;
}

// ---------------------------------------------------------------------------

JSONNode::Kind JSONNode::kind() const noexcept {
    switch (load<dom::element>(element_).type()) {
        case dom::element_type::ARRAY: return Kind::array;
        case dom::element_type::OBJECT: return Kind::object;
        case dom::element_type::INT64:
        case dom::element_type::UINT64:
        case dom::element_type::DOUBLE: return Kind::number;
        case dom::element_type::STRING: return Kind::string;
        case dom::element_type::BOOL: return Kind::boolean;
        case dom::element_type::NULL_VALUE: return Kind::null;
    }
    return Kind::null;
}

std::optional<bool> JSONNode::boolValue() const noexcept {
    bool v;
    if (load<dom::element>(element_).get_bool().get(v) != simdjson::SUCCESS) return std::nullopt;
    return v;
}

std::optional<double> JSONNode::doubleValue() const noexcept {
    const auto e = load<dom::element>(element_);
    switch (e.type()) {
        case dom::element_type::INT64: return static_cast<double>(int64_t(e));
        case dom::element_type::UINT64: return static_cast<double>(uint64_t(e));
        case dom::element_type::DOUBLE: return double(e);
        default: return std::nullopt;
    }
}

std::optional<int64_t> JSONNode::int64Value() const noexcept {
    const auto e = load<dom::element>(element_);
    switch (e.type()) {
        case dom::element_type::INT64: return int64_t(e);
        case dom::element_type::DOUBLE: {
            // Whole doubles in [-2^63, 2^63) convert exactly.
            const double d = double(e);
            if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
            return static_cast<int64_t>(d);
        }
        default: return std::nullopt;  // UINT64 holds only values above INT64_MAX
    }
}

std::optional<std::string_view> JSONNode::stringValue() const noexcept {
    std::string_view v;
    if (load<dom::element>(element_).get_string().get(v) != simdjson::SUCCESS) return std::nullopt;
    return v;
}

std::optional<JSONNode> JSONNode::member(std::string_view key) const noexcept {
    dom::object object;
    if (load<dom::element>(element_).get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    dom::element value;
    if (object.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
    JSONNode out;
    store(out.element_, value);
    return out;
}

JSONRange<JSONArrayIterator> JSONNode::elements() const noexcept {
    JSONRange<JSONArrayIterator> range;
    dom::array array;
    if (load<dom::element>(element_).get_array().get(array) != simdjson::SUCCESS) return range;
    store(range.first.it_, array.begin());
    store(range.last.it_, array.end());
    return range;
}

JSONRange<JSONObjectIterator> JSONNode::members() const noexcept {
    JSONRange<JSONObjectIterator> range;
    dom::object object;
    if (load<dom::element>(element_).get_object().get(object) != simdjson::SUCCESS) return range;
    store(range.first.it_, object.begin());
    store(range.last.it_, object.end());
    return range;
}

std::size_t JSONNode::size() const noexcept {
    const auto e = load<dom::element>(element_);
    dom::array array;
    if (e.get_array().get(array) == simdjson::SUCCESS) return array.size();
    dom::object object;
    if (e.get_object().get(object) == simdjson::SUCCESS) return object.size();
    return 0;
}

// ---------------------------------------------------------------------------

JSONNode JSONArrayIterator::operator*() const noexcept {
    JSONNode out;
    store(out.element_, *load<dom::array::iterator>(it_));
    return out;
}

JSONArrayIterator& JSONArrayIterator::operator++() noexcept {
    auto it = load<dom::array::iterator>(it_);
    ++it;
    store(it_, it);
    return *this;
}

bool operator==(const JSONArrayIterator& a, const JSONArrayIterator& b) noexcept {
    return load<dom::array::iterator>(a.it_) == load<dom::array::iterator>(b.it_);
}

std::pair<std::string_view, JSONNode> JSONObjectIterator::operator*() const noexcept {
    const auto it = load<dom::object::iterator>(it_);
    JSONNode value;
    store(value.element_, it.value());
    return {it.key(), value};
}

JSONObjectIterator& JSONObjectIterator::operator++() noexcept {
    auto it = load<dom::object::iterator>(it_);
    ++it;
    store(it_, it);
    return *this;
}

bool operator==(const JSONObjectIterator& a, const JSONObjectIterator& b) noexcept {
    return load<dom::object::iterator>(a.it_) == load<dom::object::iterator>(b.it_);
}

}  // namespace horavo
