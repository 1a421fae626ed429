/*
 * Pins down how amounts are rounded, formatted, labelled and parsed, and which currencies are
 * offered for choice. The fixture installs an en_US locale provider before each test and clears it
 * afterwards; tests that need another locale switch it through the same helper. Expected texts are
 * compared exactly, including no-break spaces and the symbol's position.
 */
#include "kit/model/Money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "platform/text/CurrentLocale.h"

namespace horavo {
namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Formatters are cached per code for the whole process, so each test that
// depends on the current locale uses codes no other test here formats.
class MoneyTest : public ::testing::Test {
protected:
    void SetUp() override { use("en_US"); }
    void TearDown() override { text::setLocaleProvider({}); }
    // The lambda keeps its own copy of the locale, because the provider is called long after the
    // argument is gone.
    static void use(std::string locale) {
        text::setLocaleProvider([locale] { return locale; });
    }
};

TEST_F(MoneyTest, Round2) {
    const struct {
        double x;
        double rounded;
    } cases[] = {
        {0.57, 0.57}, {1.005, 1.0}, {2.675, 2.68}, {1.234, 1.23}, {-2.675, -2.67}, {-0.005, 0.0}, {0, 0},
        {INF, INF}, {-INF, -INF},
    };
    for (const auto& c : cases) EXPECT_EQ(Money::round2(c.x), c.rounded) << c.x;
    // NaN is unequal even to itself, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(Money::round2(NaN)));
}

TEST_F(MoneyTest, PresetsAndOptions) {
    EXPECT_EQ(Money::defaultCurrency, "CZK");
    const auto& presets = Money::presets();
    ASSERT_EQ(presets.size(), 10u);
    const char* codes[] = {"CZK", "EUR", "USD", "GBP", "PLN", "CHF", "SEK", "NOK", "DKK", "HUF"};
    for (std::size_t i = 0; i < presets.size(); ++i) EXPECT_EQ(presets[i].code, codes[i]);
    EXPECT_EQ(presets[0].label, "CZK \u2014 Czech koruna");
    EXPECT_EQ(presets[4].label, "PLN \u2014 Polish z\u0142oty");
    EXPECT_EQ(presets[9].label, "HUF \u2014 Hungarian forint");
    EXPECT_EQ(Money::symbolOverrides().size(), 3u);
    EXPECT_EQ(Money::symbolOverrides().at("GBP"), "\u00A3");

    // An absent code, a blank one and one already among the presets add nothing. Trimming covers
    // Unicode spaces such as U+3000, and case is ignored.
    for (std::optional<std::string_view> same :
         {std::optional<std::string_view>{}, {"eur"}, {" \t\u00A0"}, {""}, {"\u3000czk "}}) {
        EXPECT_EQ(Money::options(same), presets) << same.value_or("(none)");
    }
    const auto withBtc = Money::options("  btc\t");
    ASSERT_EQ(withBtc.size(), 11u);
    EXPECT_EQ(withBtc.back(), (Money::CurrencyOption{"BTC", "BTC \u2014 other"}));
    EXPECT_EQ(std::hash<Money::CurrencyOption>{}(withBtc.back()),
              std::hash<Money::CurrencyOption>{}(Money::CurrencyOption{"BTC", "BTC \u2014 other"}));
    // Upper-casing can lengthen a code: the sharp s becomes SS, so six characters turn into seven.
    // Unlike format, options does not cut the code to three characters.
    EXPECT_EQ(Money::options("stra\u00DFe").back().code, "STRASSE");
}

TEST_F(MoneyTest, CzkTextIsTheSameWhateverTheCurrentLocale) {
    // Czech grouping and the symbol after a no-break space.
    const std::string expected = "1\u00A0234,50\u00A0K\u010D";
    use("en_US");
    EXPECT_EQ(Money::format(1234.5, "CZK"), expected);
    EXPECT_EQ(Money::format(1234.5, "czk"), expected);
    use("de_CH");
    EXPECT_EQ(Money::format(1234.5, "CZK"), expected);
    // Codes of two characters or fewer mean CZK.
    EXPECT_EQ(Money::format(1234.5, "US"), expected);
    EXPECT_EQ(Money::format(1234.5, ""), expected);
    EXPECT_EQ(Money::format(-0.5, "czk"), "-0,50\u00A0K\u010D");
}

TEST_F(MoneyTest, OtherCodesUseTheCurrentLocaleAndTheOverrides) {
    use("en_CA");
    // en_CA writes "US$" for the US dollar; the override makes it "$".
    EXPECT_EQ(Money::format(1234.5, "usd"), "$1,234.50");
    // Formatting directly with an en_CA formatter leaves the override out and shows the locale's
    // own symbol.
    EXPECT_EQ(Money::detail::formatWith(Money::detail::formatter("USD", "en_CA"), 1234.5), "US$1,234.50");
    // The new locale takes effect because GBP and NOK have no cached formatter yet; one that is
    // already cached would keep the locale it was built with.
    use("de_DE");
    EXPECT_EQ(Money::format(1234.5, "GBP"), "1.234,50\u00A0\u00A3");
    EXPECT_EQ(Money::format(1234.5, "NOK"), "1.234,50\u00A0NOK");
    // Only the first three characters count.
    EXPECT_EQ(Money::format(1, "nokia"), "1,00\u00A0NOK");
}

// The fallback is the amount with two decimals and a point, a space, and the code as given:
// neither upper-cased nor cut to three characters. Bytes that are not valid UTF-8 come out as
// U+FFFD.
TEST_F(MoneyTest, CodesThatAreNoCurrencyGetTheFallbackText) {
    EXPECT_EQ(Money::format(1234.5, "XY!"), "1234.50 XY!");
    EXPECT_EQ(Money::format(-2.005, "12345"), "-2.00 12345");
    EXPECT_EQ(Money::format(1, "\u00E9ur"), "1.00 \u00E9ur");
    EXPECT_EQ(Money::format(1, "ab\xFF"), "1.00 ab\uFFFD");
}

TEST_F(MoneyTest, NonFiniteAmountsNeverFail) {
    EXPECT_EQ(Money::format(NaN, "CZK"), "NaN\u00A0K\u010D");
    EXPECT_EQ(Money::format(INF, "CZK"), "\u221E\u00A0K\u010D");
    EXPECT_EQ(Money::format(-INF, "CZK"), "-\u221E\u00A0K\u010D");
    EXPECT_EQ(Money::format(INF, "XY!"), "inf XY!");
    // The exact digits of so large a number do not matter here, only that some text comes back.
    EXPECT_FALSE(Money::format(1e300, "CZK").empty());
}

// A code is normalised as in format, so "us" means CZK and "CZKx" is cut to CZK. The label is then
// an override, else the locale's symbol, else the code itself.
TEST_F(MoneyTest, UnitLabels) {
    const struct {
        std::string code;
        std::string label;
    } cases[] = {
        {"us", "K\u010D"}, {"", "K\u010D"}, {"czk", "K\u010D"}, {"CZKx", "K\u010D"},
        {"usd", "$"}, {"eur", "\u20AC"}, {"GBP", "\u00A3"},
        {"jpy", "\u00A5"},  // the en_US symbol of the formatter
        {"sek", "SEK"},     // no symbol of its own: the code
        {"XY!", "XY!"},
    };
    for (const auto& c : cases) EXPECT_EQ(Money::unitLabel(c.code), c.label) << c.code;
}

// A comma counts as the decimal point and plain spaces between digits are dropped, so "1 234,50"
// is 1234.5, but "1.234,50" would have two points and is refused. No-break spaces are accepted
// only at the ends, newlines nowhere. Hex and exponents are read; underflow gives 0, whereas
// overflow, "inf" and "nan" give no value. The explicit length 3 keeps the NUL byte in the text,
// which must be refused and not taken as its end.
TEST_F(MoneyTest, ParseAmount) {
    const struct {
        std::string text;
        std::optional<double> value;
    } cases[] = {
        {"12,5", 12.5}, {"1 234,50", 1234.5}, {"\u00A0 12.5\t", 12.5}, {"-3,25", -3.25}, {"+1", 1.0},
        {"0x10", 16.0}, {"1e3", 1000.0}, {"1e-400", 0.0},
        {"", std::nullopt}, {" \t ", std::nullopt}, {"1.234,50", std::nullopt}, {"abc", std::nullopt},
        {"1e999", std::nullopt}, {"-1e999", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
        {"12 Kč", std::nullopt}, {"12,5\n", std::nullopt}, {"\n12", std::nullopt},
        {std::string("12\0", 3), std::nullopt}, {"1\u00A0234", std::nullopt}, {"\xFF", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Money::parseAmount(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace horavo
