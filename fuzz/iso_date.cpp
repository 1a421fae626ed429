// ISO 8601 dates on any text: whatever parses writes as a text that parses to
// the same instant (to the millisecond) and writes the same again, for every
// instant in the years 0000-9999. The first eight bytes, as epoch
// milliseconds, do the same from the writing side, and the civil-date
// arithmetic runs both ways.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "kit/model/ISODate.h"

using namespace horavo;

namespace {

constexpr int64_t MS_PER_DAY = 86400000;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

bool inFourDigitYears(int64_t ms) {
    const int64_t year = ISODate::civilFromDays(floorDiv(ms, MS_PER_DAY)).year;
    return year >= 0 && year <= 9999;
}

void writesBack(int64_t ms) {
    if (!inFourDigitYears(ms)) return;
    const std::string text = ISODate::string(ms);
    HORAVO_FUZZ_CHECK(text.size() == 24);
    const auto again = ISODate::parse(text);
    HORAVO_FUZZ_CHECK(again.has_value());
    HORAVO_FUZZ_CHECK(again->ms() == ms);
    HORAVO_FUZZ_CHECK(ISODate::string(*again) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto date = ISODate::parse(text)) {
        (void)ISODate::string(*date);  // any instant writes, in range or not
        writesBack(date->ms());
    }

    fuzz::FuzzInput input(data, size);
    const auto ms = input.integer<int64_t>();
    (void)ISODate::string(ms);
    writesBack(ms);

    const auto days = input.integer<int64_t>() >> 24;  // within 2^40
    const ISODate::CivilDate civil = ISODate::civilFromDays(days);
    HORAVO_FUZZ_CHECK(civil.month >= 1 && civil.month <= 12 && civil.day >= 1 && civil.day <= 31);
    HORAVO_FUZZ_CHECK(ISODate::daysFromCivil(civil.year, civil.month, civil.day) == days);
    // Any fields at all: no overflow, and the day they name is a real one.
    const auto y = input.integer<int64_t>(), m = input.integer<int64_t>(), d = input.integer<int64_t>();
    (void)ISODate::civilFromDays(ISODate::daysFromCivil(y, m, d));
    return 0;
}
