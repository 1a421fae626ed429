#pragma once
// Currencies: the preset list, currency text through shared ICU number
// formatters, the unit label, amount parsing that accepts a decimal comma,
// and the two-decimal rounding of every money total.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace horavo::Money {

struct CurrencyOption {
    std::string code;   // ISO 4217 code
    std::string label;  // "EUR — Euro"

    friend bool operator==(const CurrencyOption&, const CurrencyOption&) = default;
};

inline constexpr std::string_view defaultCurrency = "CZK";

// The ten preset currencies, CZK first.
const std::vector<CurrencyOption>& presets();
// Symbols written in place of the current locale's: EUR "€", USD "$", GBP "£".
const std::map<std::string, std::string, std::less<>>& symbolOverrides();

// floor(x * 100 + 0.5) / 100 in double arithmetic.
double round2(double x);

// The presets, followed by "<CODE> — other" when `including` (blank-trimmed,
// upper-cased) is a code that is neither empty nor a preset.
std::vector<CurrencyOption> options(std::optional<std::string_view> including);

// The amount as currency text: "cs_CZ" for CZK, the current locale for other
// codes (text::currentLocale() when the code's formatter is first made). A
// code of two characters or fewer means CZK. When no text can be made (a
// code that is not three letters), "<amount with 2 decimals> <code as given>".
std::string format(double amount, std::string_view code);

// "Kč" for CZK and short codes, the override symbol, else the formatter's
// symbol, else the code.
std::string unitLabel(std::string_view code);

// A number typed by the user: blank-trimmed, "," read as ".", spaces removed,
// then the whole rest read as the C locale reads a double. No value for
// empty, partly numeric, infinite or not-a-number text.
std::optional<double> parseAmount(std::string_view text);

// The shared formatter cache; exposed for the tests of its sharing.
class CurrencyFormatter;
namespace detail {
// The code of `format` and `unitLabel`: the first 3 characters upper-cased
// when there are more than 2, else the default currency.
std::string normalisedCode(std::string_view code);
// The formatter for a normalised code and an optional ICU locale, made once
// per key and kept, unchanged, until the process ends.
const CurrencyFormatter& formatter(std::string_view code,
                                   std::optional<std::string_view> locale = std::nullopt);
// Currency text, or none when this formatter cannot make any.
std::optional<std::string> formatWith(const CurrencyFormatter& formatter, double amount);
// The currency symbol the formatter writes ("" when it has none).
const std::string& symbolOf(const CurrencyFormatter& formatter);
}  // namespace detail

}  // namespace horavo::Money

template <>
struct std::hash<horavo::Money::CurrencyOption> {
    std::size_t operator()(const horavo::Money::CurrencyOption& option) const noexcept {
        const std::size_t code = std::hash<std::string>{}(option.code);
        return code ^ (std::hash<std::string>{}(option.label) + 0x9e3779b97f4a7c15ULL + (code << 6) + (code >> 2));
    }
};
