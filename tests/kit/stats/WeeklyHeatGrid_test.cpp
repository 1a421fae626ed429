/*
 * Checks how logged entries become a grid of days by 24 hour cells, and how that grid becomes
 * drawn runs, time windows and tooltip text. The build step yields the days, one row per day, a
 * listing of entries per day and the largest cell; a row is then cut into runs of slots, a slot
 * index is turned back into a time window, and minutes are read from the day's listing within that
 * window. The cases follow this path, first with hand-made rows and lists, then with real zones.
 * Expected instants are written in UTC while days begin at local midnight, so Prague's 2024-05-15
 * starts at 22:00 on the 14th. The last test compares the build with a second implementation over
 * mixed cases.
 */
#include "kit/stats/WeeklyHeatGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tests/kit/stats/ChartCases.h"
#include "tests/kit/stats/LiteralCharts.h"

namespace horavo {
namespace {

using namespace chart_cases;

// Builds a row with 10 minutes in each named hour. The total and the task's minutes are both set,
// because a cell without a total has no dominant task. Hours index the row directly, so they must
// be 0 to 23.
WeeklyHeatGrid::Row hours(std::vector<std::pair<int, std::string>> filled) {
    WeeklyHeatGrid::Row row{};
    for (const auto& [hour, name] : filled) {
        row[static_cast<std::size_t>(hour)].totalMinutes = 10;
        row[static_cast<std::size_t>(hour)].taskMinutes[name] = 10;
    }
    return row;
}

// Start and end are slot indices, both inclusive; bridged counts the empty slots inside the run
// and is 0 for an unbroken one.
HeatSegment segment(int64_t start, int64_t end, std::string task, int64_t bridged = 0) {
    return {start, end, std::move(task), bridged};
}

// Adds up a day's cells, so a test can tell that minutes were neither lost nor counted twice when
// an entry was split between hours.
double rowMinutes(const WeeklyHeatGrid::Row& row) {
    double sum = 0;
    for (const auto& cell : row) sum += cell.totalMinutes;
    return sum;
}

// Each pair is a width and the whole metrics value expected for it. Zero, negative and NaN widths
// all give {1, 12}, which differs from the {1, 8} of a merely narrow 200.
TEST(HeatMetrics, SquaresPerHourForTheWidth) {
    const std::pair<double, HeatMetrics> cases[] = {
        {400, {1, 14}}, {574, {2, 10}}, {700, {2, 12}}, {1000, {3, 11}}, {1150, {3, 14}},
        {1700, {5, 12}}, {200, {1, 8}}, {285, {1, 9}},  {0, {1, 12}},    {-30, {1, 12}},
        {std::nan(""), {1, 12}},
    };
    for (const auto& [width, expected] : cases) EXPECT_EQ(WeeklyHeatGrid::metrics(width), expected) << width;
    // An infinite width must still give a usable count; only the squares are checked here, not the
    // other number.
    EXPECT_EQ(WeeklyHeatGrid::metrics(INFINITY).squaresPerHour, 1);
}

TEST(HeatOpacity, EmptyCellsAndTheCurve) {
    // No minutes, or fewer, gives a fixed 0.7. This is a case of its own and not the low end of
    // the curve, which goes below it at 0.6 two checks further on.
    EXPECT_EQ(WeeklyHeatGrid::opacity(0, 60), 0.7);
    EXPECT_EQ(WeeklyHeatGrid::opacity(-3, 60), 0.7);
    EXPECT_DOUBLE_EQ(WeeklyHeatGrid::opacity(60, 60), 1.0);
    // 60 * 0.5^2.5 is about 10.6 minutes. Raising that share of the maximum to the power 0.4 gives
    // back 0.5, where 0.2 + 0.8 * 0.5 is 0.6; a full cell gives 0.2 + 0.8 = 1.0.
    EXPECT_NEAR(WeeklyHeatGrid::opacity(60 * std::pow(0.5, 1 / 0.4), 60), 0.6, 1e-12);
    // The result is not capped: minutes above the given maximum go past 1.0, so a caller needs the
    // true maximum to stay within it.
    EXPECT_GT(WeeklyHeatGrid::opacity(120, 60), 1.0);
}

TEST(HeatHourCell, DominantTaskByMinutesThenScalarOrder) {
    HeatHourCell cell;
    EXPECT_EQ(cell.dominantTask(), std::nullopt);
    cell.taskMinutes["A"] = 5;
    EXPECT_EQ(cell.dominantTask(), std::nullopt);  // no total
    cell.totalMinutes = 45;
    cell.taskMinutes["B"] = 40;
    EXPECT_EQ(cell.dominantTask(), "B");

    // Composed É (U+00C9) sorts after Z by scalar value, whichever spelling
    // the name arrived in; a localized order would put Émile first.
    for (const char* emile : {"\u00c9mile", "E\u0301mile"}) {
        HeatHourCell tie;
        tie.totalMinutes = 60;
        tie.taskMinutes[emile] = 30;
        tie.taskMinutes["Zed"] = 30;
        // In the second spelling the name begins with a plain E, which is below Z, so comparing
        // the raw strings would pick it. Getting Zed both times needs the names composed before
        // they are compared.
        EXPECT_EQ(tie.dominantTask(), "Zed") << emile;
    }
}

TEST(HeatSegments, RunsAndBridgedGaps) {
    using Segments = std::vector<HeatSegment>;
    // Hours 10 and 11 are empty, two slots at one square per hour, and the same task stands on
    // both sides, so one run covers 9 to 12 with 2 bridged.
    EXPECT_EQ(WeeklyHeatGrid::segments(hours({{9, "A"}, {12, "A"}}), 1), (Segments{segment(9, 12, "A", 2)}));
    // One more empty hour makes three slots, and the run splits in two with nothing bridged.
    EXPECT_EQ(WeeklyHeatGrid::segments(hours({{9, "A"}, {13, "A"}}), 1),
              (Segments{segment(9, 9, "A"), segment(13, 13, "A")}));
    // The empty hour 10 is slots 40 to 43, and the run goes from 9 * 4 = 36 to 11 * 4 + 3 = 47.
    // Four slots are bridged here but refused at two squares per hour below, so the limit is not
    // one fixed number of slots.
    EXPECT_EQ(WeeklyHeatGrid::segments(hours({{9, "A"}, {11, "A"}}), 4), (Segments{segment(36, 47, "A", 4)}));
    // A gap is bridged only between hours of the same task; between A and B even a single empty
    // hour stays open.
    for (int64_t s : {1, 4}) {
        EXPECT_EQ(WeeklyHeatGrid::segments(hours({{9, "A"}, {11, "B"}}), s),
                  (Segments{segment(9 * s, 9 * s + s - 1, "A"), segment(11 * s, 11 * s + s - 1, "B")}));
    }
    // With two squares per hour two empty hours are four slots: too many.
    EXPECT_EQ(WeeklyHeatGrid::segments(hours({{9, "A"}, {12, "A"}}), 2),
              (Segments{segment(18, 19, "A"), segment(24, 25, "A")}));
    // Neighbouring hours of two tasks, the last hour of the day, a run of three.
    EXPECT_EQ(WeeklyHeatGrid::segments(hours({{0, "A"}, {1, "B"}, {2, "B"}, {3, "B"}, {23, "C"}}), 3),
              (Segments{segment(0, 2, "A"), segment(3, 11, "B"), segment(69, 71, "C")}));
    EXPECT_TRUE(WeeklyHeatGrid::segments(hours({}), 3).empty());
}

TEST(HeatSegments, OddInputsStayBounded) {
    const auto row = hours({{0, "A"}, {1, "A"}, {2, "A"}, {9, "A"}});
    // Zero or negative squares per hour leave no slots to cover, so the result is empty even
    // though the row has data.
    EXPECT_TRUE(WeeklyHeatGrid::segments(row, 0).empty());
    EXPECT_TRUE(WeeklyHeatGrid::segments(row, -2).empty());
    // 24 x s saturates: the slots of the first hours reach the largest index.
    const int64_t huge = std::numeric_limits<int64_t>::max() / 2;
    // 2 * huge is the largest value less 1. Hours 0 and 1 therefore fill the slots up to max - 2,
    // hour 2 has room for slot max - 1 alone, and hour 9 lies past the end and adds no run.
    EXPECT_EQ(WeeklyHeatGrid::segments(row, huge),
              (std::vector<HeatSegment>{segment(0, std::numeric_limits<int64_t>::max() - 1, "A")}));
    // Fewer than 24 cells: the missing hours are empty.
    EXPECT_EQ(WeeklyHeatGrid::segments(std::span(row).first(2), 2), (std::vector<HeatSegment>{segment(0, 3, "A")}));

    // The duplicate drops out only if equal segments also hash alike; the third differs in its
    // task alone and must stay.
    std::unordered_set<HeatSegment> seen{segment(1, 2, "A"), segment(1, 2, "A"), segment(1, 2, "B")};
    EXPECT_EQ(seen.size(), 2u);
}

TEST(HeatSlotRange, SlotsOfTheDay) {
    const DayCalc calc = zone("Europe/Prague");
    // 2024-05-15 (CEST): slot 37 of four per hour is 09:15 to 09:30.
    EXPECT_EQ(WeeklyHeatGrid::slotRange(at(utc(2024, 5, 15, 12)), 37, 4, calc),
              (HeatWindow{utc(2024, 5, 15, 7, 15), utc(2024, 5, 15, 7, 30)}));
    // 143 is 24 * 6 - 1, the last ten minutes of the day: 23:50 to midnight CEST.
    EXPECT_EQ(WeeklyHeatGrid::slotRange(at(utc(2024, 5, 15, 12)), 143, 6, calc),
              (HeatWindow{utc(2024, 5, 15, 21, 50), utc(2024, 5, 15, 22)}));
    // Hours are elapsed from the start of the short day: hour 2 is 03:00-04:00 CEST.
    EXPECT_EQ(WeeklyHeatGrid::slotRange(at(utc(2024, 3, 31, 12)), 2, 1, calc),
              (HeatWindow{utc(2024, 3, 31, 1), utc(2024, 3, 31, 2)}));
    // No squares per hour: an empty window at the start of the day.
    for (int64_t s : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
        // The slot index no longer matters here: both ends are local midnight, 22:00 UTC the day
        // before. The smallest integer is included because negating it would overflow.
        EXPECT_EQ(WeeklyHeatGrid::slotRange(at(utc(2024, 5, 15, 12)), 37, s, calc),
                  (HeatWindow{utc(2024, 5, 14, 22), utc(2024, 5, 14, 22)}))
            << s;
    }
}

// A segment's window is cut as the hour cells are: on a 25-hour day the
// last cell holds two hours, and a segment ending there keeps both in its
// tooltip's minutes; on a 23-hour day the missing hour is an empty window
// at the next day's start.
TEST(HeatWindows, SlotsOfTheLastHourRunToTheDaysEnd) {
    const DayCalc calc = zone("Europe/Prague");
    // 2024-10-27 runs from 00:00 CEST (22:00 UTC) to 00:00 CET (23:00 UTC).
    const Date day = at(utc(2024, 10, 27, 12));
    // Counted from the day's start at 22:00 UTC the evening before, the first entry lies in
    // elapsed hour 22. The second lies in elapsed hour 24, which has no cell of its own, so its 40
    // minutes go to cell 23.
    const std::vector<HoravoTask> tasks = {task("a", "A", {entry(utc(2024, 10, 27, 20, 30), utc(2024, 10, 27, 21)),
                                                           entry(utc(2024, 10, 27, 22, 10), utc(2024, 10, 27, 22, 50))})};
    const WeeklyHeatGrid grid = WeeklyHeatGrid::build(tasks, day, 1, calc);
    // A fatal check, since the lines below index the row and would read out of bounds without it.
    ASSERT_EQ(grid.grid.size(), 1u);
    EXPECT_DOUBLE_EQ(grid.grid[0][23].totalMinutes, 40);
    const std::vector<HeatDayEvent>& listed = grid.eventsByDay.at("2024-10-27");
    for (const int64_t s : {1, 4}) {
        SCOPED_TRACE(s);
        const auto segments = WeeklyHeatGrid::segments(grid.grid[0], s);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0], (HeatSegment{22 * s, 24 * s - 1, "A", 0}));
        // Both indices are inclusive, so the window is the start of the first slot and the end of
        // the last. With four squares per hour these are slots 88 and 95.
        const int64_t start = WeeklyHeatGrid::slotRange(day, segments[0].startFlat, s, calc).start;
        const int64_t end = WeeklyHeatGrid::slotRange(day, segments[0].endFlat, s, calc).end;
        EXPECT_EQ(start, utc(2024, 10, 27, 20));
        EXPECT_EQ(end, utc(2024, 10, 27, 23));
        // 30 + 40 minutes. A window ending 24 elapsed hours into the day, at 22:00 UTC, would miss
        // the second entry and show 30.
        EXPECT_DOUBLE_EQ(WeeklyHeatGrid::minutes(listed, "A", start, end), 70);
        EXPECT_EQ(WeeklyHeatGrid::preciseWindow(listed, start, end, "A"),
                  (HeatWindow{utc(2024, 10, 27, 20, 30), utc(2024, 10, 27, 22, 50)}));
    }
    // The slot before the last keeps its length.
    EXPECT_EQ(WeeklyHeatGrid::slotRange(day, 94, 4, calc),
              (HeatWindow{utc(2024, 10, 27, 21, 30), utc(2024, 10, 27, 21, 45)}));
    // The day's last slot takes up the extra hour: 75 minutes long instead of 15.
    EXPECT_EQ(WeeklyHeatGrid::slotRange(day, 95, 4, calc), (HeatWindow{utc(2024, 10, 27, 21, 45), utc(2024, 10, 27, 23)}));
    // 2024-03-31 has 23 hours: hour 22 ends at midnight, hour 23 is empty there.
    const Date shortDay = at(utc(2024, 3, 31, 12));
    EXPECT_EQ(WeeklyHeatGrid::slotRange(shortDay, 22, 1, calc), (HeatWindow{utc(2024, 3, 31, 21), utc(2024, 3, 31, 22)}));
    EXPECT_EQ(WeeklyHeatGrid::slotRange(shortDay, 23, 1, calc), (HeatWindow{utc(2024, 3, 31, 22), utc(2024, 3, 31, 22)}));
}

TEST(HeatWindows, PreciseWindowAndMinutes) {
    const int64_t nine = utc(2024, 5, 15, 9);
    const int64_t minute = 60000;
    const std::vector<HeatDayEvent> events = {
        {"Design", nine + 10 * minute, nine + 50 * minute},
        {"Other", nine, nine + 60 * minute},
        {"Design", nine + 70 * minute, nine + 80 * minute},
    };
    // The window is wider than the entry, so the entry's own bounds come back; in the next check
    // the window is narrower and its bounds win.
    EXPECT_EQ(WeeklyHeatGrid::preciseWindow(events, nine, nine + 60 * minute, "Design"),
              (HeatWindow{nine + 10 * minute, nine + 50 * minute}));
    EXPECT_EQ(WeeklyHeatGrid::preciseWindow(events, nine + 15 * minute, nine + 30 * minute, "Design"),
              (HeatWindow{nine + 15 * minute, nine + 30 * minute}));
    // The result runs from the first Design minute to the last and passes over the pause from
    // 09:50 to 10:10, so it can be longer than the minutes logged.
    EXPECT_EQ(WeeklyHeatGrid::preciseWindow(events, nine, nine + 120 * minute, "Design"),
              (HeatWindow{nine + 10 * minute, nine + 80 * minute}));
    EXPECT_EQ(WeeklyHeatGrid::preciseWindow({}, nine, nine + 60 * minute, "Design"), std::nullopt);
    // 09:55 to 10:05 falls in Design's pause. Other is running for part of it, but entries of
    // another task do not count.
    EXPECT_EQ(WeeklyHeatGrid::preciseWindow(events, nine + 55 * minute, nine + 65 * minute, "Design"), std::nullopt);

    EXPECT_DOUBLE_EQ(WeeklyHeatGrid::minutes(events, "Design", nine, nine + 60 * minute), 40);
    // 09:45 to 10:15 takes five minutes from the end of the first Design entry and five from the
    // start of the second.
    EXPECT_DOUBLE_EQ(WeeklyHeatGrid::minutes(events, "Design", nine + 45 * minute, nine + 75 * minute), 10);
    EXPECT_DOUBLE_EQ(WeeklyHeatGrid::minutes(events, "Other", nine + 30 * minute, nine + 31 * minute), 1);
    EXPECT_EQ(WeeklyHeatGrid::minutes(events, "Nobody", nine, nine + 60 * minute), 0);
}

TEST(HeatTooltip, PlainTextLines) {
    const DayCalc calc = zone("Europe/Prague");
    const Date day = at(utc(2024, 5, 15, 8));
    // The dash and the arrow are typographic here and must come out as plain "-" and "->" in the
    // text below.
    const std::string timeLine = "09:00 \u2013 10:30 \u2192 11:00";
    const std::string nine =
        "Horavo - time segment\n\nDate: Wednesday, May 15, 2024\n15.5.2024\n\nTask: Design\n"
        "Time logged: 1h 35m 30s\n\n09:00 - 10:30 -> 11:00";
    // Two bridged slots at four per hour are 2 * 15 = 30 minutes, and 95.5 minutes read as 1h 35m
    // 30s. With no bridged slots, as in the next check, the gap line is left out altogether.
    EXPECT_EQ(WeeklyHeatGrid::tooltipPlainText(day, "Design", 95.5, timeLine, 2, 4, calc),
              nine + "\n\nStreak gap (no logged time): 30m 0s");
    EXPECT_EQ(WeeklyHeatGrid::tooltipPlainText(day, "Design", 95.5, timeLine, 0, 4, calc), nine);
    // No squares per hour: the gap reads as nothing rather than trapping.
    for (int64_t s : {0, -3}) {
        EXPECT_EQ(WeeklyHeatGrid::tooltipPlainText(day, "Design", 95.5, timeLine, 2, s, calc),
                  nine + "\n\nStreak gap (no logged time): 0s");
    }
    EXPECT_TRUE(WeeklyHeatGrid::tooltipPlainText(day, "D", 1, "a \u2014 b", 0, 1, calc)
                    .ends_with("\nTask: D\nTime logged: 1m 0s\n\na - b"));
}

TEST(HeatBuild, RowsListingAndMaximum) {
    const DayCalc calc = zone("Europe/Prague");
    const Date now = at(utc(2024, 5, 15, 10));
    const std::vector<HoravoTask> tasks = {
        // 2024-05-12 23:30 to 05-13 00:30 (CEST).
        task("a", "A", {entry(utc(2024, 5, 12, 21, 30), utc(2024, 5, 12, 22, 30))}),
        // 05-13 23:00 to exactly midnight.
        task("b", "B", {entry(utc(2024, 5, 13, 21), utc(2024, 5, 13, 22))}),
        // 42.5 minutes in one hour of 05-14; and an entry that ends before it starts.
        task("c", "C", {entry(utc(2024, 5, 14, 8), utc(2024, 5, 14, 8, 42, 30)),
                        entry(utc(2024, 5, 14, 12), utc(2024, 5, 14, 11))}),
    };
    // The seven days end with the day of now, so the rows are 05-09 to 05-15 and index 3 is 05-12.
    const WeeklyHeatGrid week = WeeklyHeatGrid::build(tasks, now, 7, calc);
    ASSERT_EQ(week.days.size(), 7u);
    ASSERT_EQ(week.grid.size(), 7u);
    EXPECT_EQ(week.days.front().ms(), utc(2024, 5, 8, 22));
    EXPECT_EQ(week.days.back().ms(), utc(2024, 5, 14, 22));
    const WeeklyHeatGrid::Row& may12 = week.grid[3];
    const WeeklyHeatGrid::Row& may13 = week.grid[4];
    EXPECT_DOUBLE_EQ(may12[23].totalMinutes, 30);
    EXPECT_DOUBLE_EQ(may13[0].totalMinutes, 30);
    EXPECT_DOUBLE_EQ(may13[0].taskMinutes.at("A"), 30);
    EXPECT_DOUBLE_EQ(may13[23].taskMinutes.at("B"), 60);
    // Listed under the day it ends at, without adding to it.
    EXPECT_DOUBLE_EQ(rowMinutes(week.grid[5]), 42.5);
    // The listing keeps the entry's own start and end even though it crosses midnight; only the
    // hour cells are cut at the day's edge.
    EXPECT_EQ(week.eventsByDay.at("2024-05-12"), (std::vector<HeatDayEvent>{{"A", utc(2024, 5, 12, 21, 30), utc(2024, 5, 12, 22, 30)}}));
    EXPECT_EQ(week.eventsByDay.at("2024-05-13").size(), 2u);
    EXPECT_EQ(week.eventsByDay.at("2024-05-14").size(), 3u);  // B's end, C's two entries
    EXPECT_EQ(week.maxMinutes, 60);
    EXPECT_TRUE(week.hasData);

    const WeeklyHeatGrid onlyC = WeeklyHeatGrid::build({tasks[2]}, now, 7, calc);
    // The maximum keeps its fraction and is not rounded to whole minutes.
    EXPECT_EQ(onlyC.maxMinutes, 42.5);

    for (int64_t days : {int64_t{0}, int64_t{-4}, std::numeric_limits<int64_t>::min()}) {
        const WeeklyHeatGrid none = WeeklyHeatGrid::build(tasks, now, days, calc);
        EXPECT_TRUE(none.days.empty()) << days;
        EXPECT_TRUE(none.grid.empty());
        // Without data the maximum is 1.0 and not 0, so minutes can still be divided by it.
        EXPECT_EQ(none.maxMinutes, 1.0);
        EXPECT_FALSE(none.hasData);
        EXPECT_TRUE(none.eventsByDay.empty());  // listed only under the grid's days
    }
    // A task without entries still gets its three empty rows: the days depend on the count asked
    // for, not on the data.
    const WeeklyHeatGrid quiet = WeeklyHeatGrid::build({task("z", "Z")}, now, 3, calc);
    EXPECT_EQ(quiet.grid.size(), 3u);
    EXPECT_EQ(quiet.maxMinutes, 1.0);
    EXPECT_FALSE(quiet.hasData);
    EXPECT_TRUE(quiet.eventsByDay.empty());
}

TEST(HeatBuild, HoursAreElapsedFromTheDayStartAndStayInTheirDay) {
    {
        // Prague 2024-03-31 has 23 hours.
        const DayCalc calc = zone("Europe/Prague");
        const std::vector<HoravoTask> tasks = {task("a", "A",
                                                    {entry(utc(2024, 3, 31, 1, 15), utc(2024, 3, 31, 1, 45)),
                                                     entry(utc(2024, 3, 31, 21, 30), utc(2024, 3, 31, 22, 30))})};
        const auto grid = WeeklyHeatGrid::build(tasks, at(utc(2024, 4, 1, 10)), 2, calc);
        ASSERT_EQ(grid.grid.size(), 2u);
        EXPECT_DOUBLE_EQ(grid.grid[0][2].totalMinutes, 30);   // 03:15-03:45 CEST
        EXPECT_DOUBLE_EQ(grid.grid[0][22].totalMinutes, 30);  // 23:30 to midnight
        EXPECT_EQ(grid.grid[0][23].totalMinutes, 0);          // the hour that is not there
        EXPECT_DOUBLE_EQ(grid.grid[1][0].totalMinutes, 30);
        // 30 minutes from the first entry and 60 from the second, which is split evenly by
        // midnight at 22:00 UTC.
        EXPECT_DOUBLE_EQ(rowMinutes(grid.grid[0]) + rowMinutes(grid.grid[1]), 90);
    }
    {
        // Santiago 2023-09-03 begins at 01:00 (-03).
        const DayCalc calc = zone("America/Santiago");
        // The day starts at 04:00 UTC, so the entry is cut at 05:00 into 45 minutes in cell 0 and
        // 45 in cell 1. Cells numbered by the clock would be 1 and 2.
        const std::vector<HoravoTask> tasks = {task("a", "A", {entry(utc(2023, 9, 3, 4, 15), utc(2023, 9, 3, 5, 45))})};
        const auto grid = WeeklyHeatGrid::build(tasks, at(utc(2023, 9, 3, 15)), 1, calc);
        ASSERT_EQ(grid.days.size(), 1u);
        EXPECT_EQ(grid.days[0].ms(), utc(2023, 9, 3, 4));
        EXPECT_DOUBLE_EQ(grid.grid[0][0].totalMinutes, 45);
        EXPECT_DOUBLE_EQ(grid.grid[0][1].totalMinutes, 45);
    }
    {
        // Prague 2024-10-27 has 25 hours: its last cell runs to midnight.
        const DayCalc calc = zone("Europe/Prague");
        const std::vector<HoravoTask> tasks = {task("a", "A",
                                                    {entry(utc(2024, 10, 27, 1, 15), utc(2024, 10, 27, 1, 45)),
                                                     entry(utc(2024, 10, 27, 21, 30), utc(2024, 10, 27, 22, 30)),
                                                     entry(utc(2024, 10, 27, 22, 10), utc(2024, 10, 27, 22, 50))})};
        const auto grid = WeeklyHeatGrid::build(tasks, at(utc(2024, 10, 27, 12)), 1, calc);
        ASSERT_EQ(grid.grid.size(), 1u);
        EXPECT_DOUBLE_EQ(grid.grid[0][3].totalMinutes, 30);  // 02:15-02:45 CET, the second pass
        // The cell covers 21:00 to 23:00 UTC and gets 60 minutes from one entry and 40 from the
        // other. Their overlap counts for both, so a cell, and with it the maximum, can exceed 60.
        EXPECT_DOUBLE_EQ(grid.grid[0][23].totalMinutes, 100);
        EXPECT_DOUBLE_EQ(rowMinutes(grid.grid[0]), 130);
        EXPECT_EQ(grid.maxMinutes, 100);
    }
}

// An entry reaching centuries before and after the grid is clipped to the
// grid's days: its hours inside count in full and it is listed under those
// days only, as a short entry is.
TEST(HeatBuild, AnEntryReachingFarOutsideCountsOnlyOnTheGridsDays) {
    const DayCalc calc = zone("Europe/Prague");
    const Date now = at(utc(2024, 5, 15, 10));
    const HeatDayEvent far{"Far", utc(1, 1, 1), utc(2400, 1, 1)};
    const std::vector<HoravoTask> tasks = {task("f", "Far", {entry(far.from, far.to)}),
                                           task("n", "Near", {entry(utc(2024, 5, 14, 8), utc(2024, 5, 14, 8, 30))})};
    const WeeklyHeatGrid grid = WeeklyHeatGrid::build(tasks, now, 3, calc);
    ASSERT_EQ(grid.grid.size(), 3u);
    // The entry covers the whole grid, so each of the 72 cells must hold exactly one full hour of
    // it.
    for (const auto& row : grid.grid) {
        for (const HeatHourCell& cell : row) EXPECT_DOUBLE_EQ(cell.taskMinutes.at("Far"), 60);
    }
    // Row 1 is 05-14 and 08:00 UTC is 10:00 CEST: 60 minutes of Far and 30 of Near.
    EXPECT_DOUBLE_EQ(grid.grid[1][10].totalMinutes, 90);
    EXPECT_EQ(grid.maxMinutes, 90);
    std::vector<std::string> listedDays;
    for (const auto& [key, events] : grid.eventsByDay) listedDays.push_back(key);
    // The keys are compared in date order, so the listing must hand them out sorted.
    EXPECT_EQ(listedDays, (std::vector<std::string>{"2024-05-13", "2024-05-14", "2024-05-15"}));
    EXPECT_EQ(grid.eventsByDay.at("2024-05-13"), (std::vector<HeatDayEvent>{far}));
    EXPECT_EQ(grid.eventsByDay.at("2024-05-14").size(), 2u);

    // Entries wholly outside, or ending before the day they start, add
    // nothing; one ending at the grid's first midnight is listed there.
    const WeeklyHeatGrid outside = WeeklyHeatGrid::build(
        {task("o", "O", {entry(utc(1, 1, 1), utc(2024, 5, 12, 22) - 1), entry(utc(2024, 5, 15, 22), utc(2400, 1, 1)),
                         entry(utc(2024, 5, 14, 12), utc(2024, 5, 12)), entry(utc(1, 1, 1), utc(2024, 5, 12, 22))})},
        now, 3, calc);
    // The grid runs from 22:00 UTC on 05-12 up to, but not including, 22:00 on 05-15. The first
    // entry ends a millisecond too early and the second starts just as the grid ends; the fourth
    // touches the first midnight, so it is listed without adding minutes.
    EXPECT_FALSE(outside.hasData);
    ASSERT_EQ(outside.eventsByDay.size(), 1u);
    EXPECT_EQ(outside.eventsByDay.at("2024-05-13"), (std::vector<HeatDayEvent>{{"O", utc(1, 1, 1), utc(2024, 5, 12, 22)}}));
}

TEST(HeatBuild, AgreesWithThePerEntryCalendarWalk) {
    forEachMixedCase([](const DayCalc& calc, const std::vector<HoravoTask>& tasks, int64_t centre) {
        // Forty days ending ten days after the centre, so the grid reaches 29 days back and has
        // the centre well inside it.
        const Date now = at(centre + 10 * DAY_MS);
        const WeeklyHeatGrid fast = WeeklyHeatGrid::build(tasks, now, 40, calc);
        const WeeklyHeatGrid slow = literal::heatBuild(tasks, now, 40, calc);
        EXPECT_EQ(fast.days, slow.days);
        EXPECT_EQ(fast.eventsByDay, slow.eventsByDay);
        ASSERT_EQ(fast.grid.size(), slow.grid.size());
        // Rows are compared with ==, not within a tolerance, so a change in how the minutes are
        // summed can fail here through rounding alone.
        for (std::size_t i = 0; i < fast.grid.size(); ++i) EXPECT_EQ(fast.grid[i], slow.grid[i]) << i;
        EXPECT_EQ(fast.maxMinutes, slow.maxMinutes);
        EXPECT_EQ(fast.hasData, slow.hasData);
        // Makes sure the two builds did not agree merely because both were empty.
        EXPECT_TRUE(fast.hasData);
    });
}

}  // namespace
}  // namespace horavo
