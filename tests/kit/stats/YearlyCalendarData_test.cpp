#include "kit/stats/YearlyCalendarData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kit/stats/ChartCases.h"
#include "tests/kit/stats/LiteralCharts.h"

namespace horavo {
namespace {

using namespace chart_cases;
using Label = YearlyCalendarData::MonthLabel;
using DayEvent = YearlyCalendarData::DayEvent;

std::vector<int64_t> columnStarts(const YearlyCalendarData& data) {
    std::vector<int64_t> out;
    for (const auto& column : data.weeks) out.push_back(column.front().ms());
    return out;
}

BillingSessionRow session(int64_t from, int64_t to, int64_t billedMinutes, double earnings, std::string currency) {
    BillingSessionRow row;
    row.from = at(from);
    row.to = at(to);
    row.taskName = "Billed";
    row.durationMinutes = billedMinutes;
    row.earnings = earnings;
    row.currency = std::move(currency);
    return row;
}

TEST(YearlyCalendarEmpty, FromTheWeekOfNewYearThroughTheEndWeek) {
    const DayCalc calc = zone("Europe/Prague");
    const auto data = YearlyCalendarData::empty(at(utc(2025, 3, 5, 11)), calc);
    ASSERT_EQ(data.weeks.size(), 10u);
    EXPECT_EQ(data.startDate.ms(), utc(2024, 12, 29, 23));  // Monday 2024-12-30
    EXPECT_EQ(data.weeks.front().front().ms(), utc(2024, 12, 29, 23));
    EXPECT_EQ(data.weeks.back().front().ms(), utc(2025, 3, 2, 23));
    EXPECT_EQ(data.endDate.ms(), utc(2025, 3, 9, 23) - 1);
    EXPECT_EQ(data.monthLabels(calc), (std::vector<Label>{{0, "Dec"}, {1, "Jan"}, {5, "Feb"}, {9, "Mar"}}));
    ASSERT_EQ(data.grid.size(), 7u);
    for (const auto& row : data.grid) EXPECT_EQ(row, std::vector<double>(10, 0.0));
    EXPECT_EQ(data.dayTaskMinutes.size(), 70u);
    for (const auto& [key, tasks] : data.dayTaskMinutes) EXPECT_TRUE(tasks.empty()) << key;
    EXPECT_EQ(data.maxMinutes, 1.0);
    EXPECT_TRUE(data.working.empty());
    EXPECT_FALSE(data.billingDayEarnings.has_value());
    EXPECT_FALSE(data.billingDayCurrency.has_value());
    for (const auto& column : data.weeks) EXPECT_EQ(column.size(), 7u);

    // No entries at all: the same calendar.
    const auto none = YearlyCalendarData::fromTasks({task("a", "A")}, at(utc(2025, 3, 5, 11)), calc);
    EXPECT_EQ(columnStarts(none), columnStarts(data));
    EXPECT_EQ(none.maxMinutes, 1.0);
}

TEST(YearlyCalendarFromTasks, OneEntryInTheWeekOfNow) {
    const DayCalc calc = zone("Europe/Prague");
    // Wednesday 2025-03-05 09:00-10:30 (CET).
    const auto data = YearlyCalendarData::fromTasks(
        {task("a", "A", {entry(utc(2025, 3, 5, 8), utc(2025, 3, 5, 9, 30))})}, at(utc(2025, 3, 7, 12)), calc);
    ASSERT_EQ(data.weeks.size(), 1u);
    EXPECT_EQ(data.startDate.ms(), utc(2025, 3, 2, 23));
    EXPECT_EQ(data.grid[2][0], 90);
    EXPECT_EQ(data.maxMinutes, 90);
    EXPECT_EQ(data.working, (std::vector<double>{90}));
    ASSERT_EQ(data.dayTaskMinutes.size(), 7u);
    int empties = 0;
    for (const auto& [key, tasks] : data.dayTaskMinutes) empties += tasks.empty() ? 1 : 0;
    EXPECT_EQ(empties, 6);
    EXPECT_EQ(data.dayTaskMinutes.at("2025-03-05").at("A"), 90);
}

TEST(YearlyCalendarFromTasks, MidnightEntriesLoseTheFirstDaysLastMillisecond) {
    const DayCalc calc = zone("Europe/Prague");
    // 2025-03-05 23:00 to 03-06 01:00 (CET).
    const auto data = YearlyCalendarData::fromTasks(
        {task("a", "A", {entry(utc(2025, 3, 5, 22), utc(2025, 3, 6, 0))})}, at(utc(2025, 3, 7, 12)), calc);
    EXPECT_EQ(data.grid[2][0], 59.99998333333333);
    EXPECT_EQ(data.grid[3][0], 60.0);
}

TEST(YearlyCalendarFromTasks, DaysThatBeginAtOne) {
    // Santiago: 2023-09-03 begins at 01:00 (-03) and lasts 23 hours.
    const DayCalc calc = zone("America/Santiago");
    const Date now = at(utc(2023, 9, 5, 15));
    // 2023-09-03 23:00 to 09-04 01:00 (-03).
    auto data = YearlyCalendarData::fromTasks({task("a", "A", {entry(utc(2023, 9, 4, 2), utc(2023, 9, 4, 4))})}, now,
                                              calc);
    ASSERT_EQ(data.weeks.size(), 2u);
    EXPECT_EQ(data.weeks[0][0].ms(), utc(2023, 8, 28, 4));
    EXPECT_EQ(data.weeks[0][6].ms(), utc(2023, 9, 3, 4));
    EXPECT_EQ(data.weeks[1][0].ms(), utc(2023, 9, 4, 3));
    EXPECT_EQ(data.grid[6][0], 59.99998333333333);
    EXPECT_EQ(data.grid[0][1], 60.0);
    EXPECT_EQ(data.dayTaskMinutes.at("2023-09-03").at("A"), 59.99998333333333);
    EXPECT_EQ(data.dayTaskMinutes.at("2023-09-04").at("A"), 60.0);

    // The whole of 2023-09-03: 23 hours less the excluded last millisecond.
    data = YearlyCalendarData::fromTasks({task("a", "A", {entry(utc(2023, 9, 3, 4), utc(2023, 9, 4, 3))})}, now, calc);
    EXPECT_EQ(data.grid[6][0], 1379.9999833333334);
    // Listed under the day it ends at too, where it counts nothing but names its task.
    EXPECT_EQ(data.grid[0][1], 0);
    EXPECT_EQ(data.dayTaskMinutes.at("2023-09-04").at("A"), 0);
}

TEST(YearlyCalendarBuild, EarliestInstantAndEndWeek) {
    const DayCalc calc = zone("Europe/Prague");
    const Date now = at(utc(2025, 3, 7, 12));
    EXPECT_FALSE(YearlyCalendarData::build({}, std::nullopt, now, calc).has_value());
    EXPECT_FALSE(YearlyCalendarData::build({{"2025-03-05", {}}}, std::nullopt, now, calc).has_value());

    // An event that ends before it starts moves the first column to its end's week.
    const YearlyCalendarData::EventsByDate reversed = {
        {"2025-03-05", {DayEvent{"A", utc(2025, 3, 5, 9), utc(2025, 2, 20, 9)}}}};
    const auto early = YearlyCalendarData::build(reversed, std::nullopt, now, calc);
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->startDate.ms(), utc(2025, 2, 16, 23));
    EXPECT_EQ(early->weeks.size(), 3u);
    EXPECT_EQ(early->maxMinutes, 1.0);

    // The earliest event after the end day's week: no columns.
    const YearlyCalendarData::EventsByDate march = {
        {"2025-03-05", {DayEvent{"A", utc(2025, 3, 5, 8), utc(2025, 3, 5, 9)}}}};
    const auto none = YearlyCalendarData::build(march, at(utc(2025, 1, 10, 12)), now, calc);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->weeks.empty());
    EXPECT_EQ(none->grid, std::vector<std::vector<double>>(7));
    EXPECT_EQ(none->maxMinutes, 1.0);
    EXPECT_TRUE(none->dayTaskMinutes.empty());
    EXPECT_TRUE(none->working.empty());
    EXPECT_EQ(none->endDate.ms(), utc(2025, 1, 12, 23) - 1);
}

TEST(YearlyCalendarMonthLabels, NewYearWeekAndMissingColumns) {
    const DayCalc calc = zone("Europe/Prague");
    // Mondays 2024-12-23, 12-30, 2025-01-06 and 01-13.
    auto data = YearlyCalendarData::fill(at(utc(2024, 12, 22, 23)), at(utc(2025, 1, 19, 23) - 1), {}, calc);
    ASSERT_EQ(data.weeks.size(), 4u);
    EXPECT_EQ(data.monthLabels(calc), (std::vector<Label>{{0, "Dec"}, {2, "Jan"}}));
    data.weeks[2].clear();
    EXPECT_EQ(data.monthLabels(calc), (std::vector<Label>{{0, "Dec"}, {3, "Jan"}}));
    data.weeks.clear();
    EXPECT_TRUE(data.monthLabels(calc).empty());
}

TEST(YearlyCalendarFromBilling, SessionsSpreadOverTheirDays) {
    const DayCalc calc = zone("Europe/Prague");
    const Date now = at(utc(2025, 3, 7, 12));
    {
        // 10:00-14:00 billed at 180 minutes: a piece 00:00-03:00 with all the earnings.
        const auto data =
            YearlyCalendarData::fromBilling({session(utc(2025, 3, 5, 9), utc(2025, 3, 5, 13), 180, 75.5, "CZK")},
                                            std::nullopt, now, calc);
        EXPECT_EQ(data.grid[2][0], 180);
        EXPECT_EQ(data.dayTaskMinutes.at("2025-03-05").at("Billed"), 180);
        EXPECT_EQ(*data.billingDayEarnings, (std::map<std::string, double, std::less<>>{{"2025-03-05", 75.5}}));
        EXPECT_EQ(*data.billingDayCurrency, (std::map<std::string, std::string, std::less<>>{{"2025-03-05", "CZK"}}));
    }
    {
        // 22:00 to 02:00 billed at 240 minutes, earning 100.
        const auto data =
            YearlyCalendarData::fromBilling({session(utc(2025, 3, 5, 21), utc(2025, 3, 6, 1), 240, 100, "EUR")},
                                            std::nullopt, now, calc);
        EXPECT_EQ(data.grid[2][0], 119.99998333333333);  // a piece of 7,199,999 ms
        EXPECT_EQ(data.grid[3][0], 120.0);
        EXPECT_DOUBLE_EQ(data.billingDayEarnings->at("2025-03-05"), 49.99999305555556);
        EXPECT_EQ(data.billingDayEarnings->at("2025-03-06"), 50.0);
    }
    {
        // Nothing billed: no piece, yet the day's earnings and currency; the
        // later of two rows on a day gives the currency.
        const auto data = YearlyCalendarData::fromBilling(
            {session(utc(2025, 3, 5, 9), utc(2025, 3, 5, 10), 0, 12, "USD"),
             session(utc(2025, 3, 5, 11), utc(2025, 3, 5, 12), 0, 8, "CZK")},
            at(utc(2025, 6, 1, 10)), now, calc);
        EXPECT_EQ(data.maxMinutes, 1.0);
        EXPECT_EQ(data.weeks.back().front().ms(), utc(2025, 5, 25, 22));  // the end day's week
        EXPECT_EQ(data.billingDayEarnings->at("2025-03-05"), 20);
        EXPECT_EQ(data.billingDayCurrency->at("2025-03-05"), "CZK");
        EXPECT_TRUE(data.dayTaskMinutes.at("2025-03-05").empty());
    }
    {
        // A row that ends before its day: present, empty billing maps.
        const auto data = YearlyCalendarData::fromBilling(
            {session(utc(2025, 3, 5, 9), utc(2025, 3, 3, 9), 60, 5, "CZK")}, std::nullopt, now, calc);
        ASSERT_TRUE(data.billingDayEarnings.has_value());
        ASSERT_TRUE(data.billingDayCurrency.has_value());
        EXPECT_TRUE(data.billingDayEarnings->empty());
        EXPECT_TRUE(data.billingDayCurrency->empty());
        EXPECT_EQ(data.startDate.ms(), utc(2024, 12, 29, 23));
    }
}

void expectSameCalendar(const YearlyCalendarData& fast, const YearlyCalendarData& slow) {
    EXPECT_EQ(fast.weeks, slow.weeks);
    EXPECT_EQ(fast.grid, slow.grid);
    EXPECT_EQ(fast.dayTaskMinutes, slow.dayTaskMinutes);
    EXPECT_EQ(fast.maxMinutes, slow.maxMinutes);
    EXPECT_EQ(fast.working, slow.working);
    EXPECT_EQ(fast.startDate, slow.startDate);
    EXPECT_EQ(fast.endDate, slow.endDate);
}

// Entries reaching years into the future, and one ending before the day it
// starts, give the calendar of the per-entry walk: columns from the earliest
// listed instant through this week, each day with its part of the entries.
TEST(YearlyCalendarFromTasks, EntriesReachingPastThisWeekAgreeWithThePerEntryWalk) {
    const Date now = at(utc(2012, 1, 4, 12));
    const std::vector<HoravoTask> tasks = {
        task("a", "A", {entry(utc(2011, 6, 1, 9), utc(2021, 6, 1)), entry(utc(2011, 12, 29, 9), utc(2011, 12, 29, 10))}),
        task("b", "B", {entry(utc(2012, 1, 2, 9), utc(2011, 3, 1)), entry(utc(2011, 12, 20), utc(2011, 12, 31, 12))}),
    };
    for (const char* name : {"Europe/Prague", "Pacific/Apia"}) {
        SCOPED_TRACE(name);
        const DayCalc calc = zone(name);
        const auto fast = YearlyCalendarData::fromTasks(tasks, now, calc);
        const auto slow = literal::yearFromTasks(tasks, now, calc);
        expectSameCalendar(fast, slow);
        EXPECT_EQ(fast.weeks.size(), 32u);  // 2011-05-30 through 2012-01-08
    }

    // Cells worked out by hand, in Prague (column 0 is the week of Monday
    // 2011-05-30): a day under the long entry counts its whole length less
    // the excluded last millisecond.
    const auto data = YearlyCalendarData::fromTasks(tasks, now, zone("Europe/Prague"));
    const double day = (24 * HOUR_MS - 1) / 60000.0;
    // Wednesday 2011-08-10, column 10: the long entry alone.
    EXPECT_EQ(data.grid[2][10], day);
    EXPECT_EQ(data.dayTaskMinutes.at("2011-08-10"), (TaskMinutes{{"A", day}}));
    // Sunday 2011-10-30, column 21: the clocks go back, a day of 25 hours.
    EXPECT_EQ(data.grid[6][21], (25 * HOUR_MS - 1) / 60000.0);
    EXPECT_EQ(data.dayTaskMinutes.at("2011-10-30"), (TaskMinutes{{"A", (25 * HOUR_MS - 1) / 60000.0}}));
    // Saturday 2011-12-31, column 30: and B's entry from midnight to 13:00 (CET).
    EXPECT_DOUBLE_EQ(data.grid[5][30], day + 13 * 60);
    EXPECT_EQ(data.dayTaskMinutes.at("2011-12-31"), (TaskMinutes{{"A", day}, {"B", 13 * 60}}));
}

TEST(YearlyCalendarFromTasks, AgreesWithThePerEntryCalendarWalk) {
    forEachMixedCase([](const DayCalc& calc, const std::vector<HoravoTask>& tasks, int64_t centre) {
        const Date now = at(centre + 10 * DAY_MS);
        const auto fast = YearlyCalendarData::fromTasks(tasks, now, calc);
        const auto slow = literal::yearFromTasks(tasks, now, calc);
        expectSameCalendar(fast, slow);
        EXPECT_GT(fast.maxMinutes, 1.0);
    });
}

}  // namespace
}  // namespace horavo
