#include "platform/calendar/DateFormatter.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace horavo {
namespace {
// Longer patterns and texts are refused rather than handed to ICU.
constexpr size_t kMaxText = 4096;
}  // namespace

// ICU formatters mutate their calendar while formatting, so one instance
// must not serve two threads at once. Each call leases a clone from a
// small pool: the lock is held only to pop and push, formatting runs in
// parallel, and the pool never grows beyond the peak number of callers.
struct DateFormatter::Impl {
    std::unique_ptr<icu::SimpleDateFormat> prototype;  // never used directly after set-up
    std::mutex lock;
    std::vector<std::unique_ptr<icu::SimpleDateFormat>> idle;

    std::unique_ptr<icu::SimpleDateFormat> lease() {
        std::lock_guard guard(lock);
        if (idle.empty()) return std::unique_ptr<icu::SimpleDateFormat>(prototype->clone());
        auto out = std::move(idle.back());
        idle.pop_back();
        return out;
    }
    void giveBack(std::unique_ptr<icu::SimpleDateFormat> formatter) {
        if (!formatter) return;
        std::lock_guard guard(lock);
        idle.push_back(std::move(formatter));
    }
};

DateFormatter::DateFormatter(std::string_view pattern, Calendar calendar, std::string_view locale)
    : pattern_(pattern), calendar_(std::move(calendar)), locale_(locale), impl_(std::make_unique<Impl>()) {
    if (pattern_.size() > kMaxText) return;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale_.c_str());
    auto formatter = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern_.data(), static_cast<int32_t>(pattern_.size()))),
        icuLocale, status);
    if (U_FAILURE(status)) return;

    // A proleptic Gregorian calendar in GMT with our week rules.
    auto gregorian = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), icuLocale, status);
    if (U_FAILURE(status)) return;
    gregorian->setGregorianChange(-INFINITY, status);
    gregorian->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(calendar_.firstWeekday()));
    gregorian->setMinimalDaysInFirstWeek(static_cast<uint8_t>(calendar_.minimumDaysInFirstWeek()));
    if (U_FAILURE(status)) return;
    formatter->adoptCalendar(gregorian.release());
    formatter->setLenient(false);
    impl_->prototype = std::move(formatter);
}

DateFormatter::~DateFormatter() = default;

namespace {

// Gives the formatter's calendar a fixed zone of the offset, unless it has
// that one already (leased formatters keep their last zone).
void useOffset(icu::SimpleDateFormat& formatter, int64_t offsetMs) {
    const icu::TimeZone& current = formatter.getCalendar()->getTimeZone();
    if (current.getRawOffset() == offsetMs && !current.useDaylightTime()) return;
    // An ID no zone has, so that ICU names the zone by its offset only.
    formatter.adoptTimeZone(new icu::SimpleTimeZone(static_cast<int32_t>(offsetMs), icu::UnicodeString("Etc/Unknown")));
}

}  // namespace

std::string DateFormatter::format(Date d) const {
    if (!impl_->prototype) return {};
    const int64_t ms = d.ms();
    // Outside the calendar's range the instant is shown as UTC.
    const auto local = calendar_.localMs(d);
    const int64_t offsetMs = local ? *local - ms : 0;

    auto formatter = impl_->lease();
    useOffset(*formatter, offsetMs);
    icu::UnicodeString text;
    formatter->format(static_cast<double>(ms), text);
    impl_->giveBack(std::move(formatter));

    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<Date> DateFormatter::parse(std::string_view input) const {
    if (!impl_->prototype || input.size() > kMaxText) return std::nullopt;
    const auto text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(input.data(), static_cast<int32_t>(input.size())));
    icu::ParsePosition position(0);

    auto formatter = impl_->lease();
    useOffset(*formatter, 0);  // the wall time in GMT, resolved below
    const UDate wall = formatter->parse(text, position);
    impl_->giveBack(std::move(formatter));

    if (position.getErrorIndex() >= 0 || position.getIndex() != text.length() || !std::isfinite(wall)) {
        return std::nullopt;
    }
    if (std::fabs(wall) >= 9.0e18) return std::nullopt;
    // The parsed GMT wall time, resolved in our zone.
    DateComponents wallTime;
    wallTime.year = 1970;
    wallTime.millisecond = static_cast<int64_t>(wall);
    return calendar_.date(wallTime);
}

}  // namespace horavo
