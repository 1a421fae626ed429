/*
 * Checks the leaderboard's functions: which day, week or month a date key stands for, how it is
 * stepped and worded, and how member entries become ranked rows. Tests pass now and the zone
 * explicitly where they matter, so nothing hangs on the machine's clock. Whether the period is
 * current is a separate flag for texts and rows: when it is set, running sessions count and labels
 * say Today in place of a date. The row tests share one fixture with a fixed now and five entries.
 */
#include "kit/stats/Leaderboard.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "kit/model/Saturating.h"
#include "tests/kit/stats/ZonedTime.h"

namespace horavo {
namespace {

using testing_time::at;
using testing_time::utc;
using testing_time::zone;
using Range = LeaderboardRange;
using Leaderboard::Row;

constexpr int64_t MIN = 60000;

// The ms value is time already booked and startTime the start of a running session; without a
// startTime the member is not tracking at the moment.
LeaderboardEntry member(std::string id, std::string name, int64_t ms, std::optional<int64_t> startTime = {}) {
    return LeaderboardEntry{std::move(id), std::move(name), ms, startTime, std::nullopt};
}

TEST(Leaderboard, IsCurrent) {
    const DayCalc calc = zone("Europe/Prague");
    struct Case {
        Range range;
        const char* day;
        const char* today;
        bool expected;
    };
    // A day compares the texts themselves, week and month the parsed dates, falling back to the
    // texts when a key does not parse. In the last case 2025-03 is no full date, so being a prefix
    // of the other key does not help it.
    const Case cases[] = {
        {Range::day, "2025-03-05", "2025-03-05", true},
        {Range::day, "2025-03-04", "2025-03-05", false},
        // The texts differ, so not the same day, though the same date and week.
        {Range::day, "2025-3-5", "2025-03-05", false},
        {Range::week, "2025-3-5", "2025-03-05", true},
        // Sunday and the following Monday lie in different weeks.
        {Range::week, "2025-03-09", "2025-03-10", false},
        {Range::week, "2025-03-03", "2025-03-09", true},
        {Range::month, "2025-03-01", "2025-03-31", true},
        {Range::month, "2025-02-28", "2025-03-01", false},
        // A key that does not parse: only the same text.
        {Range::week, "garbage", "garbage", true},
        {Range::week, "garbage", "2025-03-05", false},
        {Range::month, "2025-03-05", "2025-03", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Leaderboard::isCurrent(c.range, c.day, c.today, calc), c.expected) << c.day << " " << c.today;
}

TEST(Leaderboard, Bounds) {
    const auto check = [](const char* zoneName, Range range, const char* day, int64_t start, int64_t end) {
        // Here now lies years from the keys, so a key wrongly replaced by the day of now would
        // show. The end is the period's last millisecond, not the start of the next period.
        const Leaderboard::Bounds b = Leaderboard::bounds(range, day, zone(zoneName), utc(2020, 1, 1));
        EXPECT_EQ(b.start.ms(), start) << day;
        EXPECT_EQ(b.end.ms(), end) << day;
    };
    // 2023-09-03 begins at 01:00 (-03).
    check("America/Santiago", Range::day, "2023-09-03", utc(2023, 9, 3, 4), utc(2023, 9, 4, 2, 59, 59, 999));
    // The week ends in summer time.
    check("Europe/Prague", Range::week, "2024-03-31", utc(2024, 3, 24, 23), utc(2024, 3, 31, 21, 59, 59, 999));
    check("Europe/Prague", Range::month, "2025-02-10", utc(2025, 1, 31, 23), utc(2025, 2, 28, 22, 59, 59, 999));
    // A key that does not parse stands for the day of `now`.
    const Leaderboard::Bounds fallback =
        Leaderboard::bounds(Range::day, "garbage", zone("Europe/Prague"), utc(2025, 3, 5, 11));
    EXPECT_EQ(fallback.start.ms(), utc(2025, 3, 4, 23));
    EXPECT_EQ(fallback.end.ms(), utc(2025, 3, 5, 22, 59, 59, 999));
}

TEST(Leaderboard, Step) {
    const DayCalc santiago = zone("America/Santiago");
    const DayCalc prague = zone("Europe/Prague");
    const int64_t now = utc(2025, 3, 5, 11);
    EXPECT_EQ(Leaderboard::step(Range::day, "2023-09-02", 1, santiago, now), "2023-09-03");
    EXPECT_EQ(Leaderboard::step(Range::day, "2023-09-03", 1, santiago, now), "2023-09-04");
    // 31 February does not exist, so the step stops at the month's last day instead of running
    // into March.
    EXPECT_EQ(Leaderboard::step(Range::month, "2025-01-31", 1, prague, now), "2025-02-28");
    // The clocks went forward on 31 March, between the two dates. Seven times 24 hours back from
    // midnight on 3 April would reach 23:00 on 26 March, a day too early, so weeks are stepped on
    // the calendar.
    EXPECT_EQ(Leaderboard::step(Range::week, "2024-04-03", -1, prague, now), "2024-03-27");
    EXPECT_EQ(Leaderboard::step(Range::week, "2025-03-05", 2, prague, now), "2025-03-19");
    EXPECT_EQ(Leaderboard::step(Range::day, "garbage", -1, prague, now), "2025-03-04");
    // A direction whose weeks overflow leaves the calendar's range: the date stays.
    EXPECT_EQ(Leaderboard::step(Range::week, "2025-03-05", INT64_MAX_V, prague, now), "2025-03-05");
}

TEST(Leaderboard, Pick) {
    // A date after today is cut back to today; an earlier one passes unchanged.
    EXPECT_EQ(Leaderboard::pick("2025-03-06", "2025-03-05"), "2025-03-05");
    EXPECT_EQ(Leaderboard::pick("2025-03-04", "2025-03-05"), "2025-03-04");
    EXPECT_EQ(Leaderboard::pick("2025-03-05", "2025-03-05"), "2025-03-05");
}

TEST(Leaderboard, Texts) {
    EXPECT_EQ(Leaderboard::noun(Range::day), "day");
    EXPECT_EQ(Leaderboard::noun(Range::week), "week");
    EXPECT_EQ(Leaderboard::noun(Range::month), "month");

    EXPECT_EQ(Leaderboard::title(Range::day, true), "Today\xE2\x80\x99s leaderboard");
    EXPECT_EQ(Leaderboard::title(Range::week, true), "This week\xE2\x80\x99s leaderboard");
    EXPECT_EQ(Leaderboard::title(Range::month, true), "This month\xE2\x80\x99s leaderboard");
    for (Range r : allCases<Range>()) EXPECT_EQ(Leaderboard::title(r, false), "Leaderboard");

    for (Range r : allCases<Range>()) {
        EXPECT_EQ(Leaderboard::subtitle(r, true, true), "Live times, updating as people track");
        // The last flag matters only in the current period; for a past one both values give the
        // same text.
        EXPECT_EQ(Leaderboard::subtitle(r, false, true), Leaderboard::subtitle(r, false, false));
    }
    EXPECT_EQ(Leaderboard::subtitle(Range::day, true, false), "Who\xE2\x80\x99s grinding the most today");
    EXPECT_EQ(Leaderboard::subtitle(Range::week, true, false), "Who\xE2\x80\x99s grinding the most this week");
    EXPECT_EQ(Leaderboard::subtitle(Range::month, true, false), "Who\xE2\x80\x99s grinding the most this month");
    EXPECT_EQ(Leaderboard::subtitle(Range::day, false, false), "How the grind looked that day");
    EXPECT_EQ(Leaderboard::subtitle(Range::week, false, false), "How the grind looked that week");
    EXPECT_EQ(Leaderboard::subtitle(Range::month, false, false), "How the grind looked that month");

    EXPECT_EQ(Leaderboard::yourLabel(Range::day, true), "Your today");
    EXPECT_EQ(Leaderboard::yourLabel(Range::week, true), "Your week");
    EXPECT_EQ(Leaderboard::yourLabel(Range::month, true), "Your month");
    EXPECT_EQ(Leaderboard::yourLabel(Range::day, false), "You that day");
    EXPECT_EQ(Leaderboard::yourLabel(Range::week, false), "You that week");
    EXPECT_EQ(Leaderboard::yourLabel(Range::month, false), "You that month");
}

TEST(Leaderboard, PeriodLabel) {
    const DayCalc prague = zone("Europe/Prague");
    const int64_t now = utc(2025, 3, 5, 11);
    const auto label = [&](Range r, const char* day, bool current) {
        return Leaderboard::periodLabel(r, day, current, prague, now);
    };
    // With the current flag set the key has no say: 3 February is called Today although now is 5
    // March.
    EXPECT_EQ(label(Range::day, "2025-02-03", true), "Today");
    EXPECT_EQ(label(Range::week, "2025-02-03", true), "This week");
    EXPECT_EQ(label(Range::month, "2025-02-03", true), "This month");
    EXPECT_EQ(label(Range::day, "2025-02-03", false), "Mon 3 Feb");
    // The literal is split because a hex escape takes in every hex digit that follows, so the 9
    // would become part of the last byte's number. A week within one month names the month once,
    // at the end.
    EXPECT_EQ(label(Range::week, "2025-02-05", false), "3\xE2\x80\x93" "9 Feb");
    EXPECT_EQ(label(Range::week, "2024-03-31", false), "25\xE2\x80\x93" "31 Mar");
    EXPECT_EQ(label(Range::week, "2025-12-31", false), "29 Dec \xE2\x80\x93 4 Jan");
    EXPECT_EQ(label(Range::month, "2025-02-10", false), "Feb 2025");
    // A key that does not parse stands for now.
    EXPECT_EQ(label(Range::day, "garbage", false), "Wed 5 Mar");
    EXPECT_EQ(label(Range::week, "garbage", false), "3\xE2\x80\x93" "9 Mar");
}

// The tests share one list whose members differ in what they have: booked time with a session,
// nothing at all, a session older than the week, booked time only, and a session that starts after
// now.
class LeaderboardRows : public ::testing::Test {
protected:
    const DayCalc calc = zone("Europe/Prague");
    // Wednesday 2025-03-05 12:00 (CET).
    const int64_t now = utc(2025, 3, 5, 11);
    const std::vector<LeaderboardEntry> entries{
        member("u1", "Ann", 3600000, now - 30 * MIN),
        member("u2", "Bob", 0),
        member("u3", "Cid", 0, utc(2025, 3, 2, 22)),  // 2025-03-02 23:00, before the week
        member("u4", "Dee", 120000),
        member("u5", "Eve", 60000, now + 5 * MIN),
    };

    static Row row(LeaderboardEntry entry, int64_t rank, bool live, int64_t liveMs, int64_t sessionMs,
                   int64_t totalMs, bool you) {
        return Row{std::move(entry), rank, live, liveMs, sessionMs, totalMs, you};
    }
};

TEST_F(LeaderboardRows, CurrentWeekAddsLiveTime) {
    // The week starts at 23:00Z on 2 March, an hour after Cid's session, so 60 of its 61 hours
    // count: 216,000,000 of 219,600,000 ms. Bob has neither time nor session and is dropped before
    // ranks are given. Rows keep the list's order, so Cid stays second although live time lifts
    // his total above Ann's. Eve's start lies ahead of now and counts as zero, not less.
    EXPECT_EQ(Leaderboard::rows(entries, Range::week, "2025-03-05", true, "u3", now, calc),
              (std::vector<Row>{row(entries[0], 1, true, 1800000, 1800000, 5400000, false),
                                row(entries[2], 2, true, 216000000, 219600000, 216000000, true),
                                row(entries[3], 3, false, 0, 0, 120000, false),
                                row(entries[4], 4, true, 0, 0, 60000, false)}));
}

TEST_F(LeaderboardRows, PastPeriodHasNoLiveTime) {
    // Sessions are ignored in a past period, so Cid has nothing left and drops out like Bob, and
    // Dee moves up to rank 2.
    EXPECT_EQ(Leaderboard::rows(entries, Range::week, "2025-02-26", false, std::nullopt, now, calc),
              (std::vector<Row>{row(entries[0], 1, false, 0, 0, 3600000, false),
                                row(entries[3], 2, false, 0, 0, 120000, false),
                                row(entries[4], 3, false, 0, 0, 60000, false)}));
}

TEST_F(LeaderboardRows, KeyThatDoesNotParseMeasuresAgainstNowsDay) {
    // Whatever day the machine has, the period is that of `now`.
    const auto rows = Leaderboard::rows({entries[0]}, Range::day, "garbage", true, std::nullopt, now, calc);
    ASSERT_EQ(rows.size(), 1u);
    // Ann's session began at 11:30 local time on the day of now, so all 30 minutes fall within the
    // period and join the booked hour.
    EXPECT_EQ(rows[0].liveMs, 1800000);
    EXPECT_EQ(rows[0].totalMs, 5400000);
}

TEST_F(LeaderboardRows, RowIdentityEqualityAndHash) {
    const auto rows = Leaderboard::rows(entries, Range::week, "2025-03-05", true, "u3", now, calc);
    EXPECT_EQ(rows[1].id(), "u3");
    // Inserting an equal row again must not grow the set, which needs the hash to agree with
    // equality.
    std::unordered_set<Row> set(rows.begin(), rows.end());
    set.insert(rows[0]);
    EXPECT_EQ(set.size(), rows.size());
    Row changed = rows[0];
    // Rank is part of equality, so the same member in another place is a different row.
    changed.rank = 9;
    EXPECT_NE(changed, rows[0]);
}

}  // namespace
}  // namespace horavo
