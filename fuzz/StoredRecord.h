#pragma once
// The shared-store side of a widget record: the bytes stored under a key read
// as exactly what the plain decoder makes of them (else the store's
// fallback), and what the store saves it loads back.

#include <optional>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "kit/model/Codec.h"
#include "platform/defaults/DefaultsSuite.h"

namespace horavo::fuzz {

// The record the bytes hold, if any; checks that it encodes to a text that
// decodes to it and encodes the same again.
template <class T>
std::optional<T> decodedRecord(std::string_view bytes) {
    std::optional<T> value;
    try {
        value = JSONDecoder{}.decode<T>(bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    const std::string encoded = JSONEncoder{}.encode(*value);
    const T again = JSONDecoder{}.decode<T>(encoded);
    HORAVO_FUZZ_CHECK(again == *value);
    HORAVO_FUZZ_CHECK(hashValue(again) == hashValue(*value));
    HORAVO_FUZZ_CHECK(JSONEncoder{}.encode(again) == encoded);
    return value;
}

// Stores the bytes under the store's key and checks what it loads.
template <class Store, class T>
void storesAs(DefaultsSuite& suite, Store& store, std::string_view bytes, const std::optional<T>& decoded,
              const T& fallback) {
    suite.setData(store.key(), bytes);
    HORAVO_FUZZ_CHECK(store.load() == decoded.value_or(fallback));
    suite.setString(store.key(), bytes);  // text is not the record
    HORAVO_FUZZ_CHECK(store.load() == fallback);
    if (decoded) {
        store.save(*decoded);
        HORAVO_FUZZ_CHECK(store.load() == *decoded);
    }
}

}  // namespace horavo::fuzz
