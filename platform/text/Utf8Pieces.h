#pragma once
// Internal to platform/text: UTF-8 decoding steps and the split of very long
// texts into pieces that fit ICU's 32-bit lengths.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace horavo::text::detail {

// ICU takes int32_t lengths; longer texts are handled in pieces of at most
// this many bytes, cut at the start of a code point.
inline constexpr std::size_t ICU_PIECE_BYTES = std::size_t{1} << 30;

// The code point at byte `i` (U+FFFD for an ill-formed sequence); moves `i`
// past it. `i` must be below text.size().
char32_t nextCodePoint(std::string_view text, std::size_t& i);

// Whether the byte starts a code point (is not a continuation byte).
inline bool isLeadByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

inline bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The end of the next piece starting at `start`: the whole rest when it fits,
// else the last code-point start at or before ICU_PIECE_BYTES.
std::size_t pieceEnd(std::string_view text, std::size_t start);

}  // namespace horavo::text::detail
