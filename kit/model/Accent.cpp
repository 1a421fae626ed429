#include "kit/model/Accent.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <charconv>

#include "platform/text/Unicode.h"

namespace horavo::Accent {

namespace {

// Calls `codePoint` with each code point and its byte range [start, end).
template <class F>
void forEachCodePoint(std::string_view text, F&& codePoint) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t i = 0;
    while (i < length) {
        const std::size_t start = i;
        UChar32 c;
        if (bytes[i] < 0x80)
            c = bytes[i++];
        else
            U8_NEXT_OR_FFFD(bytes, i, length, c);
        codePoint(static_cast<char32_t>(c), start, i);
    }
}

// Calls `unit` with each UTF-16 code unit of the text, without building a copy.
template <class F>
void forEachUtf16Unit(std::string_view text, F&& unit) {
    forEachCodePoint(text, [&](char32_t c, std::size_t, std::size_t) {
        if (c > 0xFFFF) {
            unit(static_cast<uint32_t>(U16_LEAD(c)));
            unit(static_cast<uint32_t>(U16_TRAIL(c)));
        } else {
            unit(static_cast<uint32_t>(c));
        }
    });
}

bool isHexDigitCharacter(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F') ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
}

// Seven code points, "#" and six digits. Each of these is a character of its
// own (none of them joins a neighbour), so counting code points counts characters.
bool isTrimmedValidHex(std::string_view trimmed) {
    std::size_t count = 0;
    bool valid = true;
    forEachCodePoint(trimmed, [&](char32_t c, std::size_t, std::size_t) {
        if (!valid) return;
        valid = ++count <= 7 && (count == 1 ? c == U'#' : isHexDigitCharacter(c));
    });
    return valid && count == 7;
}

}  // namespace

int64_t hashGroupId(std::string_view id) {
    int64_t h = 0;
    forEachUtf16Unit(id, [&](uint32_t u) {
        // Only the product wraps to 32 bits; the sum may carry past INT32_MAX.
        const auto product = static_cast<uint32_t>(static_cast<uint64_t>(h) * 31u);
        h = static_cast<int64_t>(static_cast<int32_t>(product)) + static_cast<int64_t>(u);
    });
    return h < 0 ? -h : h;
}

uint32_t raceHash(std::string_view id) {
    uint32_t h = 0;
    forEachUtf16Unit(id, [&](uint32_t u) { h = h * 31u + u; });
    return h;
}

std::string_view groupAccentHex(std::string_view id) {
    return groupColorPresets[static_cast<std::size_t>(hashGroupId(id) % 10)];
}

std::string_view taskAccentHex(std::string_view id) { return groupAccentHex(id); }

std::string_view colorForId(std::string_view id) { return racePalette[raceHash(id) % 10u]; }

bool isValidHex(std::optional<std::string_view> text) {
    if (!text) return false;
    return isTrimmedValidHex(text::trimBlanks(*text));
}

std::string resolveGroupAccent(std::string_view id, std::optional<std::string_view> color) {
    if (color) {
        std::string trimmed = text::trimBlanks(*color);
        if (isTrimmedValidHex(trimmed)) return trimmed;
    }
    return std::string(groupAccentHex(id));
}

std::string initials(std::string_view name) {
    // Only the first and last pieces matter.
    std::string_view first, last;
    std::size_t pieces = 0;
    std::size_t pieceStart = 0;
    bool inPiece = false;
    auto endPiece = [&](std::size_t end) {
        const std::string_view piece = name.substr(pieceStart, end - pieceStart);
        if (pieces++ == 0) first = piece;
        last = piece;
        inPiece = false;
    };
    forEachCodePoint(name, [&](char32_t c, std::size_t start, std::size_t) {
        if (text::isWhitespace(c)) {
            if (inPiece) endPiece(start);
        } else if (!inPiece) {
            inPiece = true;
            pieceStart = start;
        }
    });
    if (inPiece) endPiece(name.size());

    if (pieces == 0) return "?";
    if (pieces == 1) return text::uppercased(text::graphemePrefix(first, 2));
    return text::uppercased(text::graphemePrefix(first, 1) + text::graphemePrefix(last, 1));
}

RGB rgb(std::string_view hex) {
    const std::string trimmed = text::trimBlanks(hex);
    std::string_view digits = trimmed;
    if (digits.starts_with('#')) digits.remove_prefix(1);
    // Six characters that the integer parser takes whole: one optional sign,
    // then hex digits (all ASCII, so six characters are six bytes).
    if (digits.size() != 6) return {};
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    uint32_t v = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    if (error != std::errc{} || end != digits.data() + digits.size()) return {};
    if (negative && v != 0) return {};
    return RGB{static_cast<double>((v >> 16) & 255u) / 255.0, static_cast<double>((v >> 8) & 255u) / 255.0,
               static_cast<double>(v & 255u) / 255.0};
}

}  // namespace horavo::Accent
