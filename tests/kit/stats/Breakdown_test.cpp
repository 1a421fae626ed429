/*
 * Checks how tracked time becomes chart data: day or week rows, totals for groups of tasks, and
 * colours for task names. The tests build tasks from UTC instants, pass them to Analytics, for
 * rows and weekly colours with a fixed now and a zone's DayCalc, and compare the results with
 * numbers worked out by hand. Two tests instead run breakdown beside the plain walk in
 * literal::breakdown and demand equal rows. No state is shared between tests, and the zones are
 * chosen for days that are not 24 hours long.
 */
#include "kit/stats/Breakdown.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/kit/stats/ChartCases.h"
#include "tests/kit/stats/LiteralCharts.h"

namespace horavo {
namespace {

using namespace chart_cases;
using Analytics::BreakdownRow;
using Analytics::Range;
using Slices = std::map<std::string, int64_t>;

// Tests that want whole days pass the next day's first instant minus 1 ms as the end, so that the
// end still lies on the last day wanted.
Range bounded(int64_t from, int64_t to) { return Range{at(from), at(to), ""}; }
// With neither end given, breakdown takes its first day from the entries or, when there are none,
// from now.
const Range UNBOUNDED{std::nullopt, std::nullopt, "All time"};

Slices plain(const BreakdownRow& row) { return Slices(row.slices.begin(), row.slices.end()); }

std::vector<std::string> keys(const std::vector<BreakdownRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.key);
    return out;
}

TEST(Breakdown, FortyTwoDaysAreDailyAndFortyThreeWeeklyAcrossTheClockChange) {
    const DayCalc calc = zone("Europe/Prague");
    const Date now = at(utc(2024, 4, 20, 10));
    // 2024-03-01 00:00 (CET) through the end of 2024-04-11 (CEST).
    const auto daily = Analytics::breakdown({}, bounded(utc(2024, 2, 29, 23), utc(2024, 4, 11, 22) - 1), {}, now, calc);
    // 31 days of March and 11 of April make 42, the longest span still shown by day.
    ASSERT_EQ(daily.size(), 42u);
    EXPECT_EQ(daily.front().key, "2024-03-01");
    EXPECT_EQ(daily.back().key, "2024-04-11");
    // Row 0 is 1 March, so row 30 is 31 March, the day the clocks go forward. It begins at 23:00Z
    // and the next row at 22:00Z, only 23 hours later; rows stepped by a fixed 24 hours would
    // start at 01:00 from April on.
    EXPECT_EQ(daily[30].key, "2024-03-31");
    EXPECT_EQ(daily[30].date.ms(), utc(2024, 3, 30, 23));
    EXPECT_EQ(daily[31].date.ms(), utc(2024, 3, 31, 22));

    // One day more makes 43 and turns the rows into weeks, keyed by their Mondays. 1 March 2024 is
    // a Friday, so the first row is 26 February and its date lies before the range itself.
    const auto weekly = Analytics::breakdown({}, bounded(utc(2024, 2, 29, 23), utc(2024, 4, 12, 22) - 1), {}, now, calc);
    EXPECT_EQ(keys(weekly), (std::vector<std::string>{"2024-02-26", "2024-03-04", "2024-03-11", "2024-03-18",
                                                       "2024-03-25", "2024-04-01", "2024-04-08"}));
    EXPECT_EQ(weekly.front().date.ms(), utc(2024, 2, 25, 23));
    // Rows come from the calendar, not from entries: a period without time keeps its row, with no
    // slices rather than slices of zero.
    for (const auto& row : weekly) {
        EXPECT_TRUE(row.slices.empty());
        EXPECT_EQ(row.totalMs, 0);
    }
}

TEST(Breakdown, WithoutBoundsOrEntriesStartsTwentyNineTimesTwentyFourHoursBack) {
    const DayCalc calc = zone("Europe/Prague");
    // 00:30 CEST less 29 x 24 hours is 23:30 CET on 11 March; at 01:30 it is already 12 March.
    const auto early = Analytics::breakdown({task("a", "A")}, UNBOUNDED, {}, at(utc(2024, 4, 9, 22, 30)), calc);
    // 11 to 31 March gives 21 rows and 1 to 10 April another 10. The task has no entries, so it
    // counts like an empty list and the start comes from now.
    ASSERT_EQ(early.size(), 31u);
    EXPECT_EQ(early.front().key, "2024-03-11");
    EXPECT_EQ(early.back().key, "2024-04-10");
    const auto later = Analytics::breakdown({}, UNBOUNDED, {}, at(utc(2024, 4, 9, 23, 30)), calc);
    ASSERT_EQ(later.size(), 30u);
    EXPECT_EQ(later.front().key, "2024-03-12");
    for (const auto& row : later) EXPECT_EQ(row.totalMs, 0);

    // An entry 100 days back: week rows from its week through this week.
    const auto old = Analytics::breakdown(
        {task("a", "A", {entry(utc(2024, 1, 1, 9), utc(2024, 1, 1, 10))})}, UNBOUNDED, {"a"}, at(utc(2024, 4, 10, 9)),
        calc);
    ASSERT_FALSE(old.empty());
    EXPECT_EQ(old.front().key, "2024-01-01");
    EXPECT_EQ(old.back().key, "2024-04-08");
    EXPECT_EQ(plain(old.front()), (Slices{{"a", 3600000}}));
}

TEST(Breakdown, WeekRowsCountOnlyTheListedDays) {
    const DayCalc calc = zone("Europe/Prague");
    const std::vector<HoravoTask> tasks = {
        task("a", "A",
             {entry(utc(2024, 9, 3, 8), utc(2024, 9, 3, 9)), entry(utc(2024, 10, 27, 22, 30), utc(2024, 10, 27, 23, 30))}),
        task("b", "B", {entry(utc(2024, 9, 4, 8), utc(2024, 9, 4, 8, 45))}),
    };
    // Wednesday 2024-09-04 15:00 (CEST) through the end of 2024-10-31 (CET).
    const auto rows = Analytics::breakdown(tasks, bounded(utc(2024, 9, 4, 13), utc(2024, 10, 31, 23) - 1), {"a"},
                                           at(utc(2024, 11, 5, 12)), calc);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0].key, "2024-09-02");
    EXPECT_EQ(rows[0].date.ms(), utc(2024, 9, 1, 22));
    // Tuesday's hour of a lies before the first listed day.
    EXPECT_EQ(plain(rows[0]), (Slices{{"__other", 2700000}}));
    // What remains is b's 45 minutes. They run from 10:00 to 10:45 local time, before the range's
    // own start at 15:00, and still count: the range picks days, and a picked day counts in full.
    EXPECT_EQ(rows[0].totalMs, 2700000);
    for (std::size_t i = 1; i <= 6; ++i) {
        EXPECT_TRUE(rows[i].slices.empty()) << rows[i].key;
        EXPECT_EQ(rows[i].totalMs, 0);
    }
    EXPECT_EQ(rows[6].key, "2024-10-14");
    EXPECT_EQ(rows[7].key, "2024-10-21");
    // The entry runs from 23:30 on Sunday 27 October to 00:30 on Monday. Midnight, 23:00Z now that
    // winter time holds, cuts it into 30 minutes here and 30 in the next row.
    EXPECT_EQ(plain(rows[7]), (Slices{{"a", 1800000}}));
    EXPECT_EQ(rows[7].label, "Oct 21");
    EXPECT_EQ(rows[7].detail, "Week of October 21, 2024");
    EXPECT_EQ(rows[7].numeric, "21.10.2024");
    EXPECT_EQ(rows[8].key, "2024-10-28");
    EXPECT_EQ(rows[8].date.ms(), utc(2024, 10, 27, 23));
    EXPECT_EQ(plain(rows[8]), (Slices{{"a", 1800000}}));
}

TEST(Breakdown, DayRowsWhereTheDayBeginsAtOne) {
    // Santiago moved its clocks from 00:00 to 01:00 on 2023-09-03.
    const DayCalc calc = zone("America/Santiago");
    const Date now = at(utc(2023, 9, 10, 12));
    const Range range = Analytics::range(Analytics::StatsRange::custom, at(utc(2023, 9, 2, 12)),
                                         at(utc(2023, 9, 3, 12)), now, calc);
    // 2023-09-02 23:30 (-04) to 2023-09-03 01:30 (-03).
    const std::vector<HoravoTask> tasks = {task("a", "A", {entry(utc(2023, 9, 3, 3, 30), utc(2023, 9, 3, 4, 30))})};
    const auto rows = Analytics::breakdown(tasks, range, {"a"}, now, calc);
    ASSERT_EQ(rows.size(), 2u);
    // The first half hour ends at 04:00Z, which is 00:00 by the old offset and 01:00 by the new
    // one. The second row must start at that same instant, or time would be lost or counted twice.
    EXPECT_EQ(plain(rows[0]), (Slices{{"a", 1800000}}));
    EXPECT_EQ(plain(rows[1]), (Slices{{"a", 1800000}}));
    EXPECT_EQ(rows[0].detail, "Saturday, Sep 2, 2023");
    EXPECT_EQ(rows[1].key, "2023-09-03");
    // The day has no midnight, so its date is 01:00 local time, while the key and the texts name
    // the plain date.
    EXPECT_EQ(rows[1].date.ms(), utc(2023, 9, 3, 4));
    EXPECT_EQ(rows[1].label, "Sep 3");
    EXPECT_EQ(rows[1].detail, "Sunday, Sep 3, 2023");
    EXPECT_EQ(rows[1].numeric, "3.9.2023");
    EXPECT_EQ(rows[1].id(), "2023-09-03");
}

TEST(Breakdown, SlicesOfTopIdsAndOthers) {
    const DayCalc calc = zone("Europe/Prague");
    const Date now = at(utc(2024, 5, 20, 10));
    const Range may15 = bounded(utc(2024, 5, 14, 22), utc(2024, 5, 15, 22) - 1);
    // The second entry of y ends before it starts and must add nothing; summed as minus one hour
    // it would leave y at -45 minutes.
    const std::vector<HoravoTask> tasks = {
        task("\u00e9", "Composed", {entry(utc(2024, 5, 15, 8), utc(2024, 5, 15, 9))}),
        task("x", "X", {entry(utc(2024, 5, 15, 9), utc(2024, 5, 15, 9, 30))}),
        task("y", "Y", {entry(utc(2024, 5, 15, 10), utc(2024, 5, 15, 10, 15)), entry(utc(2024, 5, 15, 11), utc(2024, 5, 15, 10))}),
        task("idle", "Idle"),
    };
    // Empty top ids: everything is "other".
    auto rows = Analytics::breakdown(tasks, may15, {}, now, calc);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(plain(rows[0]), (Slices{{"__other", 6300000}}));
    EXPECT_EQ(rows[0].totalMs, 6300000);

    // A decomposed top id names the composed task; a top id without time has no slice.
    rows = Analytics::breakdown(tasks, may15, {"e\u0301", "idle", "x", "x"}, now, calc);
    ASSERT_EQ(rows.size(), 1u);
    // The repeated x adds neither a slice nor time. Only the 15 minutes of y are left for the
    // others.
    EXPECT_EQ(rows[0].slices.size(), 3u);
    EXPECT_EQ(rows[0].slices.at("\u00e9"), 3600000);
    EXPECT_EQ(rows[0].slices.at("x"), 1800000);
    EXPECT_EQ(rows[0].slices.at("__other"), 900000);
    EXPECT_FALSE(rows[0].slices.contains("idle"));

    // A range that ends on a day before it starts has no rows.
    EXPECT_TRUE(Analytics::breakdown(tasks, bounded(utc(2024, 5, 15, 8), utc(2024, 5, 13, 8)), {}, now, calc).empty());
}

TEST(Breakdown, AgreesWithTheDayByTaskWalk) {
    forEachMixedCase([](const DayCalc& calc, const std::vector<HoravoTask>& tasks, int64_t centre) {
        const Date now = at(centre + 3 * DAY_MS);
        // Slices go by id, not by name: t6 shares its name with t1 in the mixed tasks but is no
        // top id, so its time belongs to the others.
        const std::vector<std::string> top = {"t1", "t3", "t4"};
        const Range ranges[] = {
            bounded(centre - 10 * DAY_MS, centre + 5 * DAY_MS),   // daily
            bounded(centre - 60 * DAY_MS, centre + 30 * DAY_MS),  // weekly
            bounded(centre + 2 * HOUR_MS, centre + 3 * HOUR_MS),  // one day
            UNBOUNDED,
        };
        for (const Range& range : ranges) {
            const auto fast = Analytics::breakdown(tasks, range, top, now, calc);
            const auto slow = literal::breakdown(tasks, range, top, now, calc);
            // A mismatch must stop here, since the loop indexes both lists up to the size of the
            // first. Inside the lambda the assertion leaves only the current case, and the
            // remaining cases still run.
            ASSERT_EQ(keys(fast), keys(slow));
            for (std::size_t i = 0; i < fast.size(); ++i) {
                EXPECT_EQ(fast[i].date, slow[i].date);
                EXPECT_EQ(fast[i].label, slow[i].label);
                EXPECT_EQ(fast[i].detail, slow[i].detail);
                EXPECT_EQ(fast[i].numeric, slow[i].numeric);
                EXPECT_EQ(plain(fast[i]), plain(slow[i])) << fast[i].key;
                EXPECT_EQ(fast[i].totalMs, slow[i].totalMs);
            }
        }
    });
}

// Entries covering many whole days, overlapping each other, in the top
// slices and in the others, beside short ones: the same rows as visiting
// every task on every day, daily and weekly, bounded and not.
TEST(Breakdown, LongEntriesAgreeWithTheDayByTaskWalk) {
    for (const char* name : {"Europe/Prague", "Pacific/Apia"}) {
        SCOPED_TRACE(name);
        const DayCalc calc = zone(name);
        // Apia skipped the date 2011-12-30, so there the long entries run over a calendar with a
        // missing day, while Prague has the same instants without a gap.
        const int64_t centre = utc(2011, 12, 30, 12);
        // In top, two entries lie inside a third. In other, one entry ends 1 ms past a whole
        // number of days and one is reversed. The entry of later runs on long after now.
        const std::vector<HoravoTask> tasks = {
            task("top", "Top", {entry(centre - 400 * DAY_MS + 5 * HOUR_MS, centre + 40 * DAY_MS),
                                entry(centre - 3 * DAY_MS, centre + 2 * DAY_MS + 7 * HOUR_MS),
                                entry(centre - 3 * DAY_MS, centre - 2 * DAY_MS)}),
            task("other", "Other", {entry(centre - 90 * DAY_MS, centre - 80 * DAY_MS + 1),
                                    entry(centre - 85 * DAY_MS + HOUR_MS, centre - 20 * DAY_MS),
                                    entry(centre + 10 * DAY_MS, centre + 9 * DAY_MS),
                                    entry(centre + HOUR_MS, centre + 2 * HOUR_MS)}),
            task("later", "Later", {entry(centre + 5 * DAY_MS, centre + 900 * DAY_MS)}),
        };
        const Date now = at(centre + 45 * DAY_MS);
        const std::vector<std::string> top = {"top", "later"};
        // The first range touches at most 36 dates and gives day rows. The second spans about 130
        // days and the open one reaches back 400 days to the first entry, so both give week rows.
        for (const Range& range : {bounded(centre - 20 * DAY_MS, centre + 15 * DAY_MS),
                                   bounded(centre - 100 * DAY_MS, centre + 30 * DAY_MS), UNBOUNDED}) {
            const auto fast = Analytics::breakdown(tasks, range, top, now, calc);
            const auto slow = literal::breakdown(tasks, range, top, now, calc);
            ASSERT_EQ(keys(fast), keys(slow));
            for (std::size_t i = 0; i < fast.size(); ++i) {
                EXPECT_EQ(plain(fast[i]), plain(slow[i])) << fast[i].key;
                EXPECT_EQ(fast[i].totalMs, slow[i].totalMs);
            }
        }
    }
}

// The members hold the caller's tasks without copying their entries, and
// keep them when the caller's list changes or goes.
TEST(GroupTotals, MembersShareTheCallersEntries) {
    auto list = std::make_unique<std::vector<HoravoTask>>(std::vector<HoravoTask>{
        task("a", "A", {entry(0, HOUR_MS), entry(2 * HOUR_MS, 3 * HOUR_MS)}), task("b", "B", {entry(0, 30 * 60000)})});
    const auto totals = Analytics::groupTotals({TaskGroup("g", "G", std::nullopt, {"b", "a", "a"})}, *list);
    ASSERT_EQ(totals.size(), 1u);
    ASSERT_EQ(totals[0].members.size(), 3u);
    // Member 0 is a although the group lists b first, because members are sorted by time: 2 hours
    // against 30 minutes. Sharing has to be checked before the edits below, which part the list
    // from the members.
    EXPECT_TRUE(totals[0].members[0].task.events.sharesWith((*list)[0].events));
    (*list)[0].events.edit()[0].to = Date::fromMs(9 * HOUR_MS);
    (*list)[1].events.push_back(entry(5 * HOUR_MS, 6 * HOUR_MS));
    // The list is on the heap so that it can go here. Had the members merely pointed into it, the
    // reads below would touch freed memory.
    list.reset();
    // Written out: a copy of the list taken before would share the members'
    // buffers, so a change that leaked into them would change it too.
    const std::vector<EntrySpan> a = {{"e", 0, HOUR_MS}, {"e", 2 * HOUR_MS, 3 * HOUR_MS}};
    const std::vector<EntrySpan> b = {{"e", 0, 30 * 60000}};
    EXPECT_EQ(totals[0].members[0].task.id, "a");
    EXPECT_EQ(spans(totals[0].members[0].task), a);
    EXPECT_EQ(totals[0].members[1].task.id, "a");
    EXPECT_EQ(spans(totals[0].members[1].task), a);
    EXPECT_EQ(totals[0].members[2].task.id, "b");
    EXPECT_EQ(spans(totals[0].members[2].task), b);
    EXPECT_EQ(totals[0].ms, 4 * HOUR_MS + 30 * 60000);
}

TEST(GroupTotals, MembersOrphansAndCopyText) {
    const std::vector<HoravoTask> tasks = {
        task("d", "Design", {entry(0, 3600000)}),
        task("r", "Review", {entry(0, 1800000), entry(5000, 1000)}),
        task("d", "Second design", {entry(0, 9000000)}),
        task("\u00e9", "Accent", {entry(0, 60000)}),
    };
    TaskGroup client("g1", "Client", std::nullopt, {"r", "x1", "d", "x2"});
    TaskGroup empty("g2", "Empty", std::nullopt, {});
    TaskGroup twice("g3", "Twice", std::nullopt, {"r", "e\u0301", "r"});
    const auto totals = Analytics::groupTotals({client, empty, twice}, tasks);
    ASSERT_EQ(totals.size(), 3u);

    EXPECT_EQ(totals[0].id(), "g1");
    EXPECT_EQ(totals[0].group, client);
    ASSERT_EQ(totals[0].members.size(), 2u);
    // The first task of id "d" wins, and members are largest first.
    EXPECT_EQ(totals[0].members[0].task.name, "Design");
    EXPECT_EQ(totals[0].members[0].ms, 3600000);
    EXPECT_EQ(totals[0].members[1].task.name, "Review");
    EXPECT_EQ(totals[0].members[1].ms, 1800000);
    EXPECT_EQ(totals[0].ms, 5400000);
    // Ids without a task keep the order of the group's list and add no time; the copied text gives
    // only their number.
    EXPECT_EQ(totals[0].orphanIds, (std::vector<std::string>{"x1", "x2"}));
    EXPECT_EQ(Analytics::groupCopyText(totals[0]),
              "Client \u2014 1h 30m\n  \u00b7 Design: 1h\n  \u00b7 Review: 30m\n"
              "  \u00b7 2 removed task(s) (no longer in app)");

    EXPECT_EQ(totals[1].ms, 0);
    EXPECT_TRUE(totals[1].members.empty());
    EXPECT_TRUE(totals[1].orphanIds.empty());
    EXPECT_EQ(Analytics::groupCopyText(totals[1]), "Empty \u2014 0s");

    // A repeated id counts twice; equal totals keep their order.
    ASSERT_EQ(totals[2].members.size(), 3u);
    // The group lists Accent between the two Reviews, and sorting by time moves it last. 30 + 30 +
    // 1 minutes make the 3,660,000 ms below.
    EXPECT_EQ(totals[2].members[0].task.name, "Review");
    EXPECT_EQ(totals[2].members[1].task.name, "Review");
    EXPECT_EQ(totals[2].members[2].task.name, "Accent");
    EXPECT_EQ(totals[2].ms, 3660000);
    EXPECT_TRUE(totals[2].orphanIds.empty());
}

TEST(WeeklyTaskColors, WindowIsTenCalendarDaysWithoutTodaysLastMillisecond) {
    const DayCalc calc = zone("Europe/Prague");
    // 2024-11-04 12:00 (CET); the window is [2024-10-25T22:00Z, 2024-11-04T22:59:59.999Z).
    const Date now = at(utc(2024, 11, 4, 11));
    // The clock change on 27 October lies inside the window. Going back nine times 24 hours from
    // today's midnight would start it at 01:00 on 26 October and lose the hour of Full, so the
    // days must be counted on the calendar.
    const std::vector<HoravoTask> tasks = {
        task("before", "Before", {entry(utc(2024, 10, 25, 20), utc(2024, 10, 25, 22))}),
        task("edge", "Edge", {entry(utc(2024, 11, 4, 22), utc(2024, 11, 4, 23))}),
        task("full", "Full", {entry(utc(2024, 10, 25, 22), utc(2024, 10, 25, 23))}),
    };
    const auto colors = Analytics::weeklyTaskColors(tasks, std::nullopt, now, calc);
    // Edge counts 3,599,999 ms and Full, on 26 October, the whole hour.
    EXPECT_EQ(colors.order, (std::vector<std::string>{"Full", "Edge"}));
    // Colours are handed out by rank, so the single millisecond cut from Edge also decides who
    // gets the first one.
    EXPECT_EQ(colors.colors.at("Full"), "#3b82f6");
    EXPECT_EQ(colors.colors.at("Edge"), "#f97316");
    // Before ends exactly where the window starts, so none of its time counts and it gets no
    // colour.
    EXPECT_FALSE(colors.colors.contains("Before"));
    EXPECT_FALSE(colors.hasOther);
}

TEST(WeeklyTaskColors, FiveByTimeThenTheLiveTask) {
    const DayCalc calc = zone("Europe/Prague");
    const Date now = at(utc(2024, 11, 4, 11));
    const auto minutes = [](int n) {
        return std::vector<TimeEvent>{entry(utc(2024, 11, 3, 8), utc(2024, 11, 3, 8) + n * 60000)};
    };
    const std::vector<HoravoTask> tasks = {
        task("a", "A", minutes(10)), task("b", "B", minutes(60)), task("c", "C", minutes(30)),
        task("d", "D", minutes(50)), task("e", "E", minutes(40)), task("f", "F", minutes(5)),
        task("idle", "Idle"),
    };
    auto colors = Analytics::weeklyTaskColors(tasks, "f", now, calc);
    // B to A are the five largest, from 60 down to 10 minutes. F is appended because it is live,
    // not for its 5 minutes.
    EXPECT_EQ(colors.order, (std::vector<std::string>{"B", "D", "E", "C", "A", "F"}));
    EXPECT_TRUE(colors.hasOther);
    EXPECT_EQ(colors.colors.at("B"), "#3b82f6");
    EXPECT_EQ(colors.colors.at("A"), "#ec4899");
    // F is the sixth task of the list: yearly palette position 5.
    EXPECT_EQ(colors.colors.at("F"), "#14b8a6");

    // A live task without time is coloured too; one already coloured, or
    // an unknown id, changes nothing.
    colors = Analytics::weeklyTaskColors(tasks, "idle", now, calc);
    EXPECT_EQ(colors.order.back(), "Idle");
    // Idle is at position 6 of the list, where the six colours start again, so a live task can
    // have the same colour as the largest one, here B.
    EXPECT_EQ(colors.colors.at("Idle"), "#3b82f6");
    EXPECT_EQ(Analytics::weeklyTaskColors(tasks, "b", now, calc).order.size(), 5u);
    EXPECT_EQ(Analytics::weeklyTaskColors(tasks, "nobody", now, calc).order.size(), 5u);

    // Two tasks of one name among the five share the colour of the later one.
    const std::vector<HoravoTask> namesakes = {
        task("p", "Same", minutes(30)), task("q", "Other", minutes(20)), task("r", "Same", minutes(10))};
    colors = Analytics::weeklyTaskColors(namesakes, std::nullopt, now, calc);
    // The order has one item per task, while colours are keyed by name: the third rank overwrites
    // the colour of the first, leaving two names for three items.
    EXPECT_EQ(colors.order, (std::vector<std::string>{"Same", "Other", "Same"}));
    EXPECT_EQ(colors.colors.size(), 2u);
    EXPECT_EQ(colors.colors.at("Same"), "#10b981");
}

TEST(YearlyTaskColors, PaletteByPositionLaterNameWins) {
    std::vector<HoravoTask> tasks;
    for (int i = 0; i < 7; ++i) tasks.push_back(task(std::to_string(i), "T" + std::to_string(i)));
    tasks.push_back(task("7", "T2"));
    const auto colors = Analytics::yearlyTaskColors(tasks);
    EXPECT_EQ(colors.size(), 7u);
    EXPECT_EQ(colors.at("T0"), "#3b82f6");
    EXPECT_EQ(colors.at("T5"), "#14b8a6");
    // The palette has six colours, so position 6 takes the first again, and position 7 the second.
    EXPECT_EQ(colors.at("T6"), "#3b82f6");
    // The eighth task (position 7) gives T2 the second colour instead of the third.
    EXPECT_EQ(colors.at("T2"), "#f97316");
    EXPECT_TRUE(Analytics::yearlyTaskColors({}).empty());
}

}  // namespace
}  // namespace horavo
