// Socket frames on any text: parsing never fails, and an event frame (with
// at most one argument, as the client sends them) encodes to a frame that
// parses to the same event. An event built from the input encodes to a
// frame that parses back to it, or to the "42[]" fallback when it cannot be
// encoded.

#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "kit/sync/SocketFrame.h"

using namespace horavo;

namespace {

void encodesBack(const std::string& name, const std::optional<JSONValue>& data) {
    const std::string frame = SocketFrame::encodeEvent(name, data);
    if (frame == "42[]") return;
    const SocketFrame parsed = SocketFrame::parse(frame);
    const auto* event = parsed.as<SocketFrame::Event>();
    HORAVO_FUZZ_CHECK(event != nullptr);
    HORAVO_FUZZ_CHECK(event->name == name);
    HORAVO_FUZZ_CHECK(event->args.size() == (data ? 1u : 0u));
    if (data) HORAVO_FUZZ_CHECK(event->args.front() == *data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SocketFrame frame = SocketFrame::parse(text);
    std::ostringstream printed;
    printed << frame;

    if (const auto* event = frame.as<SocketFrame::Event>()) {
        if (event->args.empty()) encodesBack(event->name, std::nullopt);
        if (event->args.size() == 1) encodesBack(event->name, event->args.front());
    }

    // A name and a value taken from the input.
    fuzz::FuzzInput input(data, size);
    const std::string name = input.text(32);
    const auto value = JSONValue::parse(input.rest());
    encodesBack(name, value);
    encodesBack(name, std::nullopt);
    return 0;
}
