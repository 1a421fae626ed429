#pragma once
// Failures of the JSON layer. Their texts describe the data (a bad date, a
// missing key); they never quote whole payloads.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace horavo {

// Deepest nesting of arrays and objects that is parsed or built; anything
// deeper is refused, which keeps every walk over a value bounded.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// The data does not hold what the reader expects: not JSON, too deep, a
// missing or mistyped member, a bad date.
class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const std::string& description) : std::runtime_error(description) {}
};

// A value that cannot be written as JSON: a NaN or infinite number, text that
// is not UTF-8.
class EncodingError : public std::runtime_error {
public:
    explicit EncodingError(const std::string& description) : std::runtime_error(description) {}
};

}  // namespace horavo
