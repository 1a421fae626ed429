/*
 * Turns parsed JSON nodes and untyped caller values into JSONValue trees, and walks those trees to
 * display, hash or write them. Trees are built bottom-up: children are converted first, then the
 * array and object constructors derive the parent's depth from the depths its children recorded.
 * Because those constructors refuse anything past MAX_JSON_DEPTH, the walks over finished values
 * need no depth counter. The two converters do carry a level, since they recurse before there is a
 * value whose depth could be tested.
 */
#include "kit/model/JSONValue.h"

#include <bit>
#include <cmath>
#include <stdexcept>

#include "kit/model/Codec.h"
#include "kit/model/JSONNode.h"
#include "kit/model/JSONWriter.h"

namespace horavo {

namespace {

// Looks at direct members only, as each child already recorded its own depth; valueOf picks the
// value out of an array element or a map entry. With no members the result is 1.
template <class Container>
uint32_t depthOf(const Container& members, auto&& valueOf) {
    uint32_t deepest = 0;
    for (const auto& m : members) deepest = std::max<uint32_t>(deepest, static_cast<uint32_t>(valueOf(m).depth()));
    // Tested before 1 is added: a deepest child of 511 gives a container of 512, which is allowed,
    // while a child of 512 is refused.
    if (deepest >= MAX_JSON_DEPTH)
        throw std::length_error("A JSON value cannot nest deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    return deepest + 1;
}

// Merges the call operators of several lambdas into one overload set, so that std::visit picks a
// branch by the type held.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Arrays add no brackets, so nesting disappears: [1,[2,3]] gives 1,2,3 and [1,[],2] gives 1,,2.
void appendDisplay(std::string& out, const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::null: out += "null"; break;
        case JSONValue::Kind::boolean: out += *value.boolValue() ? "true" : "false"; break;
        case JSONValue::Kind::number: out += jsonNumberText(*value.doubleValue()); break;
        case JSONValue::Kind::string: out += *value.stringValue(); break;
        case JSONValue::Kind::object: out += "[object Object]"; break;
        case JSONValue::Kind::array: {
            bool first = true;
            for (const JSONValue& element : *value.arrayValue()) {
                if (!first) out += ',';
                first = false;
                appendDisplay(out, element);  // bounded by the value's depth
            }
            break;
        }
    }
}

// The level is the number of containers around the node. Scalars return before the depth test, so
// one may stand inside 512 nested containers.
JSONValue fromNode(const JSONNode& node, std::size_t level) {
    switch (node.kind()) {
        case JSONNode::Kind::null: return JSONValue();
        case JSONNode::Kind::boolean: return JSONValue(*node.boolValue());
        case JSONNode::Kind::number: return JSONValue(*node.doubleValue());
        case JSONNode::Kind::string: return JSONValue(*node.stringValue());
        case JSONNode::Kind::array:
        case JSONNode::Kind::object: break;
    }
    // A container at level 511 is the 512th and the last allowed. Refusing the next one here
    // bounds the recursion and reports a DecodingError before a constructor could throw
    // std::length_error.
    if (level >= MAX_JSON_DEPTH)
        throw DecodingError("The JSON nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    if (node.isArray()) {
        JSONValue::Array elements;
        elements.reserve(node.size());
        for (JSONNode element : node.elements()) elements.push_back(fromNode(element, level + 1));
        return JSONValue(std::move(elements));
    }
    JSONValue::Object members;
    for (auto [key, child] : node.members()) {
        // The first of duplicate keys counts, as in record decoding. Keys
        // often come in order, which the hint makes cheap.
        const std::size_t before = members.size();
        // The hinted try_emplace returns only an iterator, so a grown map is the sign that the key
        // was new. For {"a":1,"a":2} the second child is not even converted and a stays 1.
        auto it = members.try_emplace(members.end(), std::string(key));
        if (members.size() != before) it->second = fromNode(child, level + 1);
    }
    return JSONValue(std::move(members));
}

JSONValue fromAny(const AnyValue& any, std::size_t level) {
    // Level 512 is let through because a scalar may stand there. An empty list at that level
    // passes too, but the constructors of the lists around it then count 513 levels and throw the
    // same error.
    if (level > MAX_JSON_DEPTH)
        throw std::length_error("A JSON value cannot nest deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    // An exact match wins over the generic last lambda, which takes only what the others leave.
    // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992. An embedded
    // JSONValue is copied with its recorded depth, which the enclosing constructors add to.
    return std::visit(Overloaded{
                          [](std::monostate) { return JSONValue(); },
                          [](bool v) { return JSONValue(v); },
                          [](int64_t v) { return JSONValue(static_cast<double>(v)); },
                          [](double v) { return JSONValue(v); },
                          [](const std::string& v) { return JSONValue(v); },
                          [](const JSONValue& v) { return v; },
                          [&](const AnyValue::List& list) {
                              JSONValue::Array elements;
                              elements.reserve(list.size());
                              for (const AnyValue& e : list) elements.push_back(fromAny(e, level + 1));
                              return JSONValue(std::move(elements));
                          },
                          [&](const AnyValue::Map& map) {
                              JSONValue::Object members;
                              for (const auto& [key, e] : map) members.emplace(key, fromAny(e, level + 1));
                              return JSONValue(std::move(members));
                          },
                          // Dates, bytes: no JSON form of their own.
                          [](const auto&) { return JSONValue(); },
                      },
                      any.value);
}

// Sizes go in before the members to keep shapes apart: without them [[1],2] and [[1,2]] would feed
// the same sequence. Maps iterate in key order, so the order of insertion has no effect.
void hashInto(HashState& h, const JSONValue& value) {
    h.mix(static_cast<uint64_t>(value.kind()));
    switch (value.kind()) {
        case JSONValue::Kind::null: break;
        case JSONValue::Kind::boolean: h.mix(*value.boolValue() ? 1 : 0); break;
        case JSONValue::Kind::number: hashAppend(h, *value.doubleValue()); break;
        case JSONValue::Kind::string: hashAppend(h, *value.stringValue()); break;
        case JSONValue::Kind::array:
            h.mix(value.arrayValue()->size());
            for (const JSONValue& e : *value.arrayValue()) hashInto(h, e);
            break;
        case JSONValue::Kind::object:
            h.mix(value.objectValue()->size());
            for (const auto& [key, e] : *value.objectValue()) {
                hashAppend(h, key);
                hashInto(h, e);
            }
            break;
    }
}

}  // namespace

JSONValue::JSONValue(Array elements) {
    // Measured before the move, which would leave no elements to look at. The lambda names a
    // reference return type because a plain one would deep-copy each element.
    depth_ = depthOf(elements, [](const JSONValue& v) -> const JSONValue& { return v; });
    value_ = std::move(elements);
}

JSONValue::JSONValue(Object members) {
    depth_ = depthOf(members, [](const auto& m) -> const JSONValue& { return m.second; });
    value_ = std::move(members);
}

// A plain variant move would leave the source with its old case and a stale depth, hence the
// reset. Being noexcept lets a growing std::vector move its elements instead of copying whole
// trees.
JSONValue::JSONValue(JSONValue&& other) noexcept : value_(std::move(other.value_)), depth_(other.depth_) {
    other.value_.emplace<std::monostate>();
    other.depth_ = 0;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
    // Without this test a self-move would run into the reset below and lose the value.
    if (this != &other) {
        value_ = std::move(other.value_);
        depth_ = other.depth_;
        other.value_.emplace<std::monostate>();
        other.depth_ = 0;
    }
    return *this;
}

std::optional<bool> JSONValue::boolValue() const noexcept {
    if (const bool* v = std::get_if<bool>(&value_)) return *v;
    return std::nullopt;
}

std::optional<double> JSONValue::doubleValue() const noexcept {
    if (const double* v = std::get_if<double>(&value_)) return *v;
    return std::nullopt;
}

// These pointers refer to storage inside this value, so they must not be used after it is assigned
// to, moved from or destroyed.
const std::string* JSONValue::stringValue() const noexcept { return std::get_if<std::string>(&value_); }
const JSONValue::Array* JSONValue::arrayValue() const noexcept { return std::get_if<Array>(&value_); }
const JSONValue::Object* JSONValue::objectValue() const noexcept { return std::get_if<Object>(&value_); }

const JSONValue* JSONValue::operator[](std::string_view key) const noexcept {
    const Object* object = objectValue();
    if (!object) return nullptr;
    // The map's std::less<> compares the view with the stored keys directly, so no temporary
    // std::string is built.
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

std::string JSONValue::displayString() const {
    std::string out;
    appendDisplay(out, *this);
    return out;
}

std::string JSONValue::encodedData() const {
    try {
        return JSONEncoder{}.encode(*this);
    } catch (const EncodingError&) {
        return "null";
    }
}

std::optional<JSONValue> JSONValue::parse(std::string_view json) {
    try {
        return JSONDecoder{}.decode<JSONValue>(json);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// A tree that is too deep throws std::length_error to the caller here, whereas parse answers bad
// input with none.
JSONValue JSONValue::from(const AnyValue* value) { return value ? fromAny(*value, 0) : JSONValue(); }
JSONValue JSONValue::from(const std::optional<AnyValue>& value) { return from(value ? &*value : nullptr); }

std::size_t JSONValue::hash() const noexcept {
    HashState h;
    hashInto(h, *this);
    return h.value();
}

namespace detail {

// Levels count from this node, not from the document's root.
JSONValue decodeJSONValue(const JSONNode& node) { return fromNode(node, 0); }

// An EncodingError from a number or string passes straight through and leaves the enclosing arrays
// and objects unclosed, so the caller must discard the output.
void encodeJSONValue(JSONWriter& out, const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::null: out.null(); break;
        case JSONValue::Kind::boolean: out.boolean(*value.boolValue()); break;
        case JSONValue::Kind::number: out.number(*value.doubleValue()); break;
        case JSONValue::Kind::string: out.string(*value.stringValue()); break;
        case JSONValue::Kind::array: {
            out.beginArray();
            bool first = true;
            for (const JSONValue& e : *value.arrayValue()) {
                if (!first) out.comma();
                first = false;
                encodeJSONValue(out, e);  // bounded by the value's depth
            }
            out.endArray();
            break;
        }
        case JSONValue::Kind::object: {
            // The map iterates in ascending key order: sorted for every encoder.
            out.beginObject();
            bool first = true;
            for (const auto& [key, e] : *value.objectValue()) {
                if (!first) out.comma();
                first = false;
                out.key(key);
                encodeJSONValue(out, e);
            }
            out.endObject();
            break;
        }
    }
}

}  // namespace detail

}  // namespace horavo
