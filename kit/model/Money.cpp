/*
 * Turns amounts into currency text and typed text into amounts. Where format and unitLabel need a
 * formatter, they normalise the code and ask one process-wide cache, which makeFormatter fills on
 * a miss and formatWith or symbolOf reads. An entry without a number marks a failure and is cached
 * too; format then falls back to plain two-decimal text. The cache's mutex covers lookup and
 * making, not the formatting itself.
 */
#include "kit/model/Money.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include <unicode/currunit.h>
#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/ucurr.h>
#include <unicode/unistr.h>

#include "platform/text/CurrentLocale.h"
#include "platform/text/Unicode.h"

namespace horavo::Money {

class CurrencyFormatter {
public:
    // None when no currency text can be made for the code and locale.
    std::optional<icu::number::LocalizedNumberFormatter> number;
    // May be set while number is empty, because makeFormatter fills it before the trial format.
    std::string symbol;
};

namespace {

// ICU currency units need three letters; anything else gets no formatter.
bool isCurrencyCode(std::string_view code) {
    // Counts bytes, while normalisedCode cuts by characters: "KČS" has three characters but four
    // bytes and is refused here.
    if (code.size() != 3) return false;
    for (char c : code) {
        if (c < 'A' || c > 'Z') return false;
    }
    return true;
}

std::string localeSymbol(std::string_view code, const char* locale) {
    const std::u16string code16 = text::toUtf16(code);
    UErrorCode status = U_ZERO_ERROR;
    UBool isChoiceFormat = false;
    int32_t length = 0;
    // For a currency it does not know, ICU hands back the code passed in, so code16 must outlive
    // the conversion below.
    const UChar* name = ucurr_getName(code16.c_str(), locale, UCURR_SYMBOL_NAME, &isChoiceFormat, &length, &status);
    if (U_FAILURE(status) || name == nullptr || length <= 0) return {};
    return text::fromUtf16(std::u16string_view(name, static_cast<std::size_t>(length)));
}

std::unique_ptr<CurrencyFormatter> makeFormatter(const std::string& code, std::optional<std::string_view> locale) {
    auto made = std::make_unique<CurrencyFormatter>();
    // Failures return an empty formatter, not null, so the cache can keep it and callers can
    // dereference it.
    if (!isCurrencyCode(code)) return made;

    const std::string localeId = locale ? std::string(*locale) : code == "CZK" ? "cs_CZ" : text::currentLocale();
    const icu::Locale icuLocale(localeId.c_str());
    if (icuLocale.isBogus()) return made;

    UErrorCode status = U_ZERO_ERROR;
    const icu::CurrencyUnit unit(icu::StringPiece(code.data(), static_cast<int32_t>(code.size())), status);
    if (U_FAILURE(status)) return made;
    icu::number::LocalizedNumberFormatter number = icu::number::NumberFormatter::withLocale(icuLocale).unit(unit);

    const auto& overrides = symbolOverrides();
    const auto override = overrides.find(code);
    // An explicit locale keeps its own symbol; overrides apply only when the current locale is
    // used.
    if (!locale && code != "CZK" && override != overrides.end()) {
        icu::DecimalFormatSymbols symbols(icuLocale, status);
        if (U_FAILURE(status)) return made;
        symbols.setSymbol(icu::DecimalFormatSymbols::kCurrencySymbol,
                          icu::UnicodeString::fromUTF8(override->second));
        number = number.symbols(symbols);
        made->symbol = override->second;
    } else {
        made->symbol = localeSymbol(code, icuLocale.getName());
    }

    // A formatter that cannot format is no formatter.
    number.formatDouble(0, status);
    if (U_FAILURE(status)) return made;
    // Moved before the warm-up, so that the object warmed is the one the cache keeps.
    made->number = std::move(number);
    // ICU compiles a formatter lazily on its third use. Do that here, under the
    // cache's lock, so threads sharing it afterwards only ever read it.
    for (int use = 0; use < 3; ++use) {
        UErrorCode warm = U_ZERO_ERROR;
        made->number->formatDouble(0, warm);
    }
    return made;
}

// Writes a decimal point whatever the locale: 1234.5 gives "1234.50". The largest double has 309
// digits before the point, so sign, point and decimals make at most 313 characters.
std::string fixed2(double amount) {
    char buffer[400];  // any double in fixed notation with two decimals
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, amount, std::chars_format::fixed, 2);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0.00");
}

// The C locale, for reading numbers the same way whatever the process locale.
locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

const std::vector<CurrencyOption>& presets() {
    static const std::vector<CurrencyOption> list = {
        {"CZK", "CZK — Czech koruna"},    {"EUR", "EUR — Euro"},
        {"USD", "USD — US dollar"},        {"GBP", "GBP — British pound"},
        {"PLN", "PLN — Polish złoty"},     {"CHF", "CHF — Swiss franc"},
        {"SEK", "SEK — Swedish krona"},    {"NOK", "NOK — Norwegian krone"},
        {"DKK", "DKK — Danish krone"},     {"HUF", "HUF — Hungarian forint"},
    };
    return list;
}

const std::map<std::string, std::string, std::less<>>& symbolOverrides() {
    static const std::map<std::string, std::string, std::less<>> map = {
        {"EUR", "€"}, {"USD", "$"}, {"GBP", "£"}};
    return map;
}

// Halves go up, not away from zero: 0.125 gives 0.13 but -0.125 gives -0.12. The product is itself
// a rounded double, so 1.005 becomes 100.49999999999999 and ends as 1.
double round2(double x) { return std::floor(x * 100 + 0.5) / 100; }

std::vector<CurrencyOption> options(std::optional<std::string_view> including) {
    if (!including) return presets();
    // Unlike normalisedCode this keeps the full length: " eur " matches the EUR preset, while
    // "euros" adds "EUROS — other".
    const std::string code = text::uppercased(text::trimBlanks(*including));
    if (code.empty()) return presets();
    for (const auto& preset : presets()) {
        if (preset.code == code) return presets();
    }
    std::vector<CurrencyOption> out = presets();
    out.push_back({code, code + " — other"});
    return out;
}

std::string format(double amount, std::string_view code) {
    if (auto text = detail::formatWith(detail::formatter(detail::normalisedCode(code)), amount)) return *text;
    // The code is written as given, not normalised: 12.5 with "k1x" gives "12.50 k1x".
    return fixed2(amount) + " " + text::repairedUtf8(code);
}

std::string unitLabel(std::string_view code) {
    if (text::graphemeCount(code) <= 2) return "Kč";
    const std::string normalised = detail::normalisedCode(code);
    if (normalised == "CZK") return "Kč";
    // Looked up before the formatter, so these codes take no lock and build nothing.
    const auto& overrides = symbolOverrides();
    if (const auto found = overrides.find(normalised); found != overrides.end()) return found->second;
    const std::string& symbol = detail::symbolOf(detail::formatter(normalised));
    return symbol.empty() ? normalised : symbol;
}

std::optional<double> parseAmount(std::string_view text) {
    // "1 234,50" becomes "1234.50" and reads as 1234.5. "1,234.50" becomes "1.234.50", where
    // strtod stops at the second point, so there is no value.
    std::string number = text::trimBlanks(text);
    std::string cleaned;
    cleaned.reserve(number.size());
    for (char c : number) {
        if (c == ' ') continue;
        cleaned.push_back(c == ',' ? '.' : c);
    }
    // strtod would skip leading white space and accept the rest; trailing white space fails the
    // end test below.
    if (cleaned.empty() || isCSpace(cleaned.front())) return std::nullopt;
    const locale_t c = cLocale();
    if (c == static_cast<locale_t>(nullptr)) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(cleaned.c_str(), &end, c);
    // The whole text must be the number (an embedded NUL stops strtod early).
    if (end != cleaned.c_str() + cleaned.size()) return std::nullopt;
    // strtod also accepts "inf" and "nan", and turns "1e999" into infinity.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

namespace detail {

std::string normalisedCode(std::string_view code) {
    if (text::graphemeCount(code) <= 2) return std::string(defaultCurrency);
    return text::uppercased(text::graphemePrefix(code, 3));
}

const CurrencyFormatter& formatter(std::string_view code, std::optional<std::string_view> locale) {
    // Made on first use and never freed: formatters handed out stay valid
    // for the whole process.
    static std::mutex* const lock = new std::mutex;
    static auto* const cache = new std::map<std::string, std::unique_ptr<CurrencyFormatter>, std::less<>>;

    std::string key(code);
    // Without a locale the key is the code alone, so a later change of the current locale does not
    // replace the entry.
    if (locale) key.append(*locale);
    // Held while the formatter is made, so a second thread asking for the same key waits and then
    // finds it, already warmed up.
    std::lock_guard guard(*lock);
    if (const auto found = cache->find(key); found != cache->end()) return *found->second;
    auto made = makeFormatter(std::string(code), locale);
    const CurrencyFormatter& result = *made;
    cache->emplace(std::move(key), std::move(made));
    return result;
}

std::optional<std::string> formatWith(const CurrencyFormatter& formatter, double amount) {
    if (!formatter.number) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // LocalizedNumberFormatter is safe to use from several threads at once.
    const icu::UnicodeString text = formatter.number->formatDouble(amount, status).toString(status);
    if (U_FAILURE(status) || text.isEmpty()) return std::nullopt;
    std::string out;
    text.toUTF8String(out);
    return out;
}

const std::string& symbolOf(const CurrencyFormatter& formatter) { return formatter.symbol; }

}  // namespace detail

}  // namespace horavo::Money
