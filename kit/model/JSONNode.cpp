#include "kit/model/JSONNode.h"

#include <simdjson.h>

#include <string>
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
    auto impl = std::make_unique<Impl>();
    impl->slot = acquire();
    dom::element root;
    const auto error = impl->slot->parser.parse_into_document(impl->slot->document, json.data(), json.size(), !padded).get(root);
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
