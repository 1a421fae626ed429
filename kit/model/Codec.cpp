/*
 * Decodes JSON nodes into plain values and writes records back as JSON objects. The decode
 * functions return a value or throw a DecodingError, while decodeFlexibleMs reports failure with
 * an empty optional. KeyedEncoder writes straight into the shared output text: each value goes
 * between beginMember and endMember, and finish then closes the object. When keys are sorted it
 * also notes each member's offsets, from which finish reorders text already written. The
 * hashAppend overloads feed values into a HashState.
 */
#include "kit/model/Codec.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "kit/model/ISODate.h"
#include "kit/model/Saturating.h"

namespace horavo {

namespace detail {

namespace {

std::string_view kindName(JSONNode::Kind kind) {
    switch (kind) {
        case JSONNode::Kind::null: return "null";
        case JSONNode::Kind::boolean: return "a flag";
        case JSONNode::Kind::number: return "a number";
        case JSONNode::Kind::string: return "a text";
        case JSONNode::Kind::array: return "an array";
        case JSONNode::Kind::object: return "an object";
    }
    return "a value";
}

}  // namespace

void throwTypeMismatch(std::string_view expected, const JSONNode& found) {
    throw DecodingError("Expected " + std::string(expected) + " but found " + std::string(kindName(found.kind())));
}

void throwMissingKey(std::string_view key) { throw DecodingError("No value for key \"" + std::string(key) + "\""); }

void throwIntegerRange() { throw DecodingError("The number does not fit the integer type"); }

void throwUnknownRawValue(std::string_view text) {
    // Raw values are short names; a long text is cut so errors stay small.
    throw DecodingError("Unknown value \"" + std::string(text.substr(0, 64)) + "\"");
}

bool decodeBool(const JSONNode& node) {
    if (auto v = node.boolValue()) return *v;
    throwTypeMismatch("a flag", node);
}

int64_t decodeInt64(const JSONNode& node) {
    if (auto v = node.int64Value()) return *v;
    // A fraction or an oversized number is still a number, so the general mismatch text would not
    // explain the refusal.
    if (node.kind() == JSONNode::Kind::number)
        throw DecodingError("Expected an integer within 64 bits but found another number");
    throwTypeMismatch("an integer", node);
}

double decodeDouble(const JSONNode& node) {
    if (auto v = node.doubleValue()) return *v;
    throwTypeMismatch("a number", node);
}

std::string_view decodeStringView(const JSONNode& node) {
    if (auto v = node.stringValue()) return *v;
    throwTypeMismatch("a text", node);
}

Date decodeDate(const JSONNode& node, DateRule rule) {
    if (rule == DateRule::server) {
        if (auto text = node.stringValue()) {
            if (auto date = ISODate::parse(*text)) return *date;
            throw DecodingError("Bad date " + std::string(*text));
        }
        // A number is epoch milliseconds and may have a fraction: 1500.5 becomes 1.5005 seconds.
        if (auto n = node.doubleValue()) return Date{*n / 1000.0};
        throw DecodingError("Bad date");
    }
    // Outside the server rule only whole milliseconds are accepted; ISO text fails.
    if (auto ms = node.int64Value()) return Date::fromMs(*ms);
    throw DecodingError("Bad date");
}

void encodeDate(JSONWriter& out, DateRule rule, Date date) {
    // ISO text has four-digit years only: a date outside 0000-9999 goes as
    // its epoch milliseconds, which the server rule reads back as well.
    constexpr int64_t FIRST_MS = -62167219200000;  // 0000-01-01T00:00:00.000Z
    constexpr int64_t LAST_MS = 253402300799999;   // 9999-12-31T23:59:59.999Z
    const int64_t ms = date.ms();
    // The first instant of year 10000 is LAST_MS + 1, so it fails this test and goes out as
    // 253402300800000.
    if (rule == DateRule::server && ms >= FIRST_MS && ms <= LAST_MS)
        out.string(ISODate::string(ms));
    else
        out.integer(ms);
}

}  // namespace detail

// ---------------------------------------------------------------------------

KeyedDecoder::KeyedDecoder(const JSONNode& object, const DecodeContext& context)
    : object_(object), context_(context) {
    if (!object_.isObject()) detail::throwTypeMismatch("an object", object_);
}

// A missing key and an unreadable value both give nullopt, so the caller cannot tell them apart.
std::optional<int64_t> KeyedDecoder::decodeFlexibleMs(std::string_view key) const noexcept {
    const auto node = object_.member(key);
    if (!node) return std::nullopt;
    // Integers are tried before doubles because a double cannot hold every integer above 2^53
    // exactly.
    if (auto ms = node->int64Value()) return ms;
    if (auto d = node->doubleValue()) return saturatingInt64(*d);  // cut toward zero
    if (auto text = node->stringValue())
        if (auto date = ISODate::parse(*text)) return date->ms();
    return std::nullopt;
}

// ---------------------------------------------------------------------------

KeyedEncoder::KeyedEncoder(JSONWriter& out, const EncodeContext& context)
    : out_(out), context_(context), objectStart_(out.out().size()) {
    // objectStart_ was taken before this brace, which is why finish keeps objectStart_ + 1
    // characters.
    out_.beginObject();
}

void KeyedEncoder::beginMember(std::string_view key) {
    if (count_++ > 0) out_.comma();
    // The span starts after the comma, so a member can move without its separator. Offsets are
    // kept because the text may reallocate as it grows.
    if (context_.sortedKeys) spans_.push_back({out_.out().size(), 0, 0});
    out_.key(key);
    if (context_.sortedKeys) spans_.back().keyEnd = out_.out().size() - 1;  // before the ':'
}

void KeyedEncoder::endMember() {
    if (context_.sortedKeys) spans_.back().end = out_.out().size();
}

void KeyedEncoder::finish() {
    std::string& text = out_.out();
    if (context_.sortedKeys && spans_.size() > 1) {
        // The keys compare in their written (escaped) form, which orders
        // like the keys themselves for everything records use.
        auto keyOf = [&](const Span& s) {
            // Skips the opening quote and drops the closing one. For {"id":5 at offset 0, begin is
            // 1 and keyEnd is 5, so two characters from offset 2 give id.
            return std::string_view(text).substr(s.begin + 1, s.keyEnd - s.begin - 2);
        };
        auto less = [&](const Span& a, const Span& b) { return keyOf(a) < keyOf(b); };
        if (!std::is_sorted(spans_.begin(), spans_.end(), less)) {
            // Stable, so members with equal keys stay in the order they were written.
            std::stable_sort(spans_.begin(), spans_.end(), less);
            std::string members;
            members.reserve(text.size() - objectStart_);
            for (const Span& s : spans_) {
                if (!members.empty()) members += ',';
                members.append(text, s.begin, s.end - s.begin);
            }
            // Cut only after members holds its copies, since the spans point into this text. The
            // rebuilt object has the same length, so offsets held by an enclosing encoder stay
            // valid.
            text.resize(objectStart_ + 1);
            text += members;
        }
    }
    out_.endObject();
}

// ---------------------------------------------------------------------------

void hashAppend(HashState& h, bool v) noexcept { h.mix(v ? 1 : 0); }

void hashAppend(HashState& h, double v) noexcept {
    if (v == 0) v = 0;  // -0 equals 0
    // The bits of -0 and 0 differ, so without the step above two equal values would hash apart.
    h.mix(std::bit_cast<uint64_t>(v));
}

// std::hash promises equal results only within one run of the program, so these hashes must not be
// stored.
void hashAppend(HashState& h, std::string_view v) noexcept { h.mix(std::hash<std::string_view>{}(v)); }

}  // namespace horavo
