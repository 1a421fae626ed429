// The text helpers on user text and raw numbers: names and initials, colour
// hashes and hex colours, amounts and currency texts, the e-mail normal
// form, tab titles, day keys, zone names, and every duration text on any
// integer or double. Properties: each answers UTF-8 text (for any input
// bytes where the helper repairs, for UTF-8 input everywhere), colours are
// always valid, the e-mail normal form and day keys (from the year 0000 on) are stable
// when applied again, and parsed amounts are finite.

#include <cmath>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "kit/model/Accent.h"
#include "kit/model/Conversation.h"
#include "kit/model/DayCalc.h"
#include "kit/model/Fmt.h"
#include "kit/model/Money.h"
#include "kit/model/PersonName.h"
#include "kit/sync/APIClient.h"
#include "platform/calendar/TimeZone.h"
#include "platform/text/Unicode.h"

using namespace horavo;

namespace {

void utf8(const std::string& text) { HORAVO_FUZZ_CHECK(text::isValidUtf8(text)); }

void durations(int64_t ms, int64_t other, double real) {
    utf8(Fmt::duration(ms));
    utf8(Fmt::hoursMinutes(ms));
    utf8(Fmt::playClock(ms));
    utf8(Fmt::durationWords(ms, false));
    utf8(Fmt::durationWords(ms, true));
    utf8(Fmt::raceDuration(ms));
    utf8(Fmt::agoLabel(ms, other));
    utf8(Fmt::chatDuration(ms));
    utf8(Fmt::fmtMs(ms));
    utf8(Fmt::durationMinutes(real));
    utf8(Fmt::heatMinutes(real));
    utf8(Fmt::trimNumber(real));
    (void)Fmt::jsRound(real);
    (void)Money::round2(real);
}

void userText(std::string_view text, std::string_view other, double amount) {
    const bool valid = text::isValidUtf8(text) && text::isValidUtf8(other);
    const auto checked = [&](const std::string& out) {
        if (valid) utf8(out);
    };

    checked(PersonName::name(text, other));
    checked(PersonName::name(std::nullopt, other));
    checked(PersonName::fromEmail(text));
    const std::string initials = Accent::initials(text);
    HORAVO_FUZZ_CHECK(!initials.empty());
    checked(initials);

    (void)Accent::hashGroupId(text);
    (void)Accent::raceHash(text);
    HORAVO_FUZZ_CHECK(Accent::isValidHex(Accent::groupAccentHex(text)));
    HORAVO_FUZZ_CHECK(Accent::isValidHex(Accent::taskAccentHex(text)));
    HORAVO_FUZZ_CHECK(Accent::isValidHex(Accent::colorForId(text)));
    const std::string accent = Accent::resolveGroupAccent(other, text);
    HORAVO_FUZZ_CHECK(Accent::isValidHex(accent));
    const Accent::RGB rgb = Accent::rgb(text);
    for (double c : {rgb.r, rgb.g, rgb.b}) HORAVO_FUZZ_CHECK(c >= 0 && c <= 1);

    if (const auto parsed = Money::parseAmount(text)) HORAVO_FUZZ_CHECK(std::isfinite(*parsed));
    utf8(Money::format(amount, text));
    utf8(Money::unitLabel(text));

    const std::string email = APIClient::normalizedEmail(text);
    if (valid) HORAVO_FUZZ_CHECK(APIClient::normalizedEmail(email) == email);

    Conversation conversation;
    conversation.title = std::string(text);
    checked(conversation.tabTitle());

    static const DayCalc calc(TimeZone::utc());
    // A key is three numbers between "-": a year before 0000 reads back as
    // its magnitude, so only keys of later years come back as they went.
    if (const auto day = calc.dateFromKey(text); day && calc.dayKey(*day).front() != '-') {
        const std::string key = calc.dayKey(*day);
        const auto again = calc.dateFromKey(key);
        HORAVO_FUZZ_CHECK(again.has_value());
        HORAVO_FUZZ_CHECK(calc.dayKey(*again) == key);
    }
    if (const auto zone = TimeZone::named(text)) {
        const DayCalc zoned(*zone);
        utf8(zoned.dayKey(Date{amount}));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const auto ms = input.integer<int64_t>();
    const auto other = input.integer<int64_t>();
    const double real = input.real();
    durations(ms, other, real);
    durations(other, ms, static_cast<double>(ms));
    const std::string second = input.text(32);
    userText(input.rest(), second, real);
    return 0;
}
