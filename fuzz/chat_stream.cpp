// The chat stream reducer over any lines of event payloads, from an empty
// conversation, one that ends with the user's message, or one that ends with
// an assistant's: only "[DONE]" answers false, the messages before the one
// the events write to never change, at most one message is added, a
// finished stream stays finished, and every message still has its JSON form.

#include <stdexcept>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "kit/chat/ChatStreamReducer.h"

using namespace horavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    std::vector<ChatMessage> start;
    switch (input.pick(3)) {
        case 0: break;
        case 1: start.push_back({"u1", "user", {ChatPart::text(std::nullopt, "hello")}}); break;
        default:
            start.push_back({"u1", "user", {ChatPart::text(std::nullopt, "hello")}});
            start.push_back({"a1", "assistant", {ChatPart::text(std::string("t0"), "so far")}});
            break;
    }
    // The user's messages are never written to.
    const std::size_t kept = start.empty() || start.back().role != "assistant" ? start.size() : start.size() - 1;
    const std::vector<ChatMessage> before = start;
    ChatStreamReducer reducer(start);

    std::string_view rest = input.rest();
    bool finished = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view payload = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

        const bool more = reducer.apply(payload);
        HORAVO_FUZZ_CHECK(more == (payload != "[DONE]"));
        if (finished) HORAVO_FUZZ_CHECK(reducer.finished());
        finished = reducer.finished();
        const auto& messages = reducer.messages();
        HORAVO_FUZZ_CHECK(messages.size() >= before.size() && messages.size() <= before.size() + 1);
        for (std::size_t i = 0; i < kept; ++i) HORAVO_FUZZ_CHECK(messages[i] == before[i]);
    }
    for (const auto& message : reducer.messages()) {
        try {
            (void)message.json();
        } catch (const std::length_error&) {
            // A tool's input nested too deep: documented.
        }
    }
    return 0;
}
