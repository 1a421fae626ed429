#include "platform/text/TextSearch.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/CurrentLocale.h"
#include "platform/text/Unicode.h"

namespace horavo::text {
namespace {

class TextSearchTest : public ::testing::Test {
protected:
    void use(std::string locale) {
        setLocaleProvider([locale] { return locale; });
    }
    void TearDown() override { setLocaleProvider({}); }
};

TEST_F(TextSearchTest, FoldsCaseFullyOnComposedForms) {
    use("en_US");
    struct Case {
        const char* text;
        const char* search;
        bool found;
    };
    const Case cases[] = {
        {"Code review", "REV", true},
        {"Code review", "rev", true},
        {"Code review", "review code", false},
        {"Stra\u00DFe", "STRASSE", true},          // full folding: sharp s is "ss"
        {"STRASSE", "stra\u00DF", true},
        {"Caf\u00E9 run", "CAFE\u0301", true},     // a decomposed search finds the composed text
        {"cafe\u0301", "\u00C9", true},
        {"Caf\u00E9", "cafe", false},              // accents still count
        {"\u03A3\u039F\u03A6\u0399\u0391", "\u03C3\u03BF\u03C6", true},  // Greek capital and small sigma
        {"anything", "", true},
        {"", "a", false},
        {"a\xFF", "A\uFFFD", true},                // ill-formed UTF-8 reads as U+FFFD
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.search);
        EXPECT_EQ(localizedCaseInsensitiveContains(c.text, c.search), c.found);
    }
}

TEST_F(TextSearchTest, TurkishAndAzerbaijaniFoldTheDottedAndDotlessI) {
    for (const char* locale : {"tr_TR", "az_AZ", "tr-TR", "tr"}) {
        SCOPED_TRACE(locale);
        use(locale);
        EXPECT_TRUE(localizedCaseInsensitiveContains("ISPARTA", "\u0131sp"));  // I is the capital of dotless i
        EXPECT_FALSE(localizedCaseInsensitiveContains("ISPARTA", "isp"));
        EXPECT_TRUE(localizedCaseInsensitiveContains("\u0130stanbul", "ist"));  // dotted capital I is i
        EXPECT_TRUE(localizedCaseInsensitiveContains("istanbul", "\u0130ST"));
    }
    for (const char* locale : {"en_US", "de_DE", "trk"}) {
        SCOPED_TRACE(locale);
        use(locale);
        EXPECT_TRUE(localizedCaseInsensitiveContains("ISPARTA", "isp"));
        EXPECT_FALSE(localizedCaseInsensitiveContains("ISPARTA", "\u0131sp"));
        // Elsewhere the dotted capital keeps its dot as a combining mark.
        EXPECT_FALSE(localizedCaseInsensitiveContains("\u0130stanbul", "ist"));
        EXPECT_TRUE(localizedCaseInsensitiveContains("\u0130stanbul", "i\u0307st"));
    }
    EXPECT_EQ(caseFolded("I\u0130", true), "\u0131i");
    EXPECT_EQ(caseFolded("I\u0130", false), "ii\u0307");
}

}  // namespace
}  // namespace horavo::text
