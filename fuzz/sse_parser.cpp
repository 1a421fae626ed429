// The event-stream parser on any bytes cut into any pieces: the payloads do
// not depend on where the pieces end, each is UTF-8 (ill-formed bytes
// repaired), there are no more of them than events the bytes can end, and
// finish leaves the parser empty.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "kit/chat/SSEParser.h"
#include "platform/text/Unicode.h"

using namespace horavo;

namespace {

std::vector<std::string> whole(std::string_view bytes) {
    SSEParser parser;
    std::vector<std::string> out = parser.feed(bytes);
    for (auto& payload : parser.finish()) out.push_back(std::move(payload));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    // Piece lengths first, then the stream.
    std::vector<std::size_t> pieces(input.pick(8));
    for (auto& piece : pieces) piece = input.pick(16);
    const std::string_view bytes = input.rest();

    const std::vector<std::string> expected = whole(bytes);
    for (const auto& payload : expected) HORAVO_FUZZ_CHECK(text::isValidUtf8(payload));
    const auto lineFeeds = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    HORAVO_FUZZ_CHECK(expected.size() <= lineFeeds / 2 + 1);

    SSEParser parser;
    std::vector<std::string> got;
    std::size_t at = 0, i = 0;
    while (at < bytes.size()) {
        const std::size_t n = pieces.empty() ? 1 : std::max<std::size_t>(pieces[i++ % pieces.size()], 1);
        const std::size_t before = got.size();
        parser.feed(bytes.substr(at, n), [&](std::string&& payload) { got.push_back(std::move(payload)); });
        // Feeding never takes back what it gave.
        HORAVO_FUZZ_CHECK(got.size() >= before);
        at += n;
    }
    for (auto& payload : parser.finish()) got.push_back(std::move(payload));
    HORAVO_FUZZ_CHECK(got == expected);
    HORAVO_FUZZ_CHECK(parser.finish().empty());
    return 0;
}
