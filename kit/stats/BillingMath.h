#pragma once
// The rules of the billing screens: the billing-period presets and their
// bounds, grouping choices, whole-minute durations, earnings at an hourly
// rate, estimates over time entries, sections of billed sessions by the
// server's group keys, the totals of a selection and the text of a session's
// time range. Every money total is rounded to two decimals where it is made.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/model/Billing.h"
#include "kit/model/Codec.h"
#include "kit/model/DayCalc.h"
#include "kit/model/TimeEvent.h"
#include "kit/stats/BillingStatus.h"

namespace horavo::BillingMath {

enum class Period { thisWeek, thisMonth, lastMonth, allTime, custom };

constexpr auto rawValues(Period) {
    using enum Period;
    return std::array{RawValue{thisWeek, "thisWeek"}, RawValue{thisMonth, "thisMonth"},
                      RawValue{lastMonth, "lastMonth"}, RawValue{allTime, "allTime"}, RawValue{custom, "custom"}};
}

// "This week", "This month", "Last month", "All time", "Custom…".
std::string_view label(Period period);

enum class GroupBy { day, week, month };

constexpr auto rawValues(GroupBy) {
    using enum GroupBy;
    return std::array{RawValue{day, "day"}, RawValue{week, "week"}, RawValue{month, "month"}};
}

// "Day", "Week", "Month".
std::string_view label(GroupBy by);

// An amount per currency code, ascending by code.
using CurrencyAmounts = std::vector<std::pair<std::string, double>>;

// The billed sessions that share a group key, in input order.
struct Section {
    std::string key;
    std::vector<BillingSessionRow> rows;

    const std::string& id() const { return key; }
    int64_t totalMinutes() const;
    // Earnings of the unpaid rows per currency, each sum rounded once.
    CurrencyAmounts unpaidByCurrency() const;

    friend bool operator==(const Section&, const Section&) = default;
};

struct SelectionSummary {
    int64_t count = 0;
    int64_t minutes = 0;
    CurrencyAmounts byCurrency;  // paid or not, each sum rounded once

    bool multipleCurrencies() const { return byCurrency.size() > 1; }

    friend bool operator==(const SelectionSummary&, const SelectionSummary&) = default;
};

// A billing period: first instant and last millisecond; none for either means unbounded.
struct Bounds {
    std::optional<Date> from;
    std::optional<Date> to;

    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Whole minutes from `from` to `to`, the rest dropped; 0 when reversed.
int64_t durationMinutes(Date from, Date to);
// (minutes / 60) * rate, rounded to two decimals.
double earnings(int64_t minutes, double rate);
// The sum of each entry's whole minutes (cut per entry).
int64_t trackedMinutes(const std::vector<TimeEvent>& events);
// Each entry at its recorded payment, else at the rate for its whole minutes,
// rounded per entry and again on the sum.
double estimate(const std::vector<TimeEvent>& events, double rate);

Bounds bounds(Period period, std::optional<Date> customFrom, std::optional<Date> customTo, Date now,
              const DayCalc& calc);

// One section per group key, in order of the key's first row.
std::vector<Section> sections(const std::vector<BillingSessionRow>& rows, GroupBy by);
SelectionSummary summary(const std::vector<BillingSessionRow>& rows);

// "Mar 5, 2025 · 09:00–10:30" within one calendar day, else
// "Mar 5, 2025 22:00 → Mar 6, 2025 02:00".
std::string sessionRange(Date from, Date to, const DayCalc& calc);

}  // namespace horavo::BillingMath
