#include "kit/chat/SSEParser.h"

#include <simdjson.h>

#include <cstring>

#include "platform/text/Unicode.h"

namespace horavo {

namespace {

// A partial line this long keeps its buffer's memory after it ends; a
// longer one gives it back.
constexpr std::size_t KEPT_BUFFER_BYTES = 1 << 20;

bool isUtf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

}  // namespace

void SSEParser::feed(std::string_view bytes, Sink sink) {
    const void* found = ::memrchr(bytes.data(), '\n', bytes.size());
    if (!found) {
        buffer_.append(bytes);
        return;
    }
    const std::size_t complete = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1;
    // One validation for every line these bytes complete: the validator's
    // cost per call outweighs its cost per byte on short lines. Lines end at
    // an ASCII byte, so the region is valid exactly when each line is.
    if (buffer_.empty()) {
        const std::string_view region = bytes.substr(0, complete);
        lines(region, isUtf8(region), sink);
    } else {
        buffer_.append(bytes.data(), complete);
        lines(buffer_, isUtf8(buffer_), sink);
        buffer_.clear();
        if (buffer_.capacity() > KEPT_BUFFER_BYTES) buffer_.shrink_to_fit();
    }
    buffer_.append(bytes.substr(complete));
}

std::vector<std::string> SSEParser::feed(std::string_view bytes) {
    std::vector<std::string> out;
    feed(bytes, [&out](std::string&& payload) { out.push_back(std::move(payload)); });
    return out;
}

void SSEParser::finish(Sink sink) {
    feed("\n", sink);
    if (hasData_) {
        hasData_ = false;
        sink(std::move(data_));
        data_.clear();
    }
}

std::vector<std::string> SSEParser::finish() {
    std::vector<std::string> out;
    finish([&out](std::string&& payload) { out.push_back(std::move(payload)); });
    return out;
}

void SSEParser::lines(std::string_view region, bool valid, Sink& sink) {
    const char* at = region.data();
    const char* const end = at + region.size();
    while (at < end) {
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (!lf) break;  // the region ends with a line feed; this is never reached
        line(std::string_view(at, static_cast<std::size_t>(lf - at)), valid, sink);
        at = lf + 1;
    }
}

void SSEParser::line(std::string_view text, bool valid, Sink& sink) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) {
        if (!hasData_) return;
        hasData_ = false;
        sink(std::move(data_));
        data_.clear();
        return;
    }
    // Comments, the other fields and a bare "data" without colon are ignored.
    // The prefix and the blank are ASCII, so repairing the value alone gives
    // what repairing the whole line would.
    constexpr std::string_view FIELD = "data:";
    if (text.size() < FIELD.size() || std::memcmp(text.data(), FIELD.data(), FIELD.size()) != 0) return;
    text.remove_prefix(FIELD.size());
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (hasData_) data_ += '\n';
    hasData_ = true;
    if (valid || isUtf8(text)) data_.append(text);
    else data_ += text::repairedUtf8(text);
}

}  // namespace horavo
