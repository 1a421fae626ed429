#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text/CurrentLocale.h"
#include "platform/text/TextCompare.h"

namespace horavo::text {
namespace {

class CaseInsensitiveCompareTest : public ::testing::Test {
protected:
    void use(std::string locale) {
        setLocaleProvider([locale] { return locale; });
    }
    void TearDown() override { setLocaleProvider({}); }
};

TEST_F(CaseInsensitiveCompareTest, IgnoresCaseButKeepsAccents) {
    use("en_US");
    EXPECT_EQ(localizedCaseInsensitiveCompare("alice", "ALICE"), std::weak_ordering::equivalent);
    EXPECT_EQ(localizedCaseInsensitiveCompare("alice", "Bob"), std::weak_ordering::less);
    EXPECT_EQ(localizedCaseInsensitiveCompare("Bob", "alice"), std::weak_ordering::greater);
    // The full comparison still tells case apart; this one must not.
    EXPECT_NE(localizedCompare("bob", "Bob"), std::weak_ordering::equivalent);
    EXPECT_EQ(localizedCaseInsensitiveCompare("bob", "Bob"), std::weak_ordering::equivalent);
    // Accents count at secondary strength, in either case.
    EXPECT_EQ(localizedCaseInsensitiveCompare("resume", "r\u00E9sum\u00E9"), std::weak_ordering::less);
    EXPECT_EQ(localizedCaseInsensitiveCompare("RESUME", "r\u00E9sum\u00E9"), std::weak_ordering::less);
    // Canonically equivalent forms are equivalent.
    EXPECT_EQ(localizedCaseInsensitiveCompare("Caf\u00E9", "cafe\u0301"), std::weak_ordering::equivalent);
}

TEST_F(CaseInsensitiveCompareTest, StableSortKeepsCaseVariantsInInputOrder) {
    use("da_DK");  // capitals first at full strength; ignored here
    std::vector<std::string> names = {"bob", "Alice", "Bob", "alice", "BOB"};
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return localizedCaseInsensitiveCompare(a, b) < 0;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"Alice", "alice", "bob", "Bob", "BOB"}));
}

TEST_F(CaseInsensitiveCompareTest, FollowsTheLocaleAndItsFallback) {
    // Czech sorts "ch" after "h", case ignored.
    use("cs_CZ");
    EXPECT_EQ(localizedCaseInsensitiveCompare("Hrad", "chata"), std::weak_ordering::less);
    use("en_US");
    EXPECT_EQ(localizedCaseInsensitiveCompare("Hrad", "chata"), std::weak_ordering::greater);
    // Switching back and forth keeps the two strengths apart.
    EXPECT_NE(localizedCompare("a", "A"), std::weak_ordering::equivalent);
    EXPECT_EQ(localizedCaseInsensitiveCompare("a", "A"), std::weak_ordering::equivalent);
    // Ill-formed UTF-8 reads as U+FFFD, never crashes.
    EXPECT_EQ(localizedCaseInsensitiveCompare("a\xFF", "A\uFFFD"), std::weak_ordering::equivalent);
}

}  // namespace
}  // namespace horavo::text
