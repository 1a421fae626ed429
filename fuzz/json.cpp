// The JSON reader and writer on any bytes: a text that parses nests at most
// MAX_JSON_DEPTH deep, and its encoding parses back to an equal value with an
// equal hash and encodes to the same bytes again.

#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "kit/model/Codec.h"
#include "kit/model/JSONNode.h"
#include "kit/model/JSONValue.h"

using namespace horavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<JSONValue> value = JSONValue::parse(text);

    if (!value) return 0;
    // The tape view of the same text: the same kind and element count.
    const JSONDocument document = JSONDocument::parse(text);
    const JSONNode root = document.root();
    HORAVO_FUZZ_CHECK(static_cast<int>(root.kind()) == static_cast<int>(value->kind()));
    if (const auto* elements = value->arrayValue()) HORAVO_FUZZ_CHECK(root.size() == elements->size());
    // Duplicate keys count once in the value.
    if (const auto* members = value->objectValue()) HORAVO_FUZZ_CHECK(root.size() >= members->size());

    HORAVO_FUZZ_CHECK(value->depth() <= MAX_JSON_DEPTH);
    (void)value->displayString();

    const std::string encoded = value->encodedData();
    HORAVO_FUZZ_CHECK(encoded != "null" || value->isNull());
    const std::optional<JSONValue> again = JSONValue::parse(encoded);
    HORAVO_FUZZ_CHECK(again.has_value());
    HORAVO_FUZZ_CHECK(*again == *value);
    HORAVO_FUZZ_CHECK(again->hash() == value->hash());
    HORAVO_FUZZ_CHECK(again->encodedData() == encoded);
    // The record encoder writes the same text as the value's own.
    HORAVO_FUZZ_CHECK(JSONEncoder{}.encode(*value) == encoded);
    return 0;
}
