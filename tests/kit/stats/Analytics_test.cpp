/*
 * Checks the time statistics over tasks: turning a chosen period into a pair of millisecond
 * bounds, summing the parts of entries that fall inside them, adding the running timer, ordering
 * tasks and building a summary. Expected instants are worked out by hand in UTC and compared with
 * results computed through a zone's calendar, so a wrong offset or day boundary shows up as a
 * different number. Small builders make tasks and entries, and the range from one call is usually
 * passed on to the sums and the summary. An end bound is the last millisecond of its day and still
 * counts, which is why so many expectations end in "- 1". Prague and Santiago are used because
 * their clock changes differ: Santiago's fall on midnight and move the start of a day.
 */
#include "kit/stats/Analytics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/kit/stats/ChartCases.h"

namespace horavo {
namespace {

using Analytics::Range;
using Analytics::StatsRange;
using Analytics::TaskTotal;

// Epoch milliseconds of a UTC wall time; local times below are written as
// UTC minus the zone's offset on that date, so expectations do not lean on
// the calendar under test.
int64_t utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    namespace c = std::chrono;
    const c::sys_days date{c::year{y} / c::month{mo} / c::day{d}};
    // The clock part is summed as int seconds, at most 86399 for a normal time of day, and widened
    // to 64 bits before the scaling to milliseconds.
    return c::duration_cast<c::milliseconds>(date.time_since_epoch()).count() +
           ((h * 60 + mi) * 60 + s) * int64_t{1000};
}

// An unknown name records a failure and carries on with UTC, so the optional is not dereferenced
// empty and the test still runs to its end. The name is printed because a system without that
// zone's data would otherwise be hard to tell from a calendar error.
DayCalc zone(const char* name) {
    auto found = TimeZone::named(name);
    EXPECT_TRUE(found.has_value()) << name;
    return DayCalc(found ? *found : TimeZone::utc());
}

// The two instants are taken as given, with no check of their order, so tests can build
// zero-length and reversed entries. The task id is a fixed "t" whatever task the entry is put in;
// the sums expected below therefore depend on which task holds an entry, not on the id written in
// it.
TimeEvent entry(int64_t from, int64_t to, std::string id = "e") {
    return TimeEvent{std::move(id), Date::fromMs(from), Date::fromMs(to), "work", "t", std::nullopt, std::nullopt};
}

HoravoTask task(std::string id, std::vector<TimeEvent> events = {}, bool hidden = false) {
    HoravoTask t;
    t.id = std::move(id);
    // Reads t.id, not the parameter, which the line before has moved from.
    t.name = "Task " + t.id;
    t.hidden = hidden;
    t.events = std::move(events);
    return t;
}

// Reduces a list to its ids so that an order can be compared as a whole and a failure prints
// readable names instead of entire tasks.
std::vector<std::string> ids(const std::vector<HoravoTask>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t.id);
    return out;
}

TEST(StatsRange, RawValuesLabelsAndCases) {
    using enum StatsRange;
    // The order is checked too, so adding or moving a case has to be reflected here.
    EXPECT_EQ(allCases<StatsRange>(), (std::array{today, week, month, alltime, custom}));
    const std::pair<StatsRange, std::string_view> labels[] = {
        {today, "Today"}, {week, "Week"}, {month, "Month"}, {alltime, "All Time"}, {custom, "Custom"}};
    // Labels are display text and raw values are the parseable form. The round trip proves that
    // rawValue and fromRawValue agree for these five cases without writing out each raw string.
    for (const auto& [range, text] : labels) {
        EXPECT_EQ(Analytics::label(range), text);
        EXPECT_EQ(fromRawValue<StatsRange>(rawValue(range)), range);
    }
    EXPECT_EQ(rawValue(alltime), "alltime");
    // Parsing is exact: a label, different capitals, inner or outer spaces, an empty string and a
    // trailing newline are each refused, not trimmed or folded to a near match.
    for (const char* bad : {"Today", "all time", "allTime", " week", "", "custom\n"}) {
        EXPECT_FALSE(fromRawValue<StatsRange>(bad).has_value()) << bad;
    }
}

// Thursday 14 March 2024, 15:30 in Prague (CET, UTC+1).
const int64_t PRAGUE_NOW = utc(2024, 3, 14, 14, 30);

TEST(Range, PeriodsInPrague) {
    const DayCalc calc = zone("Europe/Prague");
    const Date now = Date::fromMs(PRAGUE_NOW);
    struct Case {
        StatsRange period;
        std::optional<int64_t> from, to;
        std::string label;
    };
    // Prague midnight is 23:00 UTC of the day before in winter and 22:00 in summer. Today
    // therefore runs from 13 March 23:00 UTC to one millisecond before 14 March 23:00. The week
    // holding Thursday the 14th starts on Monday the 11th. March starts at 29 February 23:00 UTC
    // but ends just before 31 March 22:00, so adding 31 times 24 hours to its start would end it
    // an hour late.
    const Case cases[] = {
        {StatsRange::today, utc(2024, 3, 13, 23), utc(2024, 3, 14, 23) - 1, "Mar 14, 2024"},
        {StatsRange::week, utc(2024, 3, 10, 23), utc(2024, 3, 17, 23) - 1, "Mar 11 \u2013 Mar 17, 2024"},
        // The month ends after the switch to summer time (UTC+2).
        {StatsRange::month, utc(2024, 2, 29, 23), utc(2024, 3, 31, 22) - 1, "March 2024"},
        {StatsRange::alltime, std::nullopt, std::nullopt, "All time"},
        // Custom without bounds is today.
        {StatsRange::custom, utc(2024, 3, 13, 23), utc(2024, 3, 14, 23) - 1, "Mar 14 \u2013 Mar 14, 2024"},
    };
    for (const auto& c : cases) {
        const Range r = Analytics::range(c.period, std::nullopt, std::nullopt, now, calc);
        SCOPED_TRACE(std::string(rawValue(c.period)));
        // Presence is compared first, and the values only when both sides have one. A missing
        // bound is then reported as a failure, with no read of an empty optional.
        EXPECT_EQ(r.from.has_value(), c.from.has_value());
        EXPECT_EQ(r.to.has_value(), c.to.has_value());
        if (r.from && c.from) {
            EXPECT_EQ(r.from->ms(), *c.from);
        }
        if (r.to && c.to) {
            EXPECT_EQ(r.to->ms(), *c.to);
        }
        EXPECT_EQ(r.label, c.label);
    }
}

TEST(Range, LabelsAndBoundsFollowTheGivenZone) {
    // 23:30 UTC on 31 December is already New Year in Prague, still the old
    // year in Santiago (UTC-3 in summer).
    const Date now = Date::fromMs(utc(2024, 12, 31, 23, 30));
    // One instant is used for both zones, so any difference between the results comes from the
    // calendar passed in and not from the clock or the machine's own zone.
    const DayCalc prague = zone("Europe/Prague");
    const DayCalc santiago = zone("America/Santiago");

    EXPECT_EQ(Analytics::range(StatsRange::today, {}, {}, now, prague).label, "Jan 1, 2025");
    EXPECT_EQ(Analytics::range(StatsRange::today, {}, {}, now, santiago).label, "Dec 31, 2024");
    // A week that spans New Year shows just the year of its last day: Monday 30 December belongs
    // to 2024, yet the label ends in 2025.
    EXPECT_EQ(Analytics::range(StatsRange::week, {}, {}, now, prague).label, "Dec 30 \u2013 Jan 5, 2025");
    EXPECT_EQ(Analytics::range(StatsRange::month, {}, {}, now, prague).label, "January 2025");
    EXPECT_EQ(Analytics::range(StatsRange::month, {}, {}, now, santiago).label, "December 2024");
    // Midnight in Santiago at UTC-3 is 03:00 UTC.
    EXPECT_EQ(Analytics::range(StatsRange::today, {}, {}, now, santiago).from->ms(), utc(2024, 12, 31, 3));

    // In Santiago 8 September 2024 begins at 01:00 (UTC-3): midnight is skipped.
    const Range dstDay = Analytics::range(StatsRange::today, {}, {}, Date::fromMs(utc(2024, 9, 8, 15)), santiago);
    EXPECT_EQ(dstDay.from->ms(), utc(2024, 9, 8, 4));
    // The end is the next midnight less 1 ms, not the start plus 24 hours. From 04:00 UTC to 03:00
    // UTC the next day is 23 hours, so a fixed day length would run an hour into 9 September.
    EXPECT_EQ(dstDay.to->ms(), utc(2024, 9, 9, 3) - 1);
    EXPECT_EQ(dstDay.label, "Sep 8, 2024");
}

TEST(Range, CustomBoundsAreWholeDaysAndKeepTheirOrder) {
    const DayCalc calc = zone("Europe/Prague");
    const Date now = Date::fromMs(PRAGUE_NOW);
    const Date lateFrom = Date::fromMs(utc(2024, 3, 20, 9));
    const Date earlyTo = Date::fromMs(utc(2024, 3, 5, 9));

    // Each bound is widened by itself: the start moves back to its day's midnight and the end
    // moves to its day's last millisecond. 20 March 10:00 in Prague becomes 19 March 23:00 UTC,
    // and 5 March 10:00 becomes 5 March 23:00 UTC less 1 ms. The pair is not swapped, and the
    // label shows the same reversed order.
    const Range reversed = Analytics::range(StatsRange::custom, lateFrom, earlyTo, now, calc);
    EXPECT_EQ(reversed.from->ms(), utc(2024, 3, 19, 23));
    EXPECT_EQ(reversed.to->ms(), utc(2024, 3, 5, 23) - 1);
    EXPECT_EQ(reversed.label, "Mar 20 \u2013 Mar 5, 2024");
    // A reversed range counts nothing.
    const HoravoTask busy = task("a", {entry(utc(2024, 3, 1), utc(2024, 3, 30))});
    EXPECT_EQ(Analytics::taskMs(busy, reversed.from, reversed.to), 0);

    // One bound given: the other is now's day.
    const Range fromOnly = Analytics::range(StatsRange::custom, earlyTo, std::nullopt, now, calc);
    EXPECT_EQ(fromOnly.from->ms(), utc(2024, 3, 4, 23));
    EXPECT_EQ(fromOnly.to->ms(), utc(2024, 3, 14, 23) - 1);
    EXPECT_EQ(fromOnly.label, "Mar 5 \u2013 Mar 14, 2024");

    // The custom dates are read only for the custom period.
    EXPECT_EQ(Analytics::range(StatsRange::today, lateFrom, earlyTo, now, calc).label, "Mar 14, 2024");
}

TEST(Window, EdgesOfAPeriod) {
    // Today in Prague: S is 00:00, E is 23:59:59.999.
    const DayCalc calc = zone("Europe/Prague");
    const Date now = Date::fromMs(PRAGUE_NOW);
    const int64_t S = utc(2024, 3, 13, 23);
    const int64_t E = utc(2024, 3, 14, 23) - 1;
    struct Case {
        const char* what;
        int64_t from, to, ms;
    };
    // The last millisecond of the day counts in full, so the window is effectively from S up to
    // but not including E + 1. An entry starting at E gets 1 ms and one starting at E + 1 gets
    // nothing. An entry ending at E + 1 keeps its whole hour, and one covering the day gets E + 1
    // - S, the full 24 hours. Reversed and empty entries give 0, not a negative amount.
    const Case cases[] = {
        {"ends exactly at S", S - HOUR_MS, S, 0},
        {"ends 1 ms after S", S - HOUR_MS, S + 1, 1},
        {"starts at E, ends after it", E, E + HOUR_MS, 1},
        {"starts at the next midnight", E + 1, E + HOUR_MS, 0},
        {"ends at the last millisecond", E - HOUR_MS, E, HOUR_MS},
        {"ends exactly at midnight", E + 1 - HOUR_MS, E + 1, HOUR_MS},
        {"covers the whole day and more", S - HOUR_MS, E + HOUR_MS, E + 1 - S},
        {"inside the day", S + HOUR_MS, S + 2 * HOUR_MS, HOUR_MS},
        {"ends before it starts", S + 2 * HOUR_MS, S + HOUR_MS, 0},
        {"zero length", S + HOUR_MS, S + HOUR_MS, 0},
    };
    const Range today = Analytics::range(StatsRange::today, {}, {}, now, calc);
    // The same entry is measured by every route that applies the window: one task over a range,
    // one task today, a list today, the summary, and a single entry with raw millisecond bounds.
    // All must agree on the edges, or two views of the same day would show different totals.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HoravoTask t = task("a", {entry(c.from, c.to)});
        EXPECT_EQ(Analytics::taskMs(t, today.from, today.to), c.ms);
        EXPECT_EQ(Analytics::todayMs(t, now, calc), c.ms);
        // The same task twice counts twice; the list sum does not remove duplicates by id.
        EXPECT_EQ(Analytics::todayMs(std::vector{t, t}, now, calc), 2 * c.ms);
        EXPECT_EQ(Analytics::statsSummary({t}, today, calc).totalMs, c.ms);
        EXPECT_EQ(Analytics::entryWindowMs(t.events[0], S, E), c.ms);
    }
}

TEST(Window, UnboundedRangesGiveTheWholeTotal) {
    // The lengths are 5000, a reversed entry that counts as 0, and 500, hence 5500 in total.
    const HoravoTask t = task("a", {entry(0, 5000), entry(10000, 4000), entry(20000, 20500)});
    const std::optional<Date> bound = Date::fromMs(1000);
    EXPECT_EQ(Analytics::taskMs(t, std::nullopt, std::nullopt), 5500);
    // A single bound does not cut anything. Clipping starts when both are present, so a half-open
    // range gives the whole total, although the bound at 1000 lies inside the first entry.
    EXPECT_EQ(Analytics::taskMs(t, bound, std::nullopt), 5500);
    EXPECT_EQ(Analytics::taskMs(t, std::nullopt, bound), 5500);
    // With both bounds the first entry keeps 1000 to 5000, which is 4000 ms, and the last keeps
    // 20000 to 20099 with the final millisecond included, which is 100 ms.
    EXPECT_EQ(Analytics::taskMs(t, Date::fromMs(1000), Date::fromMs(20099)), 4000 + 100);
}

TEST(TodayMs, DaysWithoutAMidnightAndOfTwentyFiveHours) {
    const DayCalc santiago = zone("America/Santiago");
    // 7 September 23:30 (UTC-4) to 8 September 01:30 (UTC-3): one real hour,
    // of which the half after the skipped midnight belongs to the 8th.
    const HoravoTask night = task("n", {entry(utc(2024, 9, 8, 3, 30), utc(2024, 9, 8, 4, 30))});
    // The 8th starts at 04:00 UTC, the midpoint of the entry. The half hour after it goes to the
    // 8th and the half hour before it to the 7th, so the two days share the real hour without a
    // gap or an overlap.
    EXPECT_EQ(Analytics::todayMs(night, Date::fromMs(utc(2024, 9, 8, 15)), santiago), 30 * MINUTE_MS);
    EXPECT_EQ(Analytics::todayMs(night, Date::fromMs(utc(2024, 9, 7, 15)), santiago), 30 * MINUTE_MS);

    // 6 April 2024 has 25 hours in Santiago (back to UTC-4 at midnight).
    const HoravoTask allDay = task("d", {entry(utc(2024, 4, 5), utc(2024, 4, 8))});
    EXPECT_EQ(Analytics::todayMs(allDay, Date::fromMs(utc(2024, 4, 6, 15)), santiago), 25 * HOUR_MS);
    EXPECT_EQ(Analytics::todayMs(allDay, Date::fromMs(utc(2024, 9, 8, 15)), santiago), 0);
}

TEST(TodayMs, ListCountsHiddenTasksAndEmptyListIsZero) {
    const DayCalc calc = zone("Europe/Prague");
    const Date now = Date::fromMs(PRAGUE_NOW);
    // 08:00 UTC is 09:00 in Prague.
    const int64_t nine = utc(2024, 3, 14, 8);
    const std::vector<HoravoTask> tasks = {
        task("a", {entry(nine, nine + HOUR_MS)}),
        task("h", {entry(nine, nine + 2 * HOUR_MS)}, true),
        task("y", {entry(nine - DAY_MS, nine - DAY_MS + HOUR_MS)}),
    };
    // One hour from the visible task plus two from the hidden one; the third task's hour lies a
    // day earlier and adds nothing.
    EXPECT_EQ(Analytics::todayMs(tasks, now, calc), 3 * HOUR_MS);
    // The type is written out because todayMs takes a single task as well as a list, and a bare
    // pair of braces could stand for either.
    EXPECT_EQ(Analytics::todayMs(std::vector<HoravoTask>{}, now, calc), 0);
}

TEST(WithLive, AppendsTheSyntheticEntry) {
    const int64_t start = utc(2024, 3, 14, 8);
    const int64_t now = start + 90 * MINUTE_MS;
    const std::vector<HoravoTask> tasks = {task("a", {entry(0, 1000)}), task("b"), task("c", {entry(5, 6)})};

    const auto live = Analytics::withLive(tasks, Analytics::Running{"b", start}, now);
    // A fatal check, since the lines below index into the list. The running task stays in its
    // place; it is not moved to the front, which is the job of sortTasks.
    ASSERT_EQ(ids(live), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(live[0], tasks[0]);
    EXPECT_EQ(live[2], tasks[2]);
    ASSERT_EQ(live[1].events.size(), 1u);
    // The added entry carries a fixed id and title and the id of the task it joins. Code that
    // tells it from stored entries by its id would break if this text changed.
    const TimeEvent expected{"live-timer", Date::fromMs(start), Date::fromMs(now), "Time entry", "b",
                             std::nullopt, std::nullopt};
    EXPECT_EQ(live[1].events[0], expected);
    EXPECT_TRUE(tasks[1].events.empty());  // the caller's list is a value

    // Appended after the stored entries.
    const auto onA = Analytics::withLive(tasks, Analytics::Running{"a", start}, now);
    ASSERT_EQ(onA[0].events.size(), 2u);
    EXPECT_EQ(onA[0].events[0], tasks[0].events[0]);
    EXPECT_EQ(onA[0].events[1].id, "live-timer");

    // A start later than now gives a zero-length entry.
    const auto early = Analytics::withLive(tasks, Analytics::Running{"c", now + 5000}, now);
    EXPECT_EQ(early[2].events.back().from, Date::fromMs(now + 5000));
    EXPECT_EQ(early[2].events.back().to, Date::fromMs(now + 5000));

    // No running timer, an id that no task has, and an empty list each give back the input as it
    // was. No task is created to hold a timer that matches nothing.
    EXPECT_EQ(Analytics::withLive(tasks, std::nullopt, now), tasks);
    EXPECT_EQ(Analytics::withLive(tasks, Analytics::Running{"zz", start}, now), tasks);
    EXPECT_TRUE(Analytics::withLive({}, Analytics::Running{"a", start}, now).empty());
}

TEST(WithLive, IdsMatchInComposedForm) {
    // "é" composed and decomposed name the same task.
    const std::vector<HoravoTask> tasks = {task("caf\u00e9")};
    const auto live = Analytics::withLive(tasks, Analytics::Running{"cafe\u0301", 0}, 1000);
    ASSERT_EQ(live[0].events.size(), 1u);
    // The entry takes the id as the task spells it, not as the timer spelled it, so later
    // comparisons by plain bytes still find it.
    EXPECT_EQ(live[0].events[0].taskId, "caf\u00e9");
    // By latest start "x" would lead, 9 against 0. The accented task comes first only because the
    // decomposed running id was recognised as its own.
    EXPECT_EQ(ids(Analytics::sortTasks({task("x", {entry(9, 10)}), task("caf\u00e9", {entry(0, 1)})},
                                       std::string_view("cafe\u0301"))),
              (std::vector<std::string>{"caf\u00e9", "x"}));
}

TEST(WithLive, RunningTimerAcrossMidnightCountsTodaysPart) {
    const DayCalc calc = zone("Europe/Prague");
    // Started 23:00 on 13 March, now 01:00 on the 14th (Prague, UTC+1).
    const int64_t start = utc(2024, 3, 13, 22);
    const int64_t now = utc(2024, 3, 14, 0);
    const auto live = Analytics::withLive({task("a")}, Analytics::Running{"a", start}, now);
    // Prague's midnight is 23:00 UTC, so one of the two hours belongs to the 14th.
    EXPECT_EQ(Analytics::todayMs(live, Date::fromMs(now), calc), HOUR_MS);
    const Range week = Analytics::range(StatsRange::week, {}, {}, Date::fromMs(now), calc);
    // The week holds both days, so the total is the full two hours. They are divided by one day,
    // because an entry counts on the day it starts and not on each day it touches.
    const auto summary = Analytics::statsSummary(live, week, calc);
    EXPECT_EQ(summary.totalMs, 2 * HOUR_MS);
    EXPECT_EQ(summary.dailyAverageMs, 2 * HOUR_MS);  // one day: the day it started
}

TEST(SortTasks, Rules) {
    const auto e = [](int64_t from) { return entry(from, from + 1000); };
    struct Case {
        const char* what;
        std::vector<HoravoTask> input;
        // Held as an owning string; the view passed to sortTasks below points into it, so the case
        // must stay alive during the call.
        std::optional<std::string> running;
        std::vector<std::string> order;
    };
    // The order has three levels: the running task, then tasks without entries, then the others by
    // their latest start, newest first. In the first case the keys are 900 for "new", 600 for
    // "mid" and 100 for "old", so the last stored entry, 200 for "new", does not decide. Ties keep
    // input order, which calls for a stable sort. Hidden tasks are removed before the running id
    // can lift one to the top.
    const Case cases[] = {
        {"latest start first, whatever the entry order",
         {task("old", {e(100)}), task("new", {e(500), e(900), e(200)}), task("mid", {e(600)})},
         std::nullopt,
         {"new", "mid", "old"}},
        {"without a running id, tasks without entries lead in input order",
         {task("a", {e(5)}), task("empty1"), task("b", {e(9)}), task("empty2")},
         std::nullopt,
         {"empty1", "empty2", "b", "a"}},
        {"the running task leads even with the oldest entries",
         {task("a", {e(5)}), task("empty"), task("run", {e(1)}), task("b", {e(9)})},
         "run",
         {"run", "empty", "b", "a"}},
        {"the running task leads even without entries",
         {task("a", {e(5)}), task("empty"), task("run")},
         "run",
         {"run", "empty", "a"}},
        {"equal latest starts keep input order",
         {task("x", {e(7)}), task("y", {e(3)}), task("z", {e(7)}), task("w", {e(7)})},
         std::nullopt,
         {"x", "z", "w", "y"}},
        {"hidden tasks are dropped, the running one too",
         {task("h", {e(50)}, true), task("a", {e(5)}), task("run", {e(1)}, true), task("b")},
         "run",
         {"b", "a"}},
        {"a running id that no task has changes nothing",
         {task("a", {e(5)}), task("b", {e(9)})},
         "nobody",
         {"b", "a"}},
        {"an empty list", {}, "a", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string_view> running = c.running;
        EXPECT_EQ(ids(Analytics::sortTasks(c.input, running)), c.order);
    }
}

TEST(SortTasks, KeepsTasksWhole) {
    HoravoTask a = task("a", {entry(1, 2), entry(3, 4)});
    a.userId = "u1";
    // The key of "a" is 3 and that of "b" is 0, so "a" moves from second to first. The full
    // comparison then shows that fields the sort does not use, such as userId, travel with it.
    const auto sorted = Analytics::sortTasks({task("b", {entry(0, 1)}), a}, std::nullopt);
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0], a);
}

TEST(StatsSummary, EmptyAndIdlePeriods) {
    const DayCalc calc = zone("Europe/Prague");
    const Range today = Analytics::range(StatsRange::today, {}, {}, Date::fromMs(PRAGUE_NOW), calc);

    // With no entries there are no days to divide by, and the average must come out as 0 without a
    // division by zero.
    const auto none = Analytics::statsSummary({}, today, calc);
    EXPECT_TRUE(none.totals.empty());
    EXPECT_EQ(none.totalMs, 0);
    EXPECT_EQ(none.dailyAverageMs, 0);
    EXPECT_TRUE(none.topTasks.empty());

    // The one entry dates from 1970, far outside today, so the summary has tasks but no time in
    // the range.
    const std::vector<HoravoTask> tasks = {task("a", {entry(0, 1000)}), task("b"), task("h", {}, true)};
    const auto idle = Analytics::statsSummary(tasks, today, calc);
    ASSERT_EQ(idle.totals.size(), 3u);
    // The totals list has a row for each task in input order, hidden and idle ones included, while
    // topTasks leaves out tasks with no time.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        EXPECT_EQ(idle.totals[i], (TaskTotal{tasks[i], 0}));
    }
    EXPECT_EQ(idle.totalMs, 0);
    EXPECT_EQ(idle.dailyAverageMs, 0);
    EXPECT_TRUE(idle.topTasks.empty());
}

TEST(StatsSummary, DailyAverage) {
    const DayCalc prague = zone("Europe/Prague");
    const DayCalc santiago = zone("America/Santiago");
    const Range wide{Date::fromMs(utc(2024, 1, 1)), Date::fromMs(utc(2025, 1, 1) - 1), "2024"};
    const Range all = Analytics::range(StatsRange::alltime, {}, {}, Date::fromMs(PRAGUE_NOW), prague);
    struct Case {
        const char* what;
        std::vector<HoravoTask> tasks;
        // The cases point to the calendars and ranges declared above instead of copying them, so
        // those locals must outlive the table.
        const DayCalc* calc;
        const Range* range;
        int64_t total, average;
    };
    const int64_t march5 = utc(2024, 3, 5, 9);
    // The average is the total divided by the number of distinct days on which counted entries
    // start, rounded half up. Days are pooled over all tasks: 1, 2 and 1 hours starting on two
    // days give 4 / 2 = 2 hours, not an average per task. An entry adds a day only if it has time
    // inside the range, so a zero-length, reversed or outside entry cannot lower the figure. In
    // the unbounded case 6 hours fall on two days, as the reversed third entry adds no day.
    const Case cases[] = {
        {"23:00 to 01:00 counts on one day",
         {task("a", {entry(utc(2024, 3, 5, 22), utc(2024, 3, 6, 0))})}, &prague, &wide, 2 * HOUR_MS, 2 * HOUR_MS},
        {"5 ms over two days rounds 2.5 up",
         {task("a", {entry(march5, march5 + 2)}), task("b", {entry(march5 + DAY_MS, march5 + DAY_MS + 3)})},
         &prague, &wide, 5, 3},
        {"day keys over every task, hidden included",
         {task("a", {entry(march5, march5 + HOUR_MS)}),
          task("h", {entry(march5 + DAY_MS, march5 + DAY_MS + 2 * HOUR_MS)}, true),
          task("b", {entry(march5 + HOUR_MS * 2, march5 + 3 * HOUR_MS)})},
         &prague, &wide, 4 * HOUR_MS, 2 * HOUR_MS},
        {"entries without time in the range add no day",
         {task("a", {entry(march5, march5 + 4), entry(utc(2023, 6, 1), utc(2023, 6, 2)),
                     entry(march5 + DAY_MS, march5 + DAY_MS)})},
         &prague, &wide, 4, 4},
        {"without bounds every entry with time counts",
         {task("a", {entry(utc(2023, 6, 1), utc(2023, 6, 1, 3)), entry(march5, march5 + 3 * HOUR_MS),
                     entry(march5 + DAY_MS, march5 + DAY_MS - 5)})},
         &prague, &all, 6 * HOUR_MS, 3 * HOUR_MS},
        // 22:30 and 23:30 UTC on 5 March: two days in Prague, one in Santiago.
        {"day keys in the Prague calendar",
         {task("a", {entry(utc(2024, 3, 5, 22, 30), utc(2024, 3, 5, 22, 40)),
                     entry(utc(2024, 3, 5, 23, 30), utc(2024, 3, 5, 23, 40))})},
         &prague, &wide, 20 * MINUTE_MS, 10 * MINUTE_MS},
        {"day keys in the Santiago calendar",
         {task("a", {entry(utc(2024, 3, 5, 22, 30), utc(2024, 3, 5, 22, 40)),
                     entry(utc(2024, 3, 5, 23, 30), utc(2024, 3, 5, 23, 40))})},
         &santiago, &wide, 20 * MINUTE_MS, 20 * MINUTE_MS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = Analytics::statsSummary(c.tasks, *c.range, *c.calc);
        EXPECT_EQ(s.totalMs, c.total);
        EXPECT_EQ(s.dailyAverageMs, c.average);
    }
}

TEST(StatsSummary, DaysAreTheDayKeysOfTheStarts) {
    // Two 1 ms entries give an average of 2 on one day key, 1 on two; swept
    // in 20-minute steps across Santiago's skipped and repeated midnights.
    const DayCalc santiago = zone("America/Santiago");
    const Range all{std::nullopt, std::nullopt, "All time"};
    // The first instant is the start of 8 September, when midnight is skipped. The second is when
    // the clock goes back from midnight to 23:00, so the following hour still belongs to 6 April.
    for (const int64_t around : {utc(2024, 9, 8, 4), utc(2024, 4, 7, 3)}) {
        for (int64_t at = around - 3 * HOUR_MS; at < around + 3 * HOUR_MS; at += 20 * MINUTE_MS) {
            const int64_t next = at + 20 * MINUTE_MS;
            const auto s = Analytics::statsSummary({task("a", {entry(at, at + 1), entry(next, next + 1)})}, all, santiago);
            // The expectation is taken from dayKey itself, so this ties the summary's day count to
            // that function and does not test the calendar. Total 2 ms over one key gives 2, over
            // two keys gives 1.
            const bool sameKey = santiago.dayKey(Date::fromMs(at)) == santiago.dayKey(Date::fromMs(next));
            EXPECT_EQ(s.dailyAverageMs, sameKey ? 2 : 1) << at;
        }
    }
}

TEST(StatsSummary, AnEntryCountsOnTheDayItStartsEvenBeforeTheRange) {
    const DayCalc calc = zone("Europe/Prague");
    const Date now = Date::fromMs(PRAGUE_NOW);
    const Range today = Analytics::range(StatsRange::today, {}, {}, now, calc);
    // 23:00 yesterday to 01:00 today, and 10:00 to 11:00 today: two days.
    const std::vector<HoravoTask> tasks = {
        task("a", {entry(utc(2024, 3, 13, 22), utc(2024, 3, 14, 0)), entry(utc(2024, 3, 14, 9), utc(2024, 3, 14, 10))})};
    // Of the first entry just the hour after midnight is counted, but its key is still the 13th.
    // Two hours over two keys give one hour, although the range itself is a single day.
    const auto s = Analytics::statsSummary(tasks, today, calc);
    EXPECT_EQ(s.totalMs, 2 * HOUR_MS);
    EXPECT_EQ(s.dailyAverageMs, HOUR_MS);
}

TEST(StatsSummary, TotalsAndTopTasks) {
    const DayCalc calc = zone("Europe/Prague");
    const Range all = Analytics::range(StatsRange::alltime, {}, {}, Date::fromMs(PRAGUE_NOW), calc);
    const int64_t base = utc(2024, 3, 5, 9);
    // The position in this array is the number in the task's id. Index 2 has no time, 1 and 4 are
    // equal, and index 6, the longest, is made hidden below.
    const int64_t lengths[] = {10, 40, 0, 30, 40, 20, 50, 5};
    std::vector<HoravoTask> tasks;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        tasks.push_back(task("t" + std::to_string(i), {entry(base, base + lengths[i])}, i == 6));
    }
    const auto s = Analytics::statsSummary(tasks, all, calc);
    ASSERT_EQ(s.totals.size(), tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(s.totals[i], (TaskTotal{tasks[i], lengths[i]}));
    EXPECT_EQ(s.totalMs, 195);
    // Every entry starts at the same instant, so there is one day and the average equals the
    // total.
    EXPECT_EQ(s.dailyAverageMs, 195);
    std::vector<std::string> top;
    for (const auto& t : s.topTasks) top.push_back(t.id());
    // Seven with time, five kept; t1 and t4 tie and keep input order.
    EXPECT_EQ(top, (std::vector<std::string>{"t6", "t1", "t4", "t3", "t5"}));
}

// A kept list is read, not copied: the totals and the ordered list share
// each task's entries with the caller's list, and keep reading the entries
// they were given after the caller changes its list or drops it.
TEST(KeptLists, ResultsShareEntriesAndOutliveTheCallersChanges) {
    const DayCalc calc = zone("Europe/Prague");
    const Date now = Date::fromMs(utc(2024, 5, 15, 10));
    const Range month = Analytics::range(StatsRange::month, {}, {}, now, calc);
    // Held by pointer so that the test can destroy the list while the results are still in use.
    auto list = std::make_unique<std::vector<HoravoTask>>(std::vector<HoravoTask>{
        task("a", {entry(utc(2024, 5, 14, 8), utc(2024, 5, 14, 9), "a1"), entry(utc(2024, 5, 15, 7), utc(2024, 5, 15, 8), "a2")}),
        task("b", {entry(utc(2024, 5, 10, 8), utc(2024, 5, 10, 8, 30), "b1")}),
        task("hidden", {entry(utc(2024, 5, 13, 8), utc(2024, 5, 13, 9), "h1")}, true),
    });
    const std::vector<HoravoTask> before = *list;

    const Analytics::StatsSummary summary = Analytics::statsSummary(*list, month, calc);
    const std::vector<HoravoTask> sorted = Analytics::sortTasks(*list, std::string_view("b"));
    // Passing a temporary takes the path where the list may be consumed; it must order the tasks
    // just as the call on a kept list does.
    const std::vector<HoravoTask> sortedMoved = Analytics::sortTasks(std::vector<HoravoTask>(*list), std::string_view("b"));
    ASSERT_EQ(summary.totals.size(), 3u);
    EXPECT_EQ(ids(sorted), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(sorted, sortedMoved);
    for (std::size_t i = 0; i < list->size(); ++i) {
        // Equal contents would not be enough here: the check is that both sides use the same
        // storage, so a summary over a long list does not duplicate its entries.
        EXPECT_TRUE(summary.totals[i].task.events.sharesWith((*list)[i].events)) << i;
    }
    EXPECT_TRUE(sorted[0].events.sharesWith((*list)[1].events));
    EXPECT_TRUE(summary.topTasks[0].task.events.sharesWith((*list)[0].events));

    // The caller changes an entry, adds one, empties a task, then drops the list.
    (*list)[0].events.edit()[0].to = Date::fromMs(utc(2024, 5, 14, 12));
    (*list)[0].events.push_back(entry(utc(2024, 5, 15, 9), utc(2024, 5, 15, 10), "a3"));
    (*list)[1].events.clear();
    list.reset();

    // Written out: `before` shares the results' buffers, so a change that
    // leaked into them would change it too.
    using chart_cases::spans;
    using Spans = std::vector<chart_cases::EntrySpan>;
    const Spans a = {{"a1", utc(2024, 5, 14, 8), utc(2024, 5, 14, 9)}, {"a2", utc(2024, 5, 15, 7), utc(2024, 5, 15, 8)}};
    const Spans b = {{"b1", utc(2024, 5, 10, 8), utc(2024, 5, 10, 8, 30)}};
    const Spans h = {{"h1", utc(2024, 5, 13, 8), utc(2024, 5, 13, 9)}};
    EXPECT_EQ(ids({summary.totals[0].task, summary.totals[1].task, summary.totals[2].task}),
              (std::vector<std::string>{"a", "b", "hidden"}));
    EXPECT_EQ(spans(summary.totals[0].task), a);
    EXPECT_EQ(spans(summary.totals[1].task), b);
    EXPECT_EQ(spans(summary.totals[2].task), h);
    // One hour from a1 and one from a2, as they were when the summary was made; the longer a1 and
    // the added a3 do not count.
    EXPECT_EQ(summary.totals[0].ms, 2 * HOUR_MS);
    EXPECT_EQ(summary.topTasks[0].task.id, "a");
    EXPECT_EQ(spans(summary.topTasks[0].task), a);
    EXPECT_EQ(ids(sorted), (std::vector<std::string>{"b", "a"}));
    // The list emptied this task before it was destroyed, yet the ordered copy still has b1.
    EXPECT_EQ(spans(sorted[0]), b);
    EXPECT_EQ(spans(sorted[1]), a);
    // Two hours for "a", half an hour for "b" and one hour for the hidden task.
    EXPECT_EQ(summary.totalMs, 3 * HOUR_MS + 30 * 60000);

    // Handed over, the same figures.
    const Analytics::StatsSummary moved = Analytics::statsSummary(std::vector<HoravoTask>(before), month, calc);
    ASSERT_EQ(moved.totals.size(), summary.totals.size());
    for (std::size_t i = 0; i < moved.totals.size(); ++i) EXPECT_EQ(moved.totals[i], summary.totals[i]) << i;
    EXPECT_EQ(moved.dailyAverageMs, summary.dailyAverageMs);
}

TEST(TaskTotal, EqualityAndHashCoverTaskAndMs) {
    const HoravoTask a = task("a", {entry(1, 2)});
    HoravoTask renamed = a;
    renamed.name = "other";
    const TaskTotal base{a, 5};
    EXPECT_EQ(base, (TaskTotal{a, 5}));
    EXPECT_NE(base, (TaskTotal{a, 6}));
    // Same id and same time, but a different name: equality looks at the whole task, not just its
    // id.
    EXPECT_NE(base, (TaskTotal{renamed, 5}));
    EXPECT_EQ(hashValue(base), hashValue(TaskTotal{a, 5}));
    // Equal values must also hash alike for the set to merge them. Of the three items two are
    // equal, so two remain.
    const std::unordered_set<TaskTotal, Hasher> set = {base, TaskTotal{a, 5}, TaskTotal{a, 6}};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace horavo
