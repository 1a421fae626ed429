/*
 * Checks the billing arithmetic: whole minutes and rounded amounts, totals per currency, grouping
 * of rows into sections, period bounds and the text shown for a session. Rounding is the main
 * theme, since cutting or rounding per entry gives different results from doing it once on the
 * sum, and the cases are chosen so that the two disagree. Entries feed the minute and estimate
 * functions, while prepared rows feed the summary and the sections. The bounds and session texts
 * go through a zone's calendar, with expected instants written in UTC.
 */
#include "kit/stats/BillingMath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kit/stats/ZonedTime.h"

namespace horavo {
namespace {

using testing_time::utc;
using testing_time::zone;
using testing_time::at;

using BillingMath::Bounds;
using BillingMath::CurrencyAmounts;
using BillingMath::GroupBy;
using BillingMath::Period;

constexpr int64_t M = 60000;

// The payment record and the paid amount are separate and both absent by default, so a test can
// give one without the other.
TimeEvent entry(int64_t from, int64_t to, std::optional<std::string> payment = std::nullopt,
                std::optional<double> paid = std::nullopt) {
    return TimeEvent{"e", at(from), at(to), "work", "t", std::move(payment), paid};
}

BillingSessionRow row(std::string currency, double earnings, int64_t minutes = 0, bool isPaid = false,
                      std::string day = "") {
    BillingSessionRow r;
    // Built before currency is moved from on the next line. Rows with the same day, currency and
    // amount get the same id, as the two 0.004 USD rows in the summary test do; both are still
    // counted there.
    r.id = day + currency + std::to_string(earnings);
    r.currency = std::move(currency);
    r.earnings = earnings;
    r.durationMinutes = minutes;
    r.isPaid = isPaid;
    r.groupDay = day;
    // The week key follows the day key and the month key is constant, so grouping the same rows by
    // day and by week gives as many sections, and by month a single one.
    r.groupWeek = "W-" + day;
    r.groupMonth = "M";
    return r;
}

TEST(BillingMath, ChoicesRawValuesAndLabels) {
    EXPECT_EQ(allCases<Period>(), (std::array{Period::thisWeek, Period::thisMonth, Period::lastMonth,
                                              Period::allTime, Period::custom}));
    const std::pair<Period, std::string_view> periods[] = {{Period::thisWeek, "This week"},
                                                           {Period::thisMonth, "This month"},
                                                           {Period::lastMonth, "Last month"},
                                                           {Period::allTime, "All time"},
                                                           {Period::custom, "Custom\xE2\x80\xA6"}};
    // The label is what the user sees and the raw value is what is parsed back; the two differ, as
    // "Last month" and "lastMonth" show, and parsing is sensitive to capitals.
    for (const auto& [period, text] : periods) {
        EXPECT_EQ(BillingMath::label(period), text);
        EXPECT_EQ(fromRawValue<Period>(rawValue(period)), period);
    }
    EXPECT_EQ(rawValue(Period::lastMonth), "lastMonth");
    EXPECT_EQ(fromRawValue<Period>("ThisWeek"), std::nullopt);

    EXPECT_EQ(allCases<GroupBy>(), (std::array{GroupBy::day, GroupBy::week, GroupBy::month}));
    const std::pair<GroupBy, std::string_view> groups[] = {
        {GroupBy::day, "Day"}, {GroupBy::week, "Week"}, {GroupBy::month, "Month"}};
    for (const auto& [by, text] : groups) {
        EXPECT_EQ(BillingMath::label(by), text);
        EXPECT_EQ(fromRawValue<GroupBy>(rawValue(by)), by);
    }
    EXPECT_EQ(fromRawValue<GroupBy>("Day"), std::nullopt);
}

TEST(BillingMath, Minutes) {
    const int64_t ten = utc(2025, 3, 5, 10);
    // Seconds are cut, not rounded: 59 seconds are 0 minutes and 60 are 1. An end before the start
    // gives 0, not a negative duration.
    EXPECT_EQ(BillingMath::durationMinutes(at(ten), at(ten + 59000)), 0);
    EXPECT_EQ(BillingMath::durationMinutes(at(ten), at(ten + M)), 1);
    EXPECT_EQ(BillingMath::durationMinutes(at(ten), at(ten - 5 * M)), 0);
    // Cut per entry: two 90-second entries are 2 minutes, not 3.
    EXPECT_EQ(BillingMath::trackedMinutes({entry(ten, ten + 90000), entry(ten, ten + 90000)}), 2);
    EXPECT_EQ(BillingMath::trackedMinutes({entry(ten, ten - M)}), 0);
}

TEST(BillingMath, EarningsRoundExactly) {
    EXPECT_EQ(BillingMath::earnings(90, 33.33), 50.0);  // 49.995 rounds up
    // 0.004999999999999999: x * 100 + 0.5 is 1.0 in two steps (a fused
    // multiply-add or round-half-away would give 0).
    EXPECT_EQ(BillingMath::earnings(10, 0.03), 0.01);
    // Floor of x * 100 + 0.5, not rounding away from zero.
    EXPECT_EQ(BillingMath::earnings(15, -0.5), -0.12);
    EXPECT_EQ(BillingMath::earnings(0, 500), 0.0);
}

TEST(BillingMath, EstimateRoundsEachEntryThenTheSum) {
    const int64_t t = utc(2025, 3, 5, 10);
    // The first entry has both a record and an amount, so 12.345 replaces the 10.00 that the rate
    // would give for an hour. It becomes 12.35, and the half hour at the rate adds 5.00.
    EXPECT_EQ(BillingMath::estimate({entry(t, t + 60 * M, "pay-1", 12.345), entry(t, t + 30 * M)}, 10), 17.35);
    // 0.0033... per entry rounds to 0 before the sum.
    EXPECT_EQ(BillingMath::estimate({entry(t, t + M), entry(t, t + M), entry(t, t + M)}, 0.2), 0.0);
    // A payment record without an amount is priced at the rate, and so is an amount without a record.
    EXPECT_EQ(BillingMath::estimate({entry(t, t + 30 * M, "pay-1")}, 10), 5.0);
    EXPECT_EQ(BillingMath::estimate({entry(t, t + 30 * M, std::nullopt, 99.0)}, 10), 5.0);
    EXPECT_EQ(BillingMath::estimate({}, 10), 0.0);
}

TEST(BillingMath, SummaryRoundsOncePerCurrencyInTextOrder) {
    const auto s = BillingMath::summary({row("USD", 0.004, 10), row("CZK", 10, 20, true), row("USD", 0.004, 30)});
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.minutes, 60);
    // Unlike the estimate, amounts are added before rounding: 0.004 + 0.004 is 0.008, which gives
    // 0.01, while rounding each row would give 0. Currencies come in text order, so CZK precedes
    // USD although a USD row was first. The paid CZK row is included, as a selection does not
    // separate paid from unpaid.
    EXPECT_EQ(s.byCurrency, (CurrencyAmounts{{"CZK", 10.0}, {"USD", 0.01}}));
    EXPECT_TRUE(s.multipleCurrencies());

    const auto one = BillingMath::summary({row("EUR", 1.5), row("EUR", 2.25)});
    EXPECT_EQ(one.byCurrency, (CurrencyAmounts{{"EUR", 3.75}}));
    EXPECT_FALSE(one.multipleCurrencies());
    EXPECT_EQ(BillingMath::summary({}), BillingMath::SelectionSummary{});
}

TEST(BillingMath, SectionsByFirstAppearance) {
    const std::vector<BillingSessionRow> rows{row("USD", 1, 10, false, "B"), row("USD", 2, 20, true, "A"),
                                              row("CZK", 3, 30, false, "B")};
    const auto byDay = BillingMath::sections(rows, GroupBy::day);
    ASSERT_EQ(byDay.size(), 2u);
    EXPECT_EQ(byDay[0].key, "B");
    EXPECT_EQ(byDay[0].id(), "B");
    // Rows keep their input order inside a section even when another section's row stood between
    // them. "B" comes before "A" because it appears first, not by sorting.
    EXPECT_EQ(byDay[0].rows, (std::vector<BillingSessionRow>{rows[0], rows[2]}));
    EXPECT_EQ(byDay[1].key, "A");
    EXPECT_EQ(byDay[1].rows, (std::vector<BillingSessionRow>{rows[1]}));
    EXPECT_EQ(byDay[0].totalMinutes(), 40);
    // Here the currencies are in text order again, although the USD row comes first in the
    // section.
    EXPECT_EQ(byDay[0].unpaidByCurrency(), (CurrencyAmounts{{"CZK", 3.0}, {"USD", 1.0}}));
    // Paid rows only: nothing unpaid.
    EXPECT_EQ(byDay[1].unpaidByCurrency(), CurrencyAmounts{});

    EXPECT_EQ(BillingMath::sections(rows, GroupBy::week).size(), 2u);
    const auto byMonth = BillingMath::sections(rows, GroupBy::month);
    ASSERT_EQ(byMonth.size(), 1u);
    EXPECT_EQ(byMonth[0].rows, rows);
    EXPECT_TRUE(BillingMath::sections({}, GroupBy::day).empty());
}

// One row of the table below. Instants are epoch milliseconds, and an empty expected bound means
// that the period is open on that side.
struct BoundsCase {
    const char* zone;
    Period period;
    std::optional<int64_t> customFrom;
    std::optional<int64_t> customTo;
    int64_t now;
    std::optional<int64_t> from;
    std::optional<int64_t> to;
    const char* why;
};

TEST(BillingMath, Bounds) {
    const std::optional<int64_t> none;
    // Ends are the last millisecond of a local day, so 02:59:59.999 UTC is 23:59:59.999 in
    // Santiago at UTC-3. With just a custom start, the end is the end of that same day and not of
    // now's day: from 3 September with now on the 10th, the range covers the 3rd alone. This
    // differs from Analytics::range, which fills a missing bound from now. Last month is asked for
    // on 31 March because February has no 31st, and a plain step back by one month must not spill
    // over into March.
    const BoundsCase cases[] = {
        // A week of 167 hours: the clocks skip 00:00 to 01:00 on 2023-09-03.
        {"America/Santiago", Period::thisWeek, none, none, utc(2023, 9, 3, 15), utc(2023, 8, 28, 4),
         utc(2023, 9, 4, 2, 59, 59, 999), "week over a day that begins at 01:00"},
        {"America/Santiago", Period::custom, utc(2023, 9, 3, 13), none, utc(2023, 9, 10), utc(2023, 9, 3, 4),
         utc(2023, 9, 4, 2, 59, 59, 999), "custom from only"},
        {"Europe/Prague", Period::lastMonth, none, none, utc(2024, 3, 31, 10), utc(2024, 1, 31, 23),
         utc(2024, 2, 29, 22, 59, 59, 999), "leap February"},
        {"Europe/Prague", Period::lastMonth, none, none, utc(2025, 3, 31, 10), utc(2025, 1, 31, 23),
         utc(2025, 2, 28, 22, 59, 59, 999), "March 31"},
        {"Europe/Prague", Period::lastMonth, none, none, utc(2025, 1, 15, 10), utc(2024, 11, 30, 23),
         utc(2024, 12, 31, 22, 59, 59, 999), "December of the year before"},
        {"Europe/Prague", Period::thisMonth, none, none, utc(2025, 3, 5, 10), utc(2025, 2, 28, 23),
         utc(2025, 3, 31, 21, 59, 59, 999), "this month"},
        {"Europe/Prague", Period::custom, none, none, utc(2025, 3, 5, 10), utc(2025, 3, 4, 23),
         utc(2025, 3, 5, 22, 59, 59, 999), "custom without dates is today"},
        {"Europe/Prague", Period::custom, utc(2025, 3, 3, 13), none, utc(2025, 3, 20), utc(2025, 3, 2, 23),
         utc(2025, 3, 3, 22, 59, 59, 999), "custom from 2025-03-03 14:00"},
        {"Europe/Prague", Period::custom, utc(2025, 3, 3, 13), utc(2025, 3, 1, 13), utc(2025, 3, 20),
         utc(2025, 3, 2, 23), utc(2025, 3, 1, 22, 59, 59, 999), "custom dates are not reordered"},
        {"Europe/Prague", Period::allTime, none, none, utc(2025, 3, 5, 10), none, none, "unbounded"},
    };
    for (const BoundsCase& c : cases) {
        const DayCalc calc = zone(c.zone);
        const auto toDate = [](std::optional<int64_t> ms) { return ms ? std::optional(at(*ms)) : std::nullopt; };
        const Bounds b = BillingMath::bounds(c.period, toDate(c.customFrom), toDate(c.customTo), at(c.now), calc);
        // Turns the results back into optional milliseconds, so an absent bound compares equal to
        // an absent expectation and a failure prints plain numbers.
        const auto ms = [](std::optional<Date> d) { return d ? std::optional(d->ms()) : std::nullopt; };
        EXPECT_EQ(ms(b.from), c.from) << c.why;
        EXPECT_EQ(ms(b.to), c.to) << c.why;
    }
}

TEST(BillingMath, SessionRange) {
    const DayCalc prague = zone("Europe/Prague");
    const DayCalc santiago = zone("America/Santiago");
    // One calendar day, though the clock goes back: 02:30 CEST to 02:15 CET.
    EXPECT_EQ(BillingMath::sessionRange(at(utc(2024, 10, 27, 0, 30)), at(utc(2024, 10, 27, 1, 15)), prague),
              "Oct 27, 2024 \xC2\xB7 02:30\xE2\x80\x93" "02:15");
    // One real hour, shown as 23:30 to 01:30 over the skipped midnight. The form depends on the
    // local dates and not on the length: two dates are both written out with an arrow, one date is
    // written once.
    EXPECT_EQ(BillingMath::sessionRange(at(utc(2023, 9, 3, 3, 30)), at(utc(2023, 9, 3, 4, 30)), santiago),
              "Sep 2, 2023 23:30 \xE2\x86\x92 Sep 3, 2023 01:30");
    EXPECT_EQ(BillingMath::sessionRange(at(utc(2025, 3, 5, 8)), at(utc(2025, 3, 5, 9, 30)), prague),
              "Mar 5, 2025 \xC2\xB7 09:00\xE2\x80\x93" "10:30");
    EXPECT_EQ(BillingMath::sessionRange(at(utc(2025, 3, 5, 21)), at(utc(2025, 3, 6, 1)), prague),
              "Mar 5, 2025 22:00 \xE2\x86\x92 Mar 6, 2025 02:00");
}

}  // namespace
}  // namespace horavo
