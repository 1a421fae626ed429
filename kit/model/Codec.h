#pragma once
// The record codec: a record lists its fields once, in a table, and the code
// below derives JSON decoding, encoding, hashing and field-wise equality.
//
//     struct TaskGroupRef {
//         std::string id;
//         std::string name;
//         std::optional<std::string> color;
//         friend bool operator==(const TaskGroupRef&, const TaskGroupRef&) = default;
//         static constexpr auto fields = std::tuple{
//             field("id", &TaskGroupRef::id),
//             field("name", &TaskGroupRef::name),
//             optional("color", &TaskGroupRef::color),
//         };
//     };
//
// Rules: a required field that is missing, null or of another kind fails the
// whole value; an optional one that is missing or null is absent; a defaulted
// one that is missing or null takes its default; present values of another
// kind always fail; unknown keys are ignored; the first of duplicate keys
// counts. Integers come only from integral numbers in range (12.0 reads, 12.5
// and true do not), flags only from true/false, numbers never from flags.
// Encoding writes every field but absent optionals.
//
// Two contexts share the codec; they differ in dates (DateRule): the server
// context (HoravoJSON) reads ISO text or epoch milliseconds and writes ISO
// text; the plain context reads and writes integer epoch milliseconds.
//
// Customization: a record may decode itself with
//     static T decodeJSON(const KeyedDecoder& in);
// and/or encode itself with
//     void encodeJSON(KeyedEncoder& out) const;
// (the table, when present, still gives hashing and whatever is not
// customized). A type that is not a JSON object specializes JSONCodec<T> with
//     static T decode(const JSONNode&, const DecodeContext&);
//     static void encode(JSONWriter&, const EncodeContext&, const T&);

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kit/model/JSONError.h"
#include "kit/model/JSONNode.h"
#include "kit/model/JSONValue.h"
#include "kit/model/JSONWriter.h"
#include "kit/model/Time.h"

namespace horavo {

// How dates travel.
enum class DateRule : uint8_t {
    milliseconds,  // plain: integer epoch milliseconds both ways
    server,        // reads ISO 8601 text or a number of epoch ms; writes ISO text with ms and "Z"
};

struct DecodeContext {
    DateRule dates = DateRule::milliseconds;
};

struct EncodeContext {
    DateRule dates = DateRule::milliseconds;
    bool sortedKeys = false;  // members of every record ascending by key
};

// The per-type customization point; see the specializations below.
template <class T>
struct JSONCodec;

// ---------------------------------------------------------------------------
// Enumerations with raw text values. Declare next to the enumeration (found by
// argument-dependent lookup; inside a class make it a friend):
//     enum class LeaderboardRange { day, week, month };
//     constexpr auto rawValues(LeaderboardRange) {
//         using enum LeaderboardRange;
//         return std::array{RawValue{day, "day"}, RawValue{week, "week"}, RawValue{month, "month"}};
//     }
// The order of the list is the order of allCases.

template <class E>
struct RawValue {
    E value;
    std::string_view text;
};
template <class E>
RawValue(E, const char*) -> RawValue<E>;

template <class E>
concept RawValueEnum = std::is_enum_v<E> && requires { rawValues(E{}); };

template <RawValueEnum E>
constexpr std::string_view rawValue(E e) {
    for (const auto& c : rawValues(E{}))
        if (c.value == e) return c.text;
    return {};
}

// Exact, case-sensitive match; none for any other text.
template <RawValueEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& c : rawValues(E{}))
        if (c.text == text) return c.value;
    return std::nullopt;
}

template <RawValueEnum E>
constexpr auto allCases() {
    constexpr auto list = rawValues(E{});
    std::array<E, list.size()> out{};
    for (std::size_t i = 0; i < list.size(); ++i) out[i] = list[i].value;
    return out;
}

// ---------------------------------------------------------------------------
// Field tables.

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
struct NoDefault {};
}  // namespace detail

template <class T, class M>
struct RequiredField {
    std::string_view key;
    M T::*member;
};

template <class T, class M>
struct OptionalField {
    std::string_view key;
    std::optional<M> T::*member;
};

template <class T, class M, class D>
struct DefaultedField {
    std::string_view key;
    M T::*member;
    D fallback;  // detail::NoDefault: a value-initialized M
};

// Required: missing, null or another kind fails.
template <class T, class M>
constexpr RequiredField<T, M> field(std::string_view key, M T::*member) {
    static_assert(!detail::IsOptional<M>::value, "an std::optional member is declared with optional()");
    return {key, member};
}

// Optional: missing or null is absent; absent is left out on encoding.
template <class T, class M>
constexpr OptionalField<T, M> optional(std::string_view key, std::optional<M> T::*member) {
    return {key, member};
}

// Defaulted: missing or null gives the default (M{} when none is given);
// always encoded.
template <class T, class M>
constexpr DefaultedField<T, M, detail::NoDefault> defaulted(std::string_view key, M T::*member) {
    return {key, member, {}};
}
template <class T, class M, class D>
constexpr DefaultedField<T, M, D> defaulted(std::string_view key, M T::*member, D fallback) {
    return {key, member, fallback};
}

template <class T>
concept TableRecord = requires { std::tuple_size<std::remove_cvref_t<decltype(T::fields)>>::value; };

class KeyedDecoder;
class KeyedEncoder;

template <class T>
concept SelfDecoding = requires(const KeyedDecoder& in) {
    { T::decodeJSON(in) } -> std::same_as<T>;
};
template <class T>
concept SelfEncoding = requires(const T& value, KeyedEncoder& out) { value.encodeJSON(out); };

template <class T>
concept Record = TableRecord<T> || SelfDecoding<T> || SelfEncoding<T>;

// ---------------------------------------------------------------------------
// Out-of-line helpers (Codec.cpp).

namespace detail {
[[noreturn]] void throwTypeMismatch(std::string_view expected, const JSONNode& found);
[[noreturn]] void throwMissingKey(std::string_view key);
[[noreturn]] void throwIntegerRange();
[[noreturn]] void throwUnknownRawValue(std::string_view text);
bool decodeBool(const JSONNode& node);
int64_t decodeInt64(const JSONNode& node);
double decodeDouble(const JSONNode& node);
std::string_view decodeStringView(const JSONNode& node);
Date decodeDate(const JSONNode& node, DateRule rule);
void encodeDate(JSONWriter& out, DateRule rule, Date date);
JSONValue decodeJSONValue(const JSONNode& node);
void encodeJSONValue(JSONWriter& out, const JSONValue& value);
}  // namespace detail

// ---------------------------------------------------------------------------
// Reading the members of one object, for hand-written decoders.

class KeyedDecoder {
public:
    // Throws DecodingError when the node is not an object.
    KeyedDecoder(const JSONNode& object, const DecodeContext& context);

    const DecodeContext& context() const noexcept { return context_; }
    const JSONNode& node() const noexcept { return object_; }

    // Present, null included.
    bool contains(std::string_view key) const noexcept { return object_.member(key).has_value(); }
    std::optional<JSONNode> member(std::string_view key) const noexcept { return object_.member(key); }

    // Required: a missing key fails; a present value must decode as V.
    template <class V>
    V decode(std::string_view key) const {
        auto node = object_.member(key);
        if (!node) detail::throwMissingKey(key);
        return JSONCodec<V>::decode(*node, context_);
    }

    // Missing or null: none; any other value must decode as V.
    template <class V>
    std::optional<V> decodeIfPresent(std::string_view key) const {
        auto node = object_.member(key);
        if (!node || node->isNull()) return std::nullopt;
        return JSONCodec<V>::decode(*node, context_);
    }

    // Missing or null: the fallback; any other value must decode as V.
    template <class V>
    V decodeOr(std::string_view key, V fallback) const {
        auto node = object_.member(key);
        if (!node || node->isNull()) return fallback;
        return JSONCodec<V>::decode(*node, context_);
    }

    // The object under a required key, for reading its members.
    KeyedDecoder nested(std::string_view key) const {
        auto node = object_.member(key);
        if (!node) detail::throwMissingKey(key);
        return KeyedDecoder(*node, context_);
    }

    // A millisecond instant read leniently; never fails: an integer as it
    // stands, a fractional number cut toward zero (saturating), an ISO 8601
    // text as its Date.ms; none for anything else.
    std::optional<int64_t> decodeFlexibleMs(std::string_view key) const noexcept;

private:
    JSONNode object_;
    DecodeContext context_;
};

// ---------------------------------------------------------------------------
// Writing the members of one object, for hand-written encoders and tables.
// Opens the object on construction; finish() closes it, reordering the
// members by key when the context sorts keys.

class KeyedEncoder {
public:
    KeyedEncoder(JSONWriter& out, const EncodeContext& context);

    const EncodeContext& context() const noexcept { return context_; }
    JSONWriter& writer() noexcept { return out_; }

    template <class V>
    void encode(std::string_view key, const V& value) {
        beginMember(key);
        JSONCodec<V>::encode(out_, context_, value);
        endMember();
    }
    // Leaves the key out when absent.
    template <class V>
    void encodeIfPresent(std::string_view key, const std::optional<V>& value) {
        if (value) encode(key, *value);
    }
    void encodeNull(std::string_view key) {
        beginMember(key);
        out_.null();
        endMember();
    }

    void finish();

private:
    struct Span {
        std::size_t begin, keyEnd, end;
    };
    void beginMember(std::string_view key);
    void endMember();

    JSONWriter& out_;
    EncodeContext context_;
    std::size_t objectStart_;
    std::size_t count_ = 0;
    std::vector<Span> spans_;  // only when sorting
};

// ---------------------------------------------------------------------------
// Codecs of the supported member types. A codec may also offer
//     static void decodeInto(const JSONNode&, const DecodeContext&, T& target);
// which fills a default-constructed target in place (saves moves of large
// records and lists).

namespace detail {
template <class V>
concept DecodesInPlace = requires(const JSONNode& n, const DecodeContext& c, V& out) {
    JSONCodec<V>::decodeInto(n, c, out);
};
template <class V>
void decodeInto(const JSONNode& n, const DecodeContext& c, V& out) {
    if constexpr (DecodesInPlace<V>)
        JSONCodec<V>::decodeInto(n, c, out);
    else
        out = JSONCodec<V>::decode(n, c);
}
}  // namespace detail

template <>
struct JSONCodec<bool> {
    static bool decode(const JSONNode& n, const DecodeContext&) { return detail::decodeBool(n); }
    static void encode(JSONWriter& w, const EncodeContext&, bool v) { w.boolean(v); }
};

template <class I>
    requires(std::signed_integral<I> && !std::same_as<I, bool>)
struct JSONCodec<I> {
    static I decode(const JSONNode& n, const DecodeContext&) {
        const int64_t v = detail::decodeInt64(n);
        if constexpr (sizeof(I) < sizeof(int64_t)) {
            if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) detail::throwIntegerRange();
        }
        return static_cast<I>(v);
    }
    static void encode(JSONWriter& w, const EncodeContext&, I v) { w.integer(v); }
};

template <>
struct JSONCodec<double> {
    static double decode(const JSONNode& n, const DecodeContext&) { return detail::decodeDouble(n); }
    static void encode(JSONWriter& w, const EncodeContext&, double v) { w.number(v); }
};

template <>
struct JSONCodec<std::string> {
    static std::string decode(const JSONNode& n, const DecodeContext&) {
        return std::string(detail::decodeStringView(n));
    }
    static void decodeInto(const JSONNode& n, const DecodeContext&, std::string& out) {
        // Constructing and moving is leaner than assign() into an empty string.
        out = std::string(detail::decodeStringView(n));
    }
    static void encode(JSONWriter& w, const EncodeContext&, const std::string& v) { w.string(v); }
};

template <>
struct JSONCodec<Date> {
    static Date decode(const JSONNode& n, const DecodeContext& c) { return detail::decodeDate(n, c.dates); }
    static void encode(JSONWriter& w, const EncodeContext& c, Date v) { detail::encodeDate(w, c.dates, v); }
};

template <>
struct JSONCodec<JSONValue> {
    static JSONValue decode(const JSONNode& n, const DecodeContext&) { return detail::decodeJSONValue(n); }
    static void encode(JSONWriter& w, const EncodeContext&, const JSONValue& v) { detail::encodeJSONValue(w, v); }
};

template <RawValueEnum E>
struct JSONCodec<E> {
    static E decode(const JSONNode& n, const DecodeContext&) {
        const std::string_view text = detail::decodeStringView(n);
        if (auto e = fromRawValue<E>(text)) return *e;
        detail::throwUnknownRawValue(text);
    }
    static void encode(JSONWriter& w, const EncodeContext&, E v) { w.string(rawValue(v)); }
};

// As a list element or map value: null is none.
template <class V>
struct JSONCodec<std::optional<V>> {
    static std::optional<V> decode(const JSONNode& n, const DecodeContext& c) {
        if (n.isNull()) return std::nullopt;
        return JSONCodec<V>::decode(n, c);
    }
    static void encode(JSONWriter& w, const EncodeContext& c, const std::optional<V>& v) {
        if (v)
            JSONCodec<V>::encode(w, c, *v);
        else
            w.null();
    }
};

template <class V, class A>
struct JSONCodec<std::vector<V, A>> {
    static std::vector<V, A> decode(const JSONNode& n, const DecodeContext& c) {
        std::vector<V, A> out;
        decodeInto(n, c, out);
        return out;
    }
    static void decodeInto(const JSONNode& n, const DecodeContext& c, std::vector<V, A>& out) {
        if (!n.isArray()) detail::throwTypeMismatch("an array", n);
        out.clear();
        out.reserve(n.size());
        for (JSONNode element : n.elements()) {
            if constexpr (std::is_same_v<V, bool>) {
                out.push_back(JSONCodec<V>::decode(element, c));
            } else {
                out.emplace_back();
                detail::decodeInto(element, c, out.back());
            }
        }
    }
    static void encode(JSONWriter& w, const EncodeContext& c, const std::vector<V, A>& v) {
        w.beginArray();
        bool first = true;
        for (const auto& element : v) {
            if (!first) w.comma();
            first = false;
            JSONCodec<V>::encode(w, c, element);
        }
        w.endArray();
    }
};

// Lists that keep their items in a std::vector of their own and are made from
// one (SharedList): coded, compared and hashed exactly as that vector.
template <class L>
concept VectorBackedList = requires(const L& list) {
    typename L::value_type;
    { list.items() } -> std::same_as<const std::vector<typename L::value_type>&>;
} && std::constructible_from<L, std::vector<typename L::value_type>>;

template <VectorBackedList L>
struct JSONCodec<L> {
    using Items = std::vector<typename L::value_type>;
    static L decode(const JSONNode& n, const DecodeContext& c) { return L(JSONCodec<Items>::decode(n, c)); }
    static void decodeInto(const JSONNode& n, const DecodeContext& c, L& out) {
        Items items;
        JSONCodec<Items>::decodeInto(n, c, items);
        out = L(std::move(items));
    }
    static void encode(JSONWriter& w, const EncodeContext& c, const L& v) { JSONCodec<Items>::encode(w, c, v.items()); }
};

// Maps of text to values: a JSON object; the first of duplicate keys counts.
template <class V, class Cmp, class A>
struct JSONCodec<std::map<std::string, V, Cmp, A>> {
    using Map = std::map<std::string, V, Cmp, A>;
    static Map decode(const JSONNode& n, const DecodeContext& c) {
        if (!n.isObject()) detail::throwTypeMismatch("an object", n);
        Map out;
        for (auto [key, value] : n.members()) {
            std::string k(key);
            auto it = out.lower_bound(k);
            if (it == out.end() || it->first != k) out.emplace_hint(it, std::move(k), JSONCodec<V>::decode(value, c));
        }
        return out;
    }
    static void encode(JSONWriter& w, const EncodeContext& c, const Map& v) {
        // std::map iterates in ascending key order, so this is sorted already.
        w.beginObject();
        bool first = true;
        for (const auto& [key, value] : v) {
            if (!first) w.comma();
            first = false;
            w.key(key);
            JSONCodec<V>::encode(w, c, value);
        }
        w.endObject();
    }
};

// ---------------------------------------------------------------------------
// Records.

namespace detail {

template <class T>
constexpr std::size_t fieldCount() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(T::fields)>>;
}

template <class T, class M>
void readField(const RequiredField<T, M>& f, const JSONNode& value, const DecodeContext& c, T& out) {
    decodeInto(value, c, out.*f.member);
}
template <class T, class M>
void readField(const OptionalField<T, M>& f, const JSONNode& value, const DecodeContext& c, T& out) {
    if (value.isNull()) {
        out.*f.member = std::nullopt;
    } else {
        // emplace(M()), not emplace(): clang takes a nested record with member
        // initializers as not default-constructible while its enclosing
        // record is being defined, and keeps that answer.
        decodeInto(value, c, (out.*f.member).emplace(M()));
    }
}
template <class T, class M, class D>
void setDefault(const DefaultedField<T, M, D>& f, T& out) {
    if constexpr (std::is_same_v<D, NoDefault>)
        out.*f.member = M{};
    else
        out.*f.member = M(f.fallback);
}
template <class T, class M, class D>
void readField(const DefaultedField<T, M, D>& f, const JSONNode& value, const DecodeContext& c, T& out) {
    if (value.isNull())
        setDefault(f, out);
    else
        decodeInto(value, c, out.*f.member);
}

template <class T, class M>
void missingField(const RequiredField<T, M>& f, T&) {
    throwMissingKey(f.key);
}
template <class T, class M>
void missingField(const OptionalField<T, M>& f, T& out) {
    out.*f.member = std::nullopt;
}
template <class T, class M, class D>
void missingField(const DefaultedField<T, M, D>& f, T& out) {
    setDefault(f, out);
}

template <class T, class M>
void writeField(KeyedEncoder& e, const RequiredField<T, M>& f, const T& v) {
    e.encode(f.key, v.*f.member);
}
template <class T, class M>
void writeField(KeyedEncoder& e, const OptionalField<T, M>& f, const T& v) {
    e.encodeIfPresent(f.key, v.*f.member);
}
template <class T, class M, class D>
void writeField(KeyedEncoder& e, const DefaultedField<T, M, D>& f, const T& v) {
    e.encode(f.key, v.*f.member);
}

// One pass over the object's members, each matched against the table; `out`
// is default-constructed.
template <TableRecord T>
void decodeTableInto(const JSONNode& node, const DecodeContext& c, T& out) {
    if (!node.isObject()) throwTypeMismatch("an object", node);
    constexpr std::size_t N = fieldCount<T>();
    static_assert(N <= 64, "a field table holds at most 64 fields");
    uint64_t seen = 0;
    for (auto [key, value] : node.members()) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((!(seen & (uint64_t{1} << I)) && key == std::get<I>(T::fields).key &&
                    (seen |= uint64_t{1} << I, readField(std::get<I>(T::fields), value, c, out), true)) ||
                   ...);
        }(std::make_index_sequence<N>{});
    }
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((seen & (uint64_t{1} << I) ? void() : missingField(std::get<I>(T::fields), out)), ...);
    }(std::make_index_sequence<N>{});
}

}  // namespace detail

template <Record T>
struct JSONCodec<T> {
    static T decode(const JSONNode& n, const DecodeContext& c) {
        if constexpr (SelfDecoding<T>) {
            return T::decodeJSON(KeyedDecoder(n, c));
        } else {
            T out{};
            decodeInto(n, c, out);
            return out;
        }
    }
    static void decodeInto(const JSONNode& n, const DecodeContext& c, T& out) {
        if constexpr (SelfDecoding<T>) {
            out = T::decodeJSON(KeyedDecoder(n, c));
        } else {
            static_assert(TableRecord<T>, "this record has neither a field table nor decodeJSON");
            detail::decodeTableInto(n, c, out);
        }
    }
    static void encode(JSONWriter& w, const EncodeContext& c, const T& v) {
        KeyedEncoder e(w, c);
        if constexpr (SelfEncoding<T>) {
            v.encodeJSON(e);
        } else {
            static_assert(TableRecord<T>, "this record has neither a field table nor encodeJSON");
            std::apply([&](const auto&... f) { (detail::writeField(e, f, v), ...); }, T::fields);
        }
        e.finish();
    }
};

// ---------------------------------------------------------------------------
// Decoders and encoders: a date rule (and key order), nothing else. The plain
// ones are JSONDecoder{} and JSONEncoder{}; HoravoJSON makes the server ones.

class JSONDecoder {
public:
    DateRule dateRule = DateRule::milliseconds;

    // Throws DecodingError.
    template <class T>
    T decode(std::string_view json) const {
        const JSONDocument document = JSONDocument::parse(json);
        return decode<T>(document.root());
    }
    // Read in place when the string has JSON_PADDING bytes of spare capacity.
    template <class T, std::same_as<std::string> S>
    T decode(const S& json) const {
        const JSONDocument document = JSONDocument::parse(json);
        return decode<T>(document.root());
    }
    template <class T>
    T decode(const JSONNode& node) const {
        return JSONCodec<T>::decode(node, DecodeContext{dateRule});
    }
};

class JSONEncoder {
public:
    DateRule dateRule = DateRule::milliseconds;
    bool sortedKeys = false;

    // Throws EncodingError.
    template <class T>
    std::string encode(const T& value) const {
        JSONWriter w;
        encode(w, value);
        return w.take();
    }
    template <class T>
    void encode(JSONWriter& w, const T& value) const {
        JSONCodec<T>::encode(w, EncodeContext{dateRule, sortedKeys}, value);
    }
};

// ---------------------------------------------------------------------------
// Hashing, consistent with == of the member types (0 and -0 hash alike).

class HashState {
public:
    void mix(uint64_t v) noexcept {
        // boost::hash_combine's mixing on 64 bits.
        h_ ^= v + 0x9e3779b97f4a7c15ULL + (h_ << 12) + (h_ >> 4);
    }
    std::size_t value() const noexcept { return static_cast<std::size_t>(h_); }

private:
    uint64_t h_ = 0;
};

void hashAppend(HashState& h, bool v) noexcept;
void hashAppend(HashState& h, double v) noexcept;
void hashAppend(HashState& h, std::string_view v) noexcept;
inline void hashAppend(HashState& h, const std::string& v) noexcept { hashAppend(h, std::string_view(v)); }
inline void hashAppend(HashState& h, Date v) noexcept { hashAppend(h, v.secondsSince1970); }
inline void hashAppend(HashState& h, const JSONValue& v) noexcept { h.mix(v.hash()); }

template <class I>
    requires(std::integral<I> && !std::same_as<I, bool>)
void hashAppend(HashState& h, I v) noexcept {
    h.mix(static_cast<uint64_t>(v));
}
template <class E>
    requires std::is_enum_v<E>
void hashAppend(HashState& h, E v) noexcept {
    h.mix(static_cast<uint64_t>(v));
}
template <class V>
void hashAppend(HashState& h, const std::optional<V>& v) noexcept;
template <class V, class A>
void hashAppend(HashState& h, const std::vector<V, A>& v) noexcept;
template <class K, class V, class C, class A>
void hashAppend(HashState& h, const std::map<K, V, C, A>& v) noexcept;
template <VectorBackedList L>
void hashAppend(HashState& h, const L& v) noexcept;
template <TableRecord T>
void hashAppend(HashState& h, const T& v) noexcept;

template <class V>
void hashAppend(HashState& h, const std::optional<V>& v) noexcept {
    h.mix(v ? 1 : 0);
    if (v) hashAppend(h, *v);
}
template <class V, class A>
void hashAppend(HashState& h, const std::vector<V, A>& v) noexcept {
    h.mix(v.size());
    for (const auto& e : v) hashAppend(h, e);
}
template <class K, class V, class C, class A>
void hashAppend(HashState& h, const std::map<K, V, C, A>& v) noexcept {
    h.mix(v.size());
    for (const auto& [key, value] : v) {
        hashAppend(h, key);
        hashAppend(h, value);
    }
}
template <VectorBackedList L>
void hashAppend(HashState& h, const L& v) noexcept {
    hashAppend(h, v.items());
}
// Every field of the table, in order.
template <TableRecord T>
void hashAppend(HashState& h, const T& v) noexcept {
    std::apply([&](const auto&... f) { (hashAppend(h, v.*f.member), ...); }, T::fields);
}

template <class T>
std::size_t hashValue(const T& v) noexcept {
    HashState h;
    hashAppend(h, v);
    return h.value();
}

// For unordered containers: std::unordered_set<HoravoTask, Hasher>.
struct Hasher {
    template <class T>
    std::size_t operator()(const T& v) const noexcept {
        return hashValue(v);
    }
};

// Every field of the table equal (for records whose == cannot be defaulted).
template <TableRecord T>
bool fieldsEqual(const T& a, const T& b) {
    return std::apply([&](const auto&... f) { return ((a.*f.member == b.*f.member) && ...); }, T::fields);
}

}  // namespace horavo
