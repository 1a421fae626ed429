/*
 * Checks two families of text comparison: one independent of locale, which works on the scalar
 * values of composed text, and one that follows the collation of the current locale. In the first,
 * equality, order and hash must agree, so that the same text in different encodings works as one
 * key. The second finds its locale through a replaceable provider, which the fixture sets before
 * comparing and clears after each test.
 */
#include "platform/text/TextCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/text/CurrentLocale.h"

namespace horavo::text {
namespace {

const std::string PRECOMPOSED = "Caf\u00E9";
// The same visible word with other bytes: "e" plus a combining accent takes 6 bytes in UTF-8, the
// precomposed form 5.
const std::string DECOMPOSED = "Cafe\u0301";

TEST(TextCompareTest, CanonicallyEquivalentTextsAreEqualAndHashAlike) {
    EXPECT_NE(PRECOMPOSED, DECOMPOSED);
    EXPECT_TRUE(textEqual(PRECOMPOSED, DECOMPOSED));
    EXPECT_EQ(textCompare(PRECOMPOSED, DECOMPOSED), std::strong_ordering::equal);
    EXPECT_EQ(textHash(PRECOMPOSED), textHash(DECOMPOSED));
    EXPECT_EQ(composed(DECOMPOSED), PRECOMPOSED);
    EXPECT_FALSE(textEqual("Cafe", PRECOMPOSED));

    // Hangul jamo compose into one syllable.
    EXPECT_TRUE(textEqual("\u1100\u1161", "\uAC00"));

    std::unordered_set<std::string, TextHash, TextEqual> set{PRECOMPOSED};
    EXPECT_TRUE(set.contains(DECOMPOSED));
    // The insert is refused because hash and equality both match the stored key.
    EXPECT_FALSE(set.insert(DECOMPOSED).second);
}

TEST(TextCompareTest, OrdersByScalarValuesOfComposedForms) {
    // Decomposed, "e" + U+0301 would sort before "f"; composed it is U+00E9.
    EXPECT_TRUE(textLess("f", "e\u0301"));
    // Plain scalar order without case folding: U+005A comes before U+0061.
    EXPECT_TRUE(textLess("Z", "a"));

    // U+E000 and U+FFFF come before U+1F600 by scalar value, though a
    // UTF-16 comparison would put the surrogate pair first.
    std::vector<std::string> texts = {"\U0001F600", "\uFFFF", "b", "e\u0301", "a", "B", "\uE000", "z"};
    std::stable_sort(texts.begin(), texts.end(), TextLess{});
    const std::vector<std::string> expected = {"B", "a", "b", "z", "e\u0301", "\uE000", "\uFFFF", "\U0001F600"};
    EXPECT_EQ(texts, expected);

    EXPECT_EQ(textCompare("", "a"), std::strong_ordering::less);
    EXPECT_EQ(textCompare("ab", "a"), std::strong_ordering::greater);
}

TEST(TextCompareTest, IllFormedTextReadsAsReplacementCharacter) {
    EXPECT_TRUE(textEqual("a\xFF", "a\uFFFD"));
    EXPECT_EQ(textHash("a\xFF"), textHash("a\uFFFD"));
    // 0xCC is the first byte of a two-byte sequence cut short, so it becomes U+FFFD and does not
    // combine with the "e".
    EXPECT_EQ(composed("e\xCC"), "e\uFFFD");
    EXPECT_TRUE(textLess("a\xFF", "b"));
}

class LocalizedCompareTest : public ::testing::Test {
protected:
    void use(std::string locale) {
        // The lambda owns a copy of the name, since the provider outlives this call.
        setLocaleProvider([locale] { return locale; });
    }
    void TearDown() override { setLocaleProvider({}); }
};

TEST_F(LocalizedCompareTest, ProviderIsReplaceable) {
    use("cs_CZ");
    EXPECT_EQ(currentLocale(), "cs_CZ");
    const LocaleProvider previous = setLocaleProvider({});
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous(), "cs_CZ");
    EXPECT_FALSE(currentLocale().empty());
}

TEST_F(LocalizedCompareTest, OrdersAsTheLocaleCollatorDoes) {
    const std::vector<std::string> input = {"bob", "Bob", "alice"};
    // Sorts a fresh copy under whichever locale is set at the time of the call. "bob" precedes
    // "Bob" in the input, so a stable sort swaps them just when the collator ranks the capital
    // first.
    auto sorted = [&] {
        std::vector<std::string> out = input;
        std::stable_sort(out.begin(), out.end(), LocalizedLess{});
        return out;
    };

    use("en_US");
    EXPECT_EQ(sorted(), (std::vector<std::string>{"alice", "bob", "Bob"}));
    EXPECT_EQ(localizedCompare(PRECOMPOSED, DECOMPOSED), std::weak_ordering::equivalent);

    // Danish collation puts capitals first.
    use("da_DK");
    EXPECT_EQ(sorted(), (std::vector<std::string>{"alice", "Bob", "bob"}));

    // Czech sorts "ch" after "h".
    use("cs_CZ");
    EXPECT_TRUE(localizedLess("hrad", "chata"));
    use("en_US");
    EXPECT_TRUE(localizedLess("chata", "hrad"));

    EXPECT_NE(localizedCompare("a\xFF", "a"), std::weak_ordering::less);
}

}  // namespace
}  // namespace horavo::text
