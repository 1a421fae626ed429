#pragma once
// Compact JSON text, appended to a string. The caller places separators
// (comma(), key()); the codec and KeyedEncoder do that for records.

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/model/JSONError.h"

namespace horavo {

class JSONWriter {
public:
    std::string& out() noexcept { return out_; }
    std::string take() noexcept { return std::move(out_); }

    void null() { out_ += "null"; }
    void boolean(bool flag) { out_ += flag ? "true" : "false"; }
    // Whole numbers of magnitude below 1e15 as integers, every other finite
    // number in its shortest round-trip form. NaN and infinities throw EncodingError.
    void number(double value);
    void integer(int64_t value);
    // Quoted and escaped; throws EncodingError for text that is not UTF-8.
    void string(std::string_view text);
    // Appends JSON text as it stands (already encoded elsewhere).
    void raw(std::string_view json) { out_ += json; }

    void beginArray() { out_ += '['; }
    void endArray() { out_ += ']'; }
    void beginObject() { out_ += '{'; }
    void endObject() { out_ += '}'; }
    void comma() { out_ += ','; }
    // The quoted key and ":".
    void key(std::string_view name) {
        string(name);
        out_ += ':';
    }

private:
    std::string out_;
};

// The number text of JSONWriter::number for a finite value (also used by
// displayString).
std::string jsonNumberText(double value);

}  // namespace horavo
