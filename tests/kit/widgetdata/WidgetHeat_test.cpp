#include "kit/widgetdata/WidgetHeat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "tests/kit/widgetdata/WidgetDataFixtures.h"

namespace horavo {
namespace {

using namespace horavo::test;
using WidgetHeat::Grid;

TEST(WidgetHeat, LevelsWeeksAndCaption) {
    const std::pair<int64_t, int64_t> levels[] = {{-5, 0}, {0, 0},   {1, 1},   {59, 1},  {60, 2},
                                                  {179, 2}, {180, 3}, {359, 3}, {360, 4}, {100000, 4}};
    for (const auto& [minutes, level] : levels) EXPECT_EQ(WidgetHeat::level(minutes), level) << minutes;

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::tuple<double, double, double, int64_t> widths[] = {
        {0, 11, 2.5, 8},   {300, 11, 2.5, 22}, {1000, 11, 2.5, 26}, {nan, 11, 2.5, 8},
        {inf, 11, 2.5, 26}, {-inf, 11, 2.5, 8}, {300, 0, 0, 26},    {0, 0, 0, 8},  // 0/0 is NaN
    };
    for (const auto& [width, cell, gap, weeks] : widths)
        EXPECT_EQ(WidgetHeat::weeksFor(width, cell, gap), weeks) << width << " " << cell << " " << gap;

    EXPECT_EQ(WidgetHeat::caption(8), "Last 8 weeks");
    EXPECT_EQ(WidgetHeat::caption(26), "Last 26 weeks");
}

// The day-by-day walk the fast form must equal: every entry split at each
// local midnight, stopping where a day falls outside the window or the
// calendar cannot step.
std::vector<int64_t> walkMinutes(const std::vector<HoravoTask>& tasks, Date end, int64_t count, const DayCalc& calc) {
    if (count <= 0) return {};
    std::vector<int64_t> totals(static_cast<std::size_t>(count), 0);
    const Date endDay = calc.startOfDay(end);
    const auto first = calc.calendar.adding(CalendarUnit::day, 1 - count, endDay);
    const Date firstDay = first ? calc.startOfDay(*first) : endDay;
    const int64_t windowStart = firstDay.ms();
    for (const HoravoTask& t : tasks) {
        for (const TimeEvent& event : t.events) {
            const int64_t s = event.fromMs();
            const int64_t e = event.toMs();
            if (windowStart >= e || s >= e) continue;
            for (int64_t cursor = std::max(s, windowStart); cursor < e;) {
                const Date dayStart = calc.startOfDay(Date::fromMs(cursor));
                const auto i = calc.calendar.daysBetween(firstDay, dayStart);
                if (!i || *i < 0 || *i >= count) break;
                const auto stepped = calc.calendar.adding(CalendarUnit::day, 1, dayStart);
                if (!stepped) break;
                const int64_t next = calc.startOfDay(*stepped).ms();
                if (next <= dayStart.ms()) break;
                const int64_t pieceEnd = std::min(next, e);
                if (pieceEnd <= cursor) break;
                totals[static_cast<std::size_t>(*i)] += pieceEnd - cursor;
                cursor = pieceEnd;
            }
        }
    }
    for (int64_t& total : totals) total /= MINUTE_MS;
    return totals;
}

TEST(WidgetHeatMinutesPerDay, SplitsEntriesAtLocalMidnights) {
    const DayCalc calc = zone("UTC");
    const Date end = at(utc(2024, 5, 15, 12));
    const int64_t day0 = utc(2024, 5, 13);  // first day of a 3-day window
    struct Case {
        const char* name;
        std::vector<TimeEvent> events;
        std::vector<int64_t> expected;
    };
    const Case cases[] = {
        {"wholly before the window", {entry(utc(2024, 5, 12, 10), utc(2024, 5, 12, 11))}, {0, 0, 0}},
        {"wholly after the end day", {entry(utc(2024, 5, 16, 1), utc(2024, 5, 16, 2))}, {0, 0, 0}},
        {"end not after start", {entry(day0 + HOUR_MS, day0 + HOUR_MS), entry(day0 + HOUR_MS, day0)}, {0, 0, 0}},
        {"began before the window", {entry(utc(2024, 5, 12, 23), utc(2024, 5, 13, 1))}, {60, 0, 0}},
        {"runs past the end day", {entry(utc(2024, 5, 15, 23), utc(2024, 5, 16, 5))}, {0, 0, 60}},
        {"two 30-second entries", {entry(day0, day0 + 30000), entry(day0 + HOUR_MS, day0 + HOUR_MS + 30000)}, {1, 0, 0}},
        {"one 59-second entry", {entry(day0, day0 + 59000)}, {0, 0, 0}},
        {"23:30 to 00:45", {entry(utc(2024, 5, 13, 23, 30), utc(2024, 5, 14, 0, 45))}, {30, 45, 0}},
        {"three whole days and more", {entry(utc(2024, 5, 10), utc(2024, 5, 20))}, {1440, 1440, 1440}},
    };
    for (const Case& c : cases) {
        const std::vector<HoravoTask> tasks = {task("a", c.events)};
        EXPECT_EQ(WidgetHeat::minutesPerDay(tasks, end, 3, calc), c.expected) << c.name;
        EXPECT_EQ(walkMinutes(tasks, end, 3, calc), c.expected) << c.name;
    }
    const std::vector<HoravoTask> some = {task("a", {entry(day0, day0 + HOUR_MS)})};
    EXPECT_TRUE(WidgetHeat::minutesPerDay(some, end, 0, calc).empty());
    EXPECT_TRUE(WidgetHeat::minutesPerDay(some, end, -3, calc).empty());
    // Hidden tasks count: the caller chooses the tasks.
    EXPECT_EQ(WidgetHeat::minutesPerDay({task("h", {entry(day0, day0 + HOUR_MS)}, true)}, end, 3, calc),
              (std::vector<int64_t>{60, 0, 0}));
}

TEST(WidgetHeatMinutesPerDay, ShortAndLateStartingDays) {
    // The night the clocks go forward: 23 hours in the day.
    EXPECT_EQ(WidgetHeat::minutesPerDay({task("a", {entry(utc(2024, 3, 30, 22), utc(2024, 3, 31, 2))})},
                                        at(utc(2024, 3, 31, 12)), 2, zone("Europe/Prague")),
              (std::vector<int64_t>{60, 180}));
    // Santiago's 3 September 2023 begins at 01:00, an hour after midnight would.
    EXPECT_EQ(WidgetHeat::minutesPerDay({task("a", {entry(utc(2023, 9, 2, 3), utc(2023, 9, 3, 5))})},
                                        at(utc(2023, 9, 3, 15)), 2, zone("America/Santiago")),
              (std::vector<int64_t>{1440, 60}));
}

TEST(WidgetHeatMinutesPerDay, StopsWhereTheCalendarEnds) {
    // No day after 31 December 32767 can be computed: the last day has no
    // end, so it counts nothing, and the call returns.
    const DayCalc calc = zone("UTC");
    const std::vector<HoravoTask> tasks = {task("a", {entry(utc(32767, 12, 31, 10), utc(32767, 12, 31, 11))})};
    EXPECT_EQ(WidgetHeat::minutesPerDay(tasks, at(utc(32767, 12, 31, 12)), 2, calc), (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(walkMinutes(tasks, at(utc(32767, 12, 31, 12)), 2, calc), (std::vector<int64_t>{0, 0}));
    // The day before still counts.
    const std::vector<HoravoTask> before = {task("a", {entry(utc(32767, 12, 30, 10), utc(32767, 12, 31, 11))})};
    EXPECT_EQ(WidgetHeat::minutesPerDay(before, at(utc(32767, 12, 31, 12)), 2, calc),
              (std::vector<int64_t>{840, 0}));
}

TEST(WidgetHeatMinutesPerDay, EqualsTheDayWalkOnRandomEntries) {
    struct Window {
        const char* zone;
        int64_t end;
        int64_t count;
    };
    // Each window covers its zone's clock changes; Apia skipped 30 December 2011.
    const Window windows[] = {
        {"UTC", utc(2024, 5, 15, 10), 40},
        {"Europe/Prague", utc(2024, 4, 10, 21, 30), 60},
        {"Europe/Prague", utc(2024, 11, 5, 0, 30), 188},
        {"America/Santiago", utc(2023, 9, 20, 3, 30), 40},
        {"America/Santiago", utc(2024, 4, 20, 12), 30},
        {"Pacific/Apia", utc(2012, 1, 5, 12), 15},
    };
    std::mt19937_64 random(20240515);
    for (const Window& w : windows) {
        const DayCalc calc = zone(w.zone);
        const int64_t span = (w.count + 4) * DAY_MS;  // from before the window to after its end
        std::vector<HoravoTask> tasks;
        for (int t = 0; t < 8; ++t) {
            std::vector<TimeEvent> events;
            for (int e = 0; e < 150; ++e) {
                const int64_t from = w.end - span + static_cast<int64_t>(random() % static_cast<uint64_t>(span + 3 * DAY_MS));
                // Mostly short, some over several midnights, a few backwards.
                const int64_t kind = static_cast<int64_t>(random() % 10);
                const int64_t length = kind < 6   ? static_cast<int64_t>(random() % (4 * HOUR_MS))
                                       : kind < 9 ? static_cast<int64_t>(random() % (6 * DAY_MS))
                                                  : -static_cast<int64_t>(random() % HOUR_MS);
                events.push_back(entry(from, from + length));
            }
            tasks.push_back(task("t" + std::to_string(t), std::move(events)));
        }
        const auto fast = WidgetHeat::minutesPerDay(tasks, at(w.end), w.count, calc);
        EXPECT_EQ(fast, walkMinutes(tasks, at(w.end), w.count, calc)) << w.zone << " " << w.end;
        int64_t sum = 0;
        for (int64_t m : fast) sum += m;
        EXPECT_GT(sum, 0) << w.zone;
    }
}

TEST(WidgetHeatMinutesPerDay, AWallClockThatRunsBackCountsEveryInstantOnce) {
    // Juneau's clock went back a whole day in October 1867 (the date line
    // moved), so one local date returns after the next one began. Each
    // instant still counts once, in the day from whose start it is reached.
    const DayCalc calc = zone("America/Juneau");
    const int64_t from = utc(1867, 10, 12);
    const int64_t to = utc(1867, 10, 26);
    const auto days = WidgetHeat::minutesPerDay({task("a", {entry(from, to)})}, at(utc(1867, 10, 24, 12)), 10, calc);
    ASSERT_EQ(days.size(), 10u);
    int64_t sum = 0;
    for (int64_t m : days) sum += m;
    EXPECT_EQ(sum, 11 * 1440);  // ten dates, one of them 48 hours long
    EXPECT_NE(std::find(days.begin(), days.end(), 2880), days.end());
}

std::vector<int64_t> column(const Grid& grid, int64_t c) { return grid.cells[static_cast<std::size_t>(c)]; }

TEST(WidgetHeatGrid, LaysDaysOutInMondayFirstColumns) {
    const DayCalc calc = zone("UTC");
    // Wednesday 15 May 2024; days of the last 3 weeks hold their day of May.
    const Date today = at(utc(2024, 5, 15, 9));
    std::vector<int64_t> days;
    for (int d = 1; d <= 15; ++d) days.push_back(d);
    const Grid grid = WidgetHeat::grid(days, std::string("2024-05-15"), today, 26, std::nullopt, calc);
    EXPECT_EQ(grid.weeks(), 26);
    EXPECT_EQ(grid.todayWeek, 25);
    EXPECT_EQ(grid.todayRow, 2);
    EXPECT_EQ(column(grid, 25), (std::vector<int64_t>{13, 14, 15, -1, -1, -1, -1}));
    EXPECT_EQ(column(grid, 24), (std::vector<int64_t>{6, 7, 8, 9, 10, 11, 12}));
    // 29 April to 5 May: days before the start of `days` show 0.
    EXPECT_EQ(column(grid, 23), (std::vector<int64_t>{0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(column(grid, 0), (std::vector<int64_t>(7, 0)));
    EXPECT_EQ(grid.totalMinutes, 120);

    // todayMinutes stands for today; a negative value shows as 0.
    EXPECT_EQ(column(WidgetHeat::grid(days, std::string("2024-05-15"), today, 8, 99, calc), 7)[2], 99);
    const Grid negative = WidgetHeat::grid({-5, -7, 4}, std::nullopt, today, 8, std::nullopt, calc);
    EXPECT_EQ(column(negative, 7), (std::vector<int64_t>{0, 0, 4, -1, -1, -1, -1}));
    EXPECT_EQ(negative.totalMinutes, 4);

    // Days ending yesterday: today's cell comes from todayMinutes or is 0.
    const Grid stale = WidgetHeat::grid({5, 6}, std::string("2024-05-14"), today, 8, std::nullopt, calc);
    EXPECT_EQ(column(stale, 7), (std::vector<int64_t>{5, 6, 0, -1, -1, -1, -1}));
    // An end key that does not parse counts as today.
    const Grid unparsed = WidgetHeat::grid({5, 6}, std::string("yesterday"), today, 8, std::nullopt, calc);
    EXPECT_EQ(column(unparsed, 7), (std::vector<int64_t>{0, 5, 6, -1, -1, -1, -1}));
}

TEST(WidgetHeatGrid, MonthsOfAnEightWeekWindow) {
    // Thursday 1 August 2024: columns from Monday 10 June.
    const Grid grid = WidgetHeat::grid(std::vector<int64_t>(188, 30), std::string("2024-08-01"),
                                       at(utc(2024, 8, 1, 18)), 8, std::nullopt, zone("UTC"));
    EXPECT_EQ(grid.months, (std::vector<Grid::Month>{{0, "Jun"}, {3, "Jul"}}));
    EXPECT_EQ(grid.todayRow, 3);
    EXPECT_EQ(column(grid, 7), (std::vector<int64_t>{30, 30, 30, 30, -1, -1, -1}));
    EXPECT_EQ(grid.totalMinutes, 30 * (7 * 7 + 4));
}

TEST(WidgetHeatGrid, NoWeeksGiveAnEmptyGrid) {
    const DayCalc calc = zone("UTC");
    for (const int64_t weeks : {int64_t{0}, int64_t{-3}, std::numeric_limits<int64_t>::min()}) {
        const Grid grid = WidgetHeat::grid({1, 2, 3}, std::nullopt, at(utc(2024, 8, 1)), weeks, 7, calc);
        EXPECT_TRUE(grid.cells.empty()) << weeks;
        EXPECT_TRUE(grid.months.empty()) << weeks;
        EXPECT_EQ(grid.totalMinutes, 0) << weeks;
    }
}

TEST(WidgetHeatGrid, MonthLabels) {
    const DayCalc calc = zone("UTC");
    // Monday 22 January 2024: the first Thursday is in January, the second in
    // February, so only February is labelled, at column 1.
    const Date monday = at(utc(2024, 1, 22));
    EXPECT_EQ(WidgetHeat::monthLabels(monday, 8, calc), (std::vector<Grid::Month>{{1, "Feb"}, {6, "Mar"}}));
    // The last column never carries a label, even in a new month.
    EXPECT_EQ(WidgetHeat::monthLabels(monday, 7, calc), (std::vector<Grid::Month>{{1, "Feb"}}));
    // Later months are labelled where their first Thursday falls.
    const Date autumn = at(utc(2024, 9, 2));  // Thursdays 5 Sep ... 3 Oct (col 4) ... 7 Nov (col 9)
    EXPECT_EQ(WidgetHeat::monthLabels(autumn, 12, calc),
              (std::vector<Grid::Month>{{0, "Sep"}, {4, "Oct"}, {9, "Nov"}}));
    EXPECT_TRUE(WidgetHeat::monthLabels(monday, 1, calc).empty());
    EXPECT_TRUE(WidgetHeat::monthLabels(monday, 0, calc).empty());
}

}  // namespace
}  // namespace horavo
