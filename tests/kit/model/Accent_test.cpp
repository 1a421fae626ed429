#include "kit/model/Accent.h"

#include <gtest/gtest.h>

#include <string>

namespace horavo {
namespace {

TEST(Accent, HashesAndColoursFromIds) {
    struct Case {
        std::string id;
        int64_t groupHash;
        uint32_t raceHash;
        std::string_view groupColour;
        std::string_view raceColour;
    };
    const Case cases[] = {
        {"", 0, 0, "#c62828", "#2563eb"},
        {"a", 97, 97, "#4527a0", "#dc2626"},
        {"abc", 96354, 96354, "#00796b", "#db2777"},
        // The same 32 bits, read as unsigned and as a signed number made positive.
        {"task-42", 1537290298, 2757676998u, "#4e342e", "#4f46e5"},
        // Beyond the BMP: both surrogate units, high first.
        {"x\U0001F600", 1888219, 1888219, "#37474f", "#65a30d"},
        // The last product wraps to just below INT32_MAX; the unit's addition
        // carries past it instead of wrapping to a negative value.
        {"YsZdsFg\uFFEE", 2147543006, 2147543006u, "#ad1457", "#ca8a04"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Accent::hashGroupId(c.id), c.groupHash) << c.id;
        EXPECT_EQ(Accent::raceHash(c.id), c.raceHash) << c.id;
        EXPECT_EQ(Accent::groupAccentHex(c.id), c.groupColour) << c.id;
        EXPECT_EQ(Accent::taskAccentHex(c.id), c.groupColour) << c.id;
        EXPECT_EQ(Accent::colorForId(c.id), c.raceColour) << c.id;
        EXPECT_EQ(Accent::resolveGroupAccent(c.id, std::nullopt), c.groupColour) << c.id;
    }
    // Ill-formed UTF-8 hashes as U+FFFD, like its UTF-16 conversion.
    EXPECT_EQ(Accent::hashGroupId("\xff"), 0xFFFD);
    EXPECT_EQ(Accent::raceHash("a\xC3"), 97u * 31u + 0xFFFDu);
    // Long ids stay in range.
    const std::string longId(100000, '\xF4');
    EXPECT_GE(Accent::hashGroupId(longId), 0);
}

TEST(Accent, ValidHexAndResolvedColours) {
    struct Case {
        std::optional<std::string> colour;
        bool valid;
    };
    const Case cases[] = {
        {"#abcdef", true},
        {"#ABCDEF", true},
        {"  #ABCDEF\t ", true},
        {"\u3000#a1B2c3\u00A0", true},             // ideographic and no-break spaces are blanks
        {"#\uFF10\uFF19\uFF21\uFF26\uFF41\uFF46", true},  // full-width digits
        {"#abcdef\n", false},                      // a line break is no blank
        {"#abcdeg", false},
        {"abcdef", false},
        {"#abcde", false},
        {"#abcdef0", false},
        {"#abcde\u0301", false},                   // "e" with an accent is no digit
        {"##abcde", false},
        {"", false},
        {"#\xff\xff\xff\xff\xff\xff", false},
        {std::nullopt, false},
    };
    const std::string id = "group-7";
    const std::string preset(Accent::groupAccentHex(id));
    for (const auto& c : cases) {
        const std::string label = c.colour.value_or("<none>");
        EXPECT_EQ(Accent::isValidHex(c.colour), c.valid) << label;
        const std::string resolved = Accent::resolveGroupAccent(id, c.colour);
        if (c.valid)
            EXPECT_NE(resolved, preset) << label;
        else
            EXPECT_EQ(resolved, preset) << label;
    }
    EXPECT_EQ(Accent::resolveGroupAccent(id, "  #ABCDEF "), "#ABCDEF");
    EXPECT_EQ(Accent::resolveGroupAccent(id, "\t#\uFF41bcdef"), "#\uFF41bcdef");
}

TEST(Accent, Initials) {
    struct Case {
        std::string name;
        std::string initials;
    };
    const Case cases[] = {
        {"  anna  ", "AN"},
        {"Mary Jane Smith", "MS"},
        {"x", "X"},
        {"", "?"},
        {" \t\n\u2003 ", "?"},
        {"ßen", "SSE"},                  // full case mapping: one character becomes two
        {"élodie\nçava", "ÉÇ"},          // line breaks split too
        {"e\u0301mile", "E\u0301M"},     // characters, not code points
        {"\U0001F600\U0001F601", "\U0001F600\U0001F601"},
        {"ada\u00A0lovelace", "AL"},
        {"i", "I"},                      // root locale, not Turkish
        {"\xff\xfe abc", "\uFFFDA"},      // ill-formed bytes read as U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(Accent::initials(c.name), c.initials) << c.name;
}

TEST(Accent, RgbComponents) {
    struct Case {
        std::string text;
        Accent::RGB rgb;
    };
    const Case cases[] = {
        {"#ff8000", {1.0, 128 / 255.0, 0.0}},
        {"ff8000", {1.0, 128 / 255.0, 0.0}},
        {" #FF8000\t", {1.0, 128 / 255.0, 0.0}},
        {"+abcde", {10 / 255.0, 188 / 255.0, 222 / 255.0}},
        {"#+abcde", {10 / 255.0, 188 / 255.0, 222 / 255.0}},
        {"#fff", {}},
        {"#gggggg", {}},
        {"##ff8000", {}},
        {"-0000a", {}},
        {"-00000", {}},
        {"+-abcd", {}},
        {"+", {}},
        {"#ff8000\n", {}},
        {"\uFF46\uFF46\uFF18\uFF10\uFF10\uFF10", {}},  // full-width digits are not for the parser
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Accent::rgb(c.text), c.rgb) << c.text;
}

TEST(Accent, TablesAreSevenCharacterLowerCaseColours) {
    auto check = [](std::string_view colour) {
        EXPECT_EQ(colour.size(), 7u) << colour;
        EXPECT_TRUE(Accent::isValidHex(colour)) << colour;
        for (char ch : colour.substr(1)) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << colour;
    };
    for (auto c : Accent::groupColorPresets) check(c);
    for (auto c : Accent::racePalette) check(c);
    for (auto c : Accent::taskChartPalette) check(c);
    for (auto c : Accent::rankColors) check(c);
    check(Accent::otherHex);
    check(Accent::autoPreviewHex);
    EXPECT_EQ(Accent::groupColorPresetNames[9], "Slate");
}

}  // namespace
}  // namespace horavo
