/*
 * Formats numbers and quoted, escaped strings by appending them to an output string. Doubles share
 * one formatter, used for JSON and for standalone number text, but only the JSON path refuses NaN
 * and infinity. A refused number or string leaves nothing of itself in the output.
 */
#include "kit/model/JSONWriter.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>

namespace horavo {

namespace {

// Whole and below 1e15 in magnitude: exact as a 64-bit integer.
bool writesAsInteger(double value) { return std::trunc(value) == value && std::fabs(value) < 1e15; }

// Whole numbers take the integer branch so that 100000 does not come out as 1e+05; it also turns
// -0 into 0. The magnitude limit keeps infinity away from the integer cast, and 1e15 itself is
// written as 1e+15.
void appendNumber(std::string& out, double value) {
    char buf[32];
    std::to_chars_result r;
    if (writesAsInteger(value))
        r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(value));
    else
        r = std::to_chars(buf, buf + sizeof buf, value);  // shortest round-trip form
    out.append(buf, r.ptr);
}

}  // namespace

std::string jsonNumberText(double value) {
    std::string out;
    appendNumber(out, value);
    return out;
}

void JSONWriter::number(double value) {
    // The formatter would otherwise write nan or inf, which no JSON reader has to accept.
    if (!std::isfinite(value)) throw EncodingError("A NaN or infinite number cannot be written as JSON");
    appendNumber(out_, value);
}

void JSONWriter::integer(int64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, r.ptr);
}

void JSONWriter::string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::size_t start = out_.size();
    out_.reserve(start + text.size() + 2);
    out_ += '"';
    unsigned char seen = 0;  // the bits of every byte: 0x80 means non-ASCII text to validate
    std::size_t plain = 0;   // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        seen |= c;
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the run before the escaped byte and restarts after it. For a"b this appends a at
        // index 1, sets plain to 2 and leaves b to the append after the loop.
        out_.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            default:
                out_ += "\\u00";
                out_ += hex[c >> 4];
                out_ += hex[c & 0xF];
        }
    }
    // Pure ASCII is valid UTF-8, so it skips the check. On failure the cut back to start also
    // removes the opening quote and the runs already copied.
    if ((seen & 0x80) && !simdjson::validate_utf8(text.data(), text.size())) {
        out_.resize(start);
        throw EncodingError("Text that is not UTF-8 cannot be written as JSON");
    }
    out_.append(text.data() + plain, text.size() - plain);
    out_ += '"';
}

}  // namespace horavo
