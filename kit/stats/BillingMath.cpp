/*
 * Computes billing minutes and money from time entries and from session rows, and groups those
 * rows into sections. Entries are cut to whole minutes one by one before anything is summed or
 * priced. Rows arrive with minutes and earnings already set, so the section and selection figures
 * only add them up. Money from rows is kept apart per currency, and minute sums saturate rather
 * than wrap.
 */
#include "kit/stats/BillingMath.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "kit/model/Money.h"
#include "kit/model/Saturating.h"
#include "platform/text/TextCompare.h"

namespace horavo::BillingMath {
namespace {

// An entry that ends before it starts gives 0, and a started minute is dropped: 119999 ms gives 1.
int64_t wholeMinutes(int64_t fromMs, int64_t toMs) {
    return std::max<int64_t>(saturatingSub(toMs, fromMs), 0) / MINUTE_MS;
}

// Sums the earnings of the rows that pass `keep` per currency, then rounds each sum.
template <class Keep>
CurrencyAmounts earningsByCurrency(const std::vector<BillingSessionRow>& rows, Keep keep) {
    // The ordered map makes the currencies come out in `TextLess` order, whatever the order of the
    // rows. A currency appears only if at least one of its rows passes `keep`.
    std::map<std::string, double, text::TextLess> sums;
    for (const BillingSessionRow& row : rows)
        if (keep(row)) sums[row.currency] += row.earnings;
    CurrencyAmounts out;
    out.reserve(sums.size());
    for (const auto& [code, sum] : sums) out.emplace_back(code, Money::round2(sum));
    return out;
}

int64_t minutesOf(const std::vector<BillingSessionRow>& rows) {
    int64_t total = 0;
    for (const BillingSessionRow& row : rows) total = saturatingAdd(total, row.durationMinutes);
    return total;
}

// Returns a reference into the row, not a copy; `sections` relies on this when it stores views of
// the keys.
const std::string& keyOf(const BillingSessionRow& row, GroupBy by) {
    switch (by) {
        case GroupBy::day: return row.groupDay;
        case GroupBy::week: return row.groupWeek;
        case GroupBy::month: return row.groupMonth;
    }
    return row.groupDay;
}

}  // namespace

std::string_view label(Period period) {
    switch (period) {
        case Period::thisWeek: return "This week";
        case Period::thisMonth: return "This month";
        case Period::lastMonth: return "Last month";
        case Period::allTime: return "All time";
        case Period::custom: return "Custom\u2026";
    }
    return {};
}

std::string_view label(GroupBy by) {
    switch (by) {
        case GroupBy::day: return "Day";
        case GroupBy::week: return "Week";
        case GroupBy::month: return "Month";
    }
    return {};
}

int64_t Section::totalMinutes() const { return minutesOf(rows); }

// A currency whose rows are all paid is absent from the result rather than listed with zero.
CurrencyAmounts Section::unpaidByCurrency() const {
    return earningsByCurrency(rows, [](const BillingSessionRow& row) { return !row.isPaid; });
}

int64_t durationMinutes(Date from, Date to) { return wholeMinutes(from.ms(), to.ms()); }

// 50 minutes at a rate of 90 give 75.
double earnings(int64_t minutes, double rate) {
    return Money::round2(static_cast<double>(minutes) / 60.0 * rate);
}

int64_t trackedMinutes(const std::vector<TimeEvent>& events) {
    int64_t total = 0;
    // Seconds are lost per entry: two entries of 90 seconds count 2 minutes, not 3.
    for (const TimeEvent& event : events) total = saturatingAdd(total, wholeMinutes(event.fromMs(), event.toMs()));
    return total;
}

double estimate(const std::vector<TimeEvent>& events, double rate) {
    double sum = 0;
    for (const TimeEvent& event : events) {
        // A recorded payment counts at the amount actually paid.
        const double amount = event.paymentRecordId && event.paidAmount
                                  ? *event.paidAmount
                                  : static_cast<double>(wholeMinutes(event.fromMs(), event.toMs())) / 60.0 * rate;
        // Each amount is rounded before it is added, so the result can differ from pricing the
        // summed minutes once.
        sum += Money::round2(amount);
    }
    return Money::round2(sum);
}

Bounds bounds(Period period, std::optional<Date> customFrom, std::optional<Date> customTo, Date now,
              const DayCalc& calc) {
    switch (period) {
        case Period::thisWeek: return {calc.startOfWeek(now), calc.endOfWeek(now)};
        case Period::thisMonth: return {calc.startOfMonth(now), calc.endOfMonth(now)};
        case Period::lastMonth: {
            // For a `now` of March 15 this gives February 1, and the end is then taken from that
            // date, not from `now`.
            const Date from = calc.startOfMonth(calc.addMonths(now, -1));
            return {from, calc.endOfMonth(from)};
        }
        case Period::allTime: return {};
        case Period::custom:
            // With only a start given, the range is that single day; with neither date, it is
            // today. A start later than the end is not swapped.
            return {calc.startOfDay(customFrom.value_or(now)), calc.endOfDay(customTo.value_or(customFrom.value_or(now)))};
    }
    return {};
}

std::vector<Section> sections(const std::vector<BillingSessionRow>& rows, GroupBy by) {
    std::vector<Section> out;
    // Keys are the server's texts, compared as texts.
    std::unordered_map<std::string_view, std::size_t, text::TextHash, text::TextEqual> index;
    for (const BillingSessionRow& row : rows) {
        const std::string& key = keyOf(row, by);
        // `out.size()` is the position the new section is about to take; for a known key the
        // stored position stays. Keys A, B, A thus give section A with rows one and three, then B.
        // The views point into `rows`, since views of the keys in `out` could dangle when that
        // vector grows.
        auto [found, added] = index.try_emplace(key, out.size());
        if (added) out.push_back(Section{key, {}});
        out[found->second].rows.push_back(row);
    }
    return out;
}

// Counts paid and unpaid rows alike, unlike `Section::unpaidByCurrency`.
SelectionSummary summary(const std::vector<BillingSessionRow>& rows) {
    return SelectionSummary{static_cast<int64_t>(rows.size()), minutesOf(rows),
                            earningsByCurrency(rows, [](const BillingSessionRow&) { return true; })};
}

std::string sessionRange(Date from, Date to, const DayCalc& calc) {
    // On a single day the date is written once, followed by both times; otherwise each end carries
    // its own date.
    if (calc.isSameDay(from, to))
        return calc.format(from, "MMM d, yyyy") + " \u00b7 " + calc.format(from, "HH:mm") + "\u2013" +
               calc.format(to, "HH:mm");
    return calc.format(from, "MMM d, yyyy HH:mm") + " \u2192 " + calc.format(to, "MMM d, yyyy HH:mm");
}

}  // namespace horavo::BillingMath
