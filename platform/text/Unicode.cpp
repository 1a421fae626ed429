/*
 * Repairs, converts, trims, splits and case-maps UTF-8 text with ICU. Trimming, case mapping and
 * the grapheme functions work on a copy made by repairedUtf8, so their later steps can rely on
 * well-formed bytes; only the ASCII path of graphemeCount skips the copy. Case mapping and
 * grapheme work then walk that copy in pieces cut by pieceEnd, because ICU lengths are 32-bit. The
 * grapheme functions share one break iterator per thread through forEachBoundary and count code
 * points instead when it cannot be used.
 */
#include "platform/text/Unicode.h"

#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "platform/text/Utf8Pieces.h"

namespace horavo::text {

namespace detail {

char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t length = text.size();
    UChar32 c;
    // The macro moves i by at least one byte even on broken input, which is what ends the decoding
    // loops of the callers.
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    return static_cast<char32_t>(c);
}

std::size_t pieceEnd(std::string_view text, std::size_t start) {
    // Comparing the remaining length avoids an overflow in start + ICU_PIECE_BYTES, but start must
    // not exceed text.size() or the unsigned subtraction wraps.
    if (text.size() - start <= ICU_PIECE_BYTES) return text.size();
    std::size_t end = start + ICU_PIECE_BYTES;
    // At most three continuation bytes precede a lead byte in valid text;
    // in broken text any cut is as good as another.
    for (int back = 0; back < 3 && end > start + 1 && !isLeadByte(text[end]); ++back) --end;
    // The result is greater than start whenever bytes remain, so a loop that continues from it
    // makes progress.
    return end;
}

}  // namespace detail

namespace {

using detail::isAscii;
using detail::nextCodePoint;

// Position of the first ill-formed sequence, or npos.
std::size_t firstIllFormed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t i = 0;
    while (i < length) {
        // ASCII bytes are well-formed by themselves and skip the decoder.
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        // U8_NEXT moves i past the bad sequence, so its first byte has to be remembered here; a
        // negative c marks the failure.
        const std::size_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return start;
    }
    return std::string_view::npos;
}

// The append macro does no range check, so c must be a Unicode scalar value. The callers pass
// results of the OR_FFFD macros, which turn surrogates and broken sequences into U+FFFD.
void appendUtf8(std::string& out, char32_t c) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buffer, n, c);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Trims with two forward passes, as UTF-8 is decoded forwards here: the first finds the first kept
// code point, the second remembers the end of the last kept one. For "  a b " begin becomes 2 and
// end 5, giving "a b"; the inner space stays because b moves end past it.
template <typename Keep>
std::string trimmed(std::string_view text, Keep isTrimmed) {
    const std::string valid = repairedUtf8(text);
    const std::string_view view(valid);
    std::size_t begin = 0;
    std::size_t i = 0;
    while (i < view.size()) {
        const std::size_t at = i;
        if (!isTrimmed(nextCodePoint(view, i))) {
            begin = at;
            break;
        }
        // When every code point is trimmed, begin reaches the end of the view and the result is
        // empty.
        begin = i;
    }
    std::size_t end = begin;
    i = begin;
    while (i < view.size()) {
        if (!isTrimmed(nextCodePoint(view, i))) end = i;
    }
    return std::string(view.substr(begin, end - begin));
}

// Character break iterators are costly to make and not safe to share: each
// thread clones its own from one prototype, made and cloned under a lock so
// that ICU's lazy loading of the break rules happens once.
icu::BreakIterator* characterBreaks() {
    // The initializer runs once per thread and its result stays for the thread's life, a null one
    // included. After a failure the prototype is still null, so another thread tries again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        static std::mutex lock;
        static icu::BreakIterator* prototype = nullptr;  // kept for the process
        std::lock_guard guard(lock);
        if (prototype == nullptr) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> made(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status)) return std::unique_ptr<icu::BreakIterator>();
            prototype = made.release();
        }
        return std::unique_ptr<icu::BreakIterator>(prototype->clone());
    }();
    return iterator.get();
}

// Calls visit(boundary) for each character boundary after the start of the
// piece, in byte offsets of the piece, until visit returns false. Returns
// false when the iterator could not be used.
template <typename Visit>
bool forEachBoundary(std::string_view piece, Visit visit) {
    icu::BreakIterator* breaks = characterBreaks();
    if (breaks == nullptr) return false;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, piece.data(), static_cast<int64_t>(piece.size()), &status);
    if (U_FAILURE(status)) return false;
    breaks->setText(ut, status);
    // With a failed setText no boundary is visited, so a false result means visit was never called
    // and callers can start their fallback from the beginning of the piece.
    bool ok = U_SUCCESS(status);
    if (ok) {
        breaks->first();
        // Boundaries of a UTF-8 UText are byte offsets, so they can be used in substr directly.
        // next() after first() skips offset 0, and the last boundary is the end of the piece.
        for (int32_t b = breaks->next(); b != icu::BreakIterator::DONE; b = breaks->next()) {
            if (!visit(static_cast<std::size_t>(b))) break;
        }
    }
    // The iterator keeps a shallow copy of the UText; point it away from our
    // buffer before the buffer goes.
    UErrorCode reset = U_ZERO_ERROR;
    // Passing ut reuses the same UText, and the literal "" lives as long as the program, so the
    // thread's iterator can go on pointing at it.
    UText* empty = utext_openUTF8(ut, "", 0, &reset);
    if (U_SUCCESS(reset)) breaks->setText(empty, reset);
    utext_close(ut);
    // Stopping early at the request of visit still counts as success.
    return ok;
}

// Needs well-formed text, where each code point has exactly one lead byte: "é" is C3 A9 and counts
// as 1.
std::size_t codePointCount(std::string_view valid) {
    std::size_t n = 0;
    for (char c : valid) n += detail::isLeadByte(c) ? 1 : 0;
    return n;
}

// Runs map over each piece and gathers the output in one string. The sink appends straight to out,
// so pieces keep their order, and the output may differ in length from the input.
template <typename Map>
std::string caseMapped(std::string_view text, Map map) {
    const std::string valid = repairedUtf8(text);
    const std::string_view view(valid);
    std::string out;
    out.reserve(view.size());
    icu::StringByteSink<std::string> sink(&out);
    for (std::size_t start = 0; start < view.size();) {
        const std::size_t end = detail::pieceEnd(view, start);
        const std::string_view piece = view.substr(start, end - start);
        UErrorCode status = U_ZERO_ERROR;
        // "" is the root locale (no language-specific mappings).
        map("", 0, icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())), sink,
            nullptr, status);
        // A piece that ICU reports as failed is appended unmapped, so callers get text and no
        // error.
        if (U_FAILURE(status)) out.append(piece);
        start = end;
    }
    return out;
}

}  // namespace

bool isValidUtf8(std::string_view text) { return firstIllFormed(text) == std::string_view::npos; }

// Copies the good prefix whole and decodes only from the first bad byte on. "a", FF, "b" gives bad
// = 1 and the bytes 61 EF BF BD 62.
std::string repairedUtf8(std::string_view text) {
    std::size_t bad = firstIllFormed(text);
    if (bad == std::string_view::npos) return std::string(text);
    std::string out;
    // A single bad byte grows to three, so 8 spare bytes cover four such repairs before the string
    // reallocates.
    out.reserve(text.size() + 8);
    out.append(text.substr(0, bad));
    std::size_t i = bad;
    while (i < text.size()) appendUtf8(out, nextCodePoint(text, i));
    return out;
}

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    // One UTF-16 unit per byte is an upper bound: a four-byte sequence gives only two units.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = nextCodePoint(text, i);
        // Code points above FFFF need a surrogate pair: U+1F600 becomes D83D DE00.
        if (c <= 0xFFFF) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            out.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    return out;
}

std::string fromUtf16(std::u16string_view text) {
    std::string out;
    // This is a lower bound, since a unit can take up to three bytes in UTF-8.
    out.reserve(text.size());
    const char16_t* units = text.data();
    const std::size_t length = text.size();
    std::size_t i = 0;
    while (i < length) {
        UChar32 c;
        // An unpaired surrogate comes out as U+FFFD, so the result is well-formed.
        U16_NEXT_OR_FFFD(units, i, length, c);
        appendUtf8(out, static_cast<char32_t>(c));
    }
    return out;
}

std::string trimBlanks(std::string_view text) {
    return trimmed(text, [](char32_t c) {
        // The tab is a control character, not Zs, and needs its own test; the no-break space
        // U+00A0 is Zs and is trimmed.
        return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
    });
}

std::string trimWhitespace(std::string_view text) {
    return trimmed(text, [](char32_t c) { return isWhitespace(c); });
}

bool isWhitespace(char32_t codePoint) {
    // The range test comes before the cast, as large values would turn negative in the signed
    // UChar32.
    return codePoint <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(codePoint));
}

std::size_t graphemeCount(std::string_view text) {
    if (isAscii(text)) {
        // Only CR LF joins two ASCII characters into one.
        std::size_t n = text.size();
        // Starting at 1 allows the look back and skips empty text. "a\r\nb" has 4 bytes and counts
        // 3.
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i - 1] == '\r' && text[i] == '\n') --n;
        }
        return n;
    }
    const std::string valid = repairedUtf8(text);
    const std::string_view view(valid);
    std::size_t count = 0;
    for (std::size_t start = 0; start < view.size();) {
        const std::size_t end = detail::pieceEnd(view, start);
        const std::string_view piece = view.substr(start, end - start);
        std::size_t inPiece = 0;
        // The comma expression counts the boundary and returns true to go on to the next one.
        if (!forEachBoundary(piece, [&](std::size_t) { return ++inPiece, true; })) {
            inPiece = codePointCount(piece);
        }
        count += inPiece;
        start = end;
    }
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    const std::string valid = repairedUtf8(text);
    const std::string_view view(valid);
    std::size_t remaining = count;
    std::size_t cut = 0;
    for (std::size_t start = 0; start < view.size() && remaining > 0;) {
        const std::size_t end = detail::pieceEnd(view, start);
        const std::string_view piece = view.substr(start, end - start);
        std::size_t last = 0;
        const bool ok = forEachBoundary(piece, [&](std::size_t boundary) {
            last = boundary;
            // The loop condition guarantees remaining is at least 1 here, so the decrement cannot
            // wrap.
            return --remaining > 0;
        });
        if (!ok) {
            // No iterator: fall back to code points.
            std::size_t i = 0;
            while (i < piece.size() && remaining > 0) {
                nextCodePoint(piece, i);
                --remaining;
            }
            last = i;
        }
        // If the piece ends before the count is used up, last is the piece's size and the next
        // piece continues from there. For "e" plus U+0301 plus "x" and count 1, cut is 3.
        cut = start + last;
        start = end;
    }
    return std::string(view.substr(0, cut));
}

std::vector<std::string> graphemeClusters(std::string_view text) {
    const std::string valid = repairedUtf8(text);
    const std::string_view view(valid);
    std::vector<std::string> out;
    for (std::size_t start = 0; start < view.size();) {
        const std::size_t end = detail::pieceEnd(view, start);
        const std::string_view piece = view.substr(start, end - start);
        std::size_t from = 0;
        const bool ok = forEachBoundary(piece, [&](std::size_t boundary) {
            out.emplace_back(piece.substr(from, boundary - from));
            // The final boundary is the end of the piece, so no open cluster is left over.
            from = boundary;
            return true;
        });
        if (!ok) {
            // No iterator: fall back to code points.
            std::size_t i = from;
            while (i < piece.size()) {
                const std::size_t at = i;
                nextCodePoint(piece, i);
                out.emplace_back(piece.substr(at, i - at));
            }
        }
        start = end;
    }
    return out;
}

std::string uppercased(std::string_view text) {
    // utf8ToUpper is overloaded and cannot be passed by name; the lambda picks the overload from
    // the arguments and hands status on by reference.
    return caseMapped(text, [](auto&&... args) { icu::CaseMap::utf8ToUpper(args...); });
}

std::string lowercased(std::string_view text) {
    return caseMapped(text, [](auto&&... args) { icu::CaseMap::utf8ToLower(args...); });
}

std::string caseFolded(std::string_view text, bool turkic) {
    const uint32_t options = turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    return caseMapped(text, [options](const char*, uint32_t, icu::StringPiece piece, icu::ByteSink& sink,
                                      icu::Edits* edits, UErrorCode& status) {
        icu::CaseMap::utf8Fold(options, piece, sink, edits, status);
    });
}

}  // namespace horavo::text
