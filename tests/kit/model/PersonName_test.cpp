/*
 * Checks how a readable name is derived from an e-mail address and when a stored display name
 * takes its place.
 */
#include "kit/model/PersonName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/text/TextCompare.h"

namespace horavo {
namespace {

// The text before the first "@" is split at dots, underscores and hyphens, with empty pieces
// dropped. Only first letters change, so "JOHN" stays as it is. A non-ASCII letter is no word
// character: it stays lower-case and the letter after it is raised.
TEST(PersonNameTest, FromEmail) {
    const struct {
        std::string email;
        std::string name;
    } cases[] = {
        {"jane.doe@example.com", "Jane Doe"},
        {"jan_novak-2@example.com", "Jan Novak 2"},
        {"..x@example.com", "X"},
        {"JOHN.SMITH@example.com", "JOHN SMITH"},
        {"\u00E9lise.dupont@example.com", "\u00E9Lise Dupont"},
        {"--a_.-b--", "A B"},
        {"no-at-sign", "No At Sign"},
        {"a@b@c", "A"},
        {"@example.com", ""},
        {"", ""},
        {"x\xFFy", "X\uFFFDY"},
    };
    for (const auto& c : cases) EXPECT_EQ(PersonName::fromEmail(c.email), c.name) << c.email;
}

TEST(PersonNameTest, DecomposedAccentStaysOnItsLetter) {
    // "e" + U+0301 is one character: not a word character, so the accent is
    // not moved onto an upper-cased "E" and the next letter starts a word.
    const std::string name = PersonName::fromEmail("e\u0301lise.dupont@example.com");
    EXPECT_EQ(name, "e\u0301Lise Dupont");
    // The two names differ in bytes; textEqual treats composed and decomposed accents as equal.
    EXPECT_TRUE(text::textEqual(name, PersonName::fromEmail("\u00E9lise.dupont@example.com")));
}

// A display name that is absent or blank after Unicode trimming gives way to the address.
TEST(PersonNameTest, DisplayNameFirst) {
    EXPECT_EQ(PersonName::name("  Jana Nov\u00E1kov\u00E1\t", "x@y"), "Jana Nov\u00E1kov\u00E1");
    EXPECT_EQ(PersonName::name(" \u00A0\u3000 ", "jane.doe@y"), "Jane Doe");
    EXPECT_EQ(PersonName::name(std::nullopt, "jane.doe@y"), "Jane Doe");
    const std::optional<std::string> stored = "Bob";
    EXPECT_EQ(PersonName::name(stored, "x@y"), "Bob");
}

}  // namespace
}  // namespace horavo
