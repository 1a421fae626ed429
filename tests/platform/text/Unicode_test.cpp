/*
 * Runs trimming, UTF-8 validation and repair, UTF-16 conversion, grapheme segmentation and case
 * mapping on literal strings and compares the exact results. The tests share no state, and the
 * table rows carry a name that is printed when a row fails. Ill-formed bytes turn up in several
 * groups, where they are expected to come out as U+FFFD and not to make the call fail.
 */
#include "platform/text/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace horavo::text {
namespace {

// Holds the expected result of both trims for one input, so a row where the two differ shows a
// character that is white space but not a blank, such as a line break.
struct TrimCase {
    const char* name;
    std::string input;
    std::string blanks;      // trimBlanks
    std::string whitespace;  // trimWhitespace
};

TEST(UnicodeTest, TrimmingTables) {
    const TrimCase cases[] = {
        {"leading no-break space", "\u00A0Hello", "Hello", "Hello"},
        {"trailing line break", "Hello\n", "Hello\n", "Hello"},
        {"ideographic spaces", "\u3000x y\u3000", "x y", "x y"},
        {"tabs", "\tx\t", "x", "x"},
        {"em space and CRLF", "\u2003a\r\n", "a\r\n", "a"},
        {"next line (white space, not a blank)", "\u0085a\u0085", "\u0085a\u0085", "a"},
        {"zero-width space is neither", "\u200Ba\u200B", "\u200Ba\u200B", "\u200Ba\u200B"},
        {"only blanks", " \t\u00A0\u3000", "", ""},
        {"empty", "", "", ""},
        {"interior blanks stay", " a \u00A0 b ", "a \u00A0 b", "a \u00A0 b"},
        {"ill-formed bytes read as U+FFFD", " \xFF\xC0 ", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimBlanks(c.input), c.blanks) << c.name;
        EXPECT_EQ(trimWhitespace(c.input), c.whitespace) << c.name;
    }
}

TEST(UnicodeTest, WhitespaceProperty) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\u00A0', U'\u0085', U'\u2028', U'\u3000'}) {
        EXPECT_TRUE(isWhitespace(c)) << static_cast<uint32_t>(c);
    }
    // The last two values lie past U+10FFFF, so the lookup must also answer false for a number
    // that is no code point.
    for (char32_t c : {U'a', U'\u200B', U'\uFEFF', char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
        EXPECT_FALSE(isWhitespace(c)) << static_cast<uint32_t>(c);
    }
}

TEST(UnicodeTest, Utf8Validation) {
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_TRUE(isValidUtf8("plain"));
    // U+FFFF is a noncharacter, but its encoding is well formed, so it passes.
    EXPECT_TRUE(isValidUtf8("Caf\u00E9 \U0001F600 \uFFFF"));
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
    EXPECT_FALSE(isValidUtf8("ok\xE2\x82"));        // cut short at the end
    EXPECT_FALSE(isValidUtf8("\x80"));              // lone continuation

    EXPECT_EQ(repairedUtf8("Caf\u00E9"), "Caf\u00E9");
    // A truncated sequence is one U+FFFD; each byte that cannot start one is another.
    EXPECT_EQ(repairedUtf8("a\xE2\x82z"), "a\uFFFDz");
    EXPECT_EQ(repairedUtf8("\xC0\xAF"), "\uFFFD\uFFFD");
    // F0 9F 98 lacks only its fourth byte, so the three bytes count as one truncated sequence and
    // give one U+FFFD, not three.
    EXPECT_EQ(repairedUtf8("x\xF0\x9F\x98"), "x\uFFFD");
}

TEST(UnicodeTest, Utf16Conversion) {
    // U+1F600 needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D give
    // D83D and lower ten bits 0x200 give DE00.
    EXPECT_EQ(toUtf16("a\u00E9\U0001F600"), std::u16string(u"a\u00E9\xD83D\xDE00"));
    EXPECT_EQ(fromUtf16(u"a\u00E9\xD83D\xDE00"), "a\u00E9\U0001F600");
    EXPECT_EQ(toUtf16("a\xFF"), std::u16string(u"a\uFFFD"));
    // Unpaired surrogates, leading and trailing.
    const char16_t broken[] = {u'x', 0xD800, u'y', 0xDC00};
    // The length is passed because the array has no terminating zero.
    EXPECT_EQ(fromUtf16(std::u16string_view(broken, 4)), "x\uFFFDy\uFFFD");
    // Here the leading surrogate is the last unit, so the input ends where its partner would have
    // to follow.
    EXPECT_EQ(fromUtf16(std::u16string_view(broken, 2)), "x\uFFFD");
}

// The counts are of user-perceived characters, not bytes or code points: the family's seven code
// points make one, and four regional indicators pair up from the left into two flags.
TEST(UnicodeTest, GraphemeCounts) {
    const struct {
        const char* name;
        std::string text;
        std::size_t count;
    } cases[] = {
        {"empty", "", 0},
        {"ASCII", "hello", 5},
        {"CR LF is one", "a\r\nb", 3},
        {"combining acute", "Cafe\u0301", 4},
        {"two combining marks", "a\u0301\u0323b", 2},
        {"family ZWJ sequence", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1},
        {"ZWJ sequence with skin tone", "\U0001F469\U0001F3FD\u200D\U0001F4BB!", 2},
        {"two flags", "\U0001F1E8\U0001F1FF\U0001F1E9\U0001F1EA", 2},
        {"Hangul jamo", "\u1100\u1161\u11A8", 1},
        {"ill-formed bytes", "\xFF\xFE", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.name;
}

TEST(UnicodeTest, GraphemePrefixes) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    EXPECT_EQ(graphemePrefix(family + "ab", 1), family);
    EXPECT_EQ(graphemePrefix(family + "ab", 2), family + "a");
    EXPECT_EQ(graphemePrefix("e\u0301xyz", 1), "e\u0301");
    EXPECT_EQ(graphemePrefix("e\u0301xyz", 0), "");
    // A count beyond the end returns the whole text.
    EXPECT_EQ(graphemePrefix("e\u0301x", 10), "e\u0301x");
    EXPECT_EQ(graphemePrefix("", 3), "");
    EXPECT_EQ(graphemePrefix("\xFFz", 1), "\uFFFD");

    EXPECT_EQ(graphemeClusters("e\u0301" + family + "\r\n!"),
              (std::vector<std::string>{"e\u0301", family, "\r\n", "!"}));
    EXPECT_TRUE(graphemeClusters("").empty());
}

TEST(UnicodeTest, CaseMappingInTheRootLocale) {
    // Case mapping can lengthen a text: three characters become four here.
    EXPECT_EQ(uppercased("\u00DFen"), "SSEN");
    EXPECT_EQ(uppercased("caf\u00E9"), "CAF\u00C9");
    EXPECT_EQ(lowercased("\u00C0B"), "\u00E0b");
    // Root, not Turkish: dotted capital I keeps its dot as a combining mark.
    EXPECT_EQ(lowercased("\u0130"), "i\u0307");
    EXPECT_EQ(uppercased("i"), "I");
    EXPECT_EQ(uppercased("a\xFF"), "A\uFFFD");
    EXPECT_EQ(lowercased(""), "");
}

}  // namespace
}  // namespace horavo::text
