#include "kit/model/JSONNode.h"

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace horavo {

namespace {

namespace dom = simdjson::dom;

// JSONNode reads simdjson's tape itself; its layout is that of the 3.x series.
static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3);

// simdjson counts a container's depth on entering its first member, so an
// innermost empty container is one level cheaper; one level of slack keeps
// 512 nested levels of any content parseable. JSONValue enforces the exact
// limit when it is built.
constexpr std::size_t PARSER_MAX_DEPTH = MAX_JSON_DEPTH + 1;

// Parsers and their documents are reused per thread, as simdjson advises:
// allocating and first touching buffers of several times the input's size
// costs more than parsing it. Two are kept (a decoder may parse inside a
// decode); buffers for inputs above 64 MiB are given back at once.
constexpr std::size_t KEEP_CAPACITY = std::size_t{64} << 20;
constexpr std::size_t KEEP_SLOTS = 2;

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
    if (slot->parser.allocate(std::size_t{64} << 10, PARSER_MAX_DEPTH) != simdjson::SUCCESS)
        throw DecodingError("The JSON parser could not allocate memory");
    return slot;
}

void release(std::unique_ptr<Slot> slot) {
    if (slot->parser.capacity() <= KEEP_CAPACITY && slot->document.capacity() <= KEEP_CAPACITY && pool.size() < KEEP_SLOTS)
        pool.push_back(std::move(slot));
}

// Whether the digits of an integer token lie outside simdjson's integer
// range (-2^63 to 2^64 - 1).
bool beyond64Bits(std::string_view digits, bool negative) {
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    if (digits.size() != limit.size()) return digits.size() > limit.size();
    return digits > limit;
}

bool endsNumber(char c) {
    return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text with every integer token beyond 64 bits given a ".0", so that
// simdjson reads it as the nearest double (its own correctly rounded
// reader) instead of refusing the document. None when there is no such
// token. One pass; strings are skipped, and nothing else changes, so text
// that is no JSON stays no JSON.
std::optional<std::string> widenBigIntegers(std::string_view json) {
    std::string out;
    std::size_t copied = 0;
    std::size_t i = 0;
    const std::size_t n = json.size();
    while (i < n) {
        const char c = json[i];
        if (c == '"') {
            for (++i; i < n && json[i] != '"'; ++i)
                if (json[i] == '\\') ++i;
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        const bool negative = c == '-';
        if (negative) ++i;
        const std::size_t digitsStart = i;
        while (i < n && json[i] >= '0' && json[i] <= '9') ++i;
        const std::string_view digits = json.substr(digitsStart, i - digitsStart);
        const bool integer = i == n || endsNumber(json[i]);
        const bool canonical = !digits.empty() && (digits.size() == 1 || digits[0] != '0');
        if (integer && canonical && beyond64Bits(digits, negative)) {
            out.append(json.substr(copied, i - copied));
            out += ".0";
            copied = i;
        }
        // Fractions and exponents: skip the rest of the token.
        while (i < n && !endsNumber(json[i]) && json[i] != '"') ++i;
    }
    if (copied == 0) return std::nullopt;
    out.append(json.substr(copied));
    return out;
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

static_assert(JSON_PADDING == simdjson::SIMDJSON_PADDING);

JSONDocument JSONDocument::parse(std::string_view json, bool padded) {
    // simdjson must not be handed an empty (possibly null) buffer.
    if (json.empty()) throw DecodingError("The data is not valid JSON: it is empty");
    auto impl = std::make_unique<Impl>();
    impl->slot = acquire();
    dom::element root;
    auto error = impl->slot->parser.parse_into_document(impl->slot->document, json.data(), json.size(), !padded).get(root);
    if (error == simdjson::NUMBER_ERROR) {
        // Every JSON number is a double: integers beyond 64 bits, which
        // simdjson refuses, are read again as the nearest double. Only such
        // documents pay for the second pass.
        if (const auto widened = widenBigIntegers(json))
            error = impl->slot->parser.parse_into_document(impl->slot->document, widened->data(), widened->size(), true)
                        .get(root);
    }
    if (error != simdjson::SUCCESS) {
        if (error == simdjson::DEPTH_ERROR)
            throw DecodingError("The JSON nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
        throw DecodingError(std::string("The data is not valid JSON: ") + simdjson::error_message(error));
    }
    (void)root;
    const dom::document& parsed = impl->slot->document;
    JSONDocument doc(std::move(impl));
    doc.root_.tape_ = parsed.tape.get();
    doc.root_.strings_ = parsed.string_buf.get();
    doc.root_.index_ = 1;  // after the root word
    return doc;
}

}  // namespace horavo
