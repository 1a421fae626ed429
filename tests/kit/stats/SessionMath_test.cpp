#include "kit/stats/SessionMath.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "kit/model/Saturating.h"
#include "tests/kit/stats/ZonedTime.h"

namespace horavo {
namespace {

using testing_time::utc;
using testing_time::zone;

using SessionMath::Placement;
using SessionMath::View;

// 2023-11-14T22:14:00Z, a whole minute.
constexpr int64_t T = 1700000040000;
constexpr int64_t M = 60000;
constexpr int64_t H = 3600000;

TimeEvent entry(int64_t from, int64_t to, std::string name = "work") {
    return TimeEvent{"e", Date::fromMs(from), Date::fromMs(to), std::move(name), "t", std::nullopt, std::nullopt};
}

TimeSpan span(int64_t from, int64_t to, std::string name = "") { return TimeSpan{from, to, std::move(name)}; }

TEST(TimeSpan, EqualityAndHashCoverEveryField) {
    const TimeSpan a = span(1, 2, "x");
    EXPECT_EQ(a, span(1, 2, "x"));
    EXPECT_NE(a, span(0, 2, "x"));
    EXPECT_NE(a, span(1, 3, "x"));
    EXPECT_NE(a, span(1, 2, "y"));
    const std::unordered_set<TimeSpan> set{a, span(1, 2, "x"), span(1, 2, "y")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(SessionMath, Constants) {
    EXPECT_EQ(SessionMath::minDuration, MIN_EVENT_MS);
    EXPECT_EQ(SessionMath::maxLookback, MAX_LOOKBACK_MS);
    EXPECT_EQ(SessionMath::firstView, 5400000);
    EXPECT_EQ(SessionMath::pastDefault, 1500000);
    EXPECT_EQ(SessionMath::DAY_OFFSETS, (std::array<int64_t, 4>{0, -1, 1, -2}));
}

TEST(SessionMath, InitialViewFrom) {
    const std::pair<int64_t, int64_t> cases[] = {
        {T - 5400000, T - 6600000},    // exactly 90 minutes before: 20 minutes of margin
        {T - 5399999, T - 5400000},    // less than 90 minutes before: the last 90 minutes
        {T + 1000000, T - 5400000},    // after the opening moment
        {T - 200000000, T - 144000000},  // beyond the lookback
    };
    for (const auto& [start, expected] : cases) EXPECT_EQ(SessionMath::initialViewFrom(start, T), expected) << start;
}

TEST(SessionMath, ClampTypedStartAndEnd) {
    const int64_t S = T;
    // A typed start after the end leaves a minute before the end.
    EXPECT_EQ(SessionMath::clampTypedStart(S + 2 * H, S + H, {}, S - 5 * H), S + H - M);
    // A span that ends inside the range pushes the start past it.
    EXPECT_EQ(SessionMath::clampTypedStart(S, S + H, {span(S - 10 * M, S + 10 * M)}, S - 5 * H), S + 10 * M);
    // A span 30 s after the start bounds the end there, under a minute after the start.
    EXPECT_EQ(SessionMath::clampTypedEnd(S + H, S, {span(S + 30000, S + H)}, S + 5 * H), S + 30000);
    EXPECT_EQ(SessionMath::clampTypedEnd(S + 10, S, {}, S + 5 * H), S + M);
    EXPECT_EQ(SessionMath::clampTypedEnd(S + 6 * H, S, {}, S + 5 * H), S + 5 * H);

    // A start inside another entry: the empty range at the start, never a reversed one.
    const std::vector<TimeSpan> around{span(S - 10 * M, S + 20 * M)};
    EXPECT_EQ(SessionMath::maxEndForStart(S, around, S + 5 * H), S);
    EXPECT_EQ(SessionMath::clampTypedEnd(S + 30 * M, S, around, S + 5 * H), S);
    // A span ending exactly at the start does not bound the end.
    EXPECT_EQ(SessionMath::maxEndForStart(S, {span(S - 10 * M, S)}, S + 5 * H), S + 5 * H);
    // The earliest `from` after the start wins, in whatever order the spans come.
    EXPECT_EQ(SessionMath::maxEndForStart(S, {span(S + 2 * H, S + 3 * H), span(S + H, S + 90 * M)}, S + 5 * H),
              S + H);
    EXPECT_EQ(SessionMath::minStartForEnd(S, {span(S - 3 * H, S - 2 * H), span(S - H, S - 30 * M)}, S - 5 * H),
              S - 30 * M);
    // A span that begins before the end and reaches past it pushes the bound past the end.
    EXPECT_EQ(SessionMath::minStartForEnd(S, {span(S - H, S + H)}, S - 5 * H), S + H);
}

TEST(SessionMath, TypicalDuration) {
    // 30 s and 9 h drop out; of 2 and 3 minutes the upper middle counts.
    EXPECT_EQ(SessionMath::typicalDuration({entry(0, 30000), entry(0, 2 * M), entry(0, 3 * M), entry(0, 9 * H)}),
              180000);
    // Both ends of the band are kept; of three kept the middle one.
    EXPECT_EQ(SessionMath::typicalDuration(
                  {entry(0, 28800000), entry(0, 60000), entry(0, 28800001), entry(0, 300000)}),
              300000);
    EXPECT_EQ(SessionMath::typicalDuration({}), 1500000);
    EXPECT_EQ(SessionMath::typicalDuration({entry(10 * M, 0), entry(0, 59999)}), 1500000);
}

class WindowSpans : public ::testing::Test {
protected:
    const int64_t earliest = T;
    const int64_t latest = T + 4 * H;
    const std::vector<TimeSpan> spans{
        span(T + H, T + 2 * H, "A: a"),
        span(T + 2 * H, T + 150 * M, "B: b"),
        span(T - 30 * M, T + 10 * M, "C: c"),
        span(T + 4 * H, T + 5 * H, "D"),
        span(T + 200 * M, T + 200 * M + 59999, "E"),
    };
};

TEST_F(WindowSpans, MergeBusyKeepsSortsAndMerges) {
    EXPECT_EQ(SessionMath::mergeBusy(spans, earliest, latest),
              (std::vector<TimeSpan>{span(T - 30 * M, T + 10 * M, "C: c"), span(T + 60 * M, T + 150 * M, "A: a"),
                                     span(T + 200 * M, T + 200 * M + 59999, "E")}));
}

TEST_F(WindowSpans, ListGapsBetweenTheMergedSpans) {
    EXPECT_EQ(SessionMath::listGaps(earliest, latest, spans),
              (std::vector<TimeSpan>{span(T + 10 * M, T + 60 * M), span(T + 150 * M, T + 200 * M),
                                     span(T + 200 * M + 59999, T + 240 * M)}));
}

TEST(SessionMath, MergeBusyEdges) {
    // Spans touching the window's bounds from outside are dropped; equal
    // starts keep their order, and the first one's name survives.
    EXPECT_EQ(SessionMath::mergeBusy({span(T - H, T, "before"), span(T + H, T + 2 * H, "after"),
                                      span(T + 10 * M, T + 20 * M, "x"), span(T + 10 * M, T + 30 * M, "y")},
                                     T, T + H),
              (std::vector<TimeSpan>{span(T + 10 * M, T + 30 * M, "x")}));
    // A span inside a longer one does not shorten it.
    EXPECT_EQ(SessionMath::mergeBusy({span(T, T + 50 * M, "long"), span(T + 10 * M, T + 20 * M, "in")}, T, T + H),
              (std::vector<TimeSpan>{span(T, T + 50 * M, "long")}));
}

TEST(SessionMath, GapOfAMinuteIsListedOneMillisecondLessIsNot) {
    EXPECT_EQ(SessionMath::listGaps(T, T + H, {span(T + M, T + H)}), (std::vector<TimeSpan>{span(T, T + M)}));
    EXPECT_EQ(SessionMath::listGaps(T, T + H, {span(T + 59999, T + H)}), std::vector<TimeSpan>{});
    EXPECT_EQ(SessionMath::listGaps(T, T + H, {}), (std::vector<TimeSpan>{span(T, T + H)}));
}

TEST(SessionMath, FitInGap) {
    const TimeSpan gap = span(T, T + 60 * M);
    EXPECT_EQ(SessionMath::fitInGap(gap, 30000, T + 10 * M, false), (Placement{T + 10 * M, T + 11 * M}));
    EXPECT_EQ(SessionMath::fitInGap(gap, 90 * M, T + 10 * M, false), (Placement{T, T + 60 * M}));
    EXPECT_EQ(SessionMath::fitInGap(gap, 10 * M, T + 5 * M, true), (Placement{T, T + 10 * M}));
    EXPECT_EQ(SessionMath::fitInGap(gap, 10 * M, T + 55 * M, false), (Placement{T + 50 * M, T + 60 * M}));
    EXPECT_EQ(SessionMath::fitInGap(gap, 10 * M, T + 30 * M, true), (Placement{T + 20 * M, T + 30 * M}));
    // A gap shorter than a minute is filled whole.
    EXPECT_EQ(SessionMath::fitInGap(span(T, T + 30000), 10 * M, T, false), (Placement{T, T + 30000}));
}

TEST(SessionMath, RelocateToTime) {
    const std::vector<TimeSpan> busy{span(T + 60 * M, T + 120 * M)};
    // Halfway between the two gaps: the earlier one.
    EXPECT_EQ(SessionMath::relocateToTime(T + 90 * M, 25 * M, false, T, T + 3 * H, busy),
              (Placement{T + 35 * M, T + 60 * M}));
    EXPECT_EQ(SessionMath::relocateToTime(T + 100 * M, 25 * M, false, T, T + 3 * H, busy),
              (Placement{T + 120 * M, T + 145 * M}));
    // Inside a gap: that gap, at the anchor.
    EXPECT_EQ(SessionMath::relocateToTime(T + 130 * M, 25 * M, false, T, T + 3 * H, busy),
              (Placement{T + 130 * M, T + 155 * M}));
    EXPECT_EQ(SessionMath::relocateToTime(T + 90 * M, 25 * M, false, T, T + 3 * H, {span(T - H, T + 4 * H)}),
              std::nullopt);
}

TEST(SessionMath, ViewAround) {
    const int64_t s = T;
    const int64_t e = T + 3 * H;
    const int64_t w = SessionMath::firstView;
    EXPECT_EQ(SessionMath::viewAround(s, e, s - 10 * H, e + 10 * H, w), (View{s - 600000, e + 600000}));
    EXPECT_EQ(SessionMath::viewAround(s, e, s - 10 * H, e + 300000, w), (View{s - 900000, e + 300000}));
    EXPECT_EQ(SessionMath::viewAround(s, e, s - 100000, e + 100000, w), (View{s - 100000, e + 100000}));
    EXPECT_EQ(SessionMath::viewAround(T, T + 10 * M, T - 10 * H, T + 10 * H, w), (View{T - 2400000, T + 3000000}));
}

TEST(SessionMath, SuggestPastRange) {
    const int64_t N = T;
    // A running timer's time is busy: the range ends where it started.
    EXPECT_EQ(SessionMath::suggestPastRange(N, {}, N - 10 * M, std::nullopt), (Placement{N - 35 * M, N - 10 * M}));
    // The latest gap decides, even when shorter than the length.
    EXPECT_EQ(SessionMath::suggestPastRange(N, {span(N - 20 * M, N), span(N - 2 * H, N - 32 * M)}, std::nullopt,
                                            std::nullopt),
              (Placement{N - 32 * M, N - 20 * M}));
    EXPECT_EQ(SessionMath::suggestPastRange(N, {span(N - 50 * H, N + H)}, std::nullopt, std::nullopt),
              (Placement{N - 25 * M, N}));
    EXPECT_EQ(SessionMath::suggestPastRange(N, {span(N - 20 * M, N)}, 0, std::nullopt),
              (Placement{N - 45 * M, N - 20 * M}));
    EXPECT_EQ(SessionMath::suggestPastRange(N, {}, std::nullopt, 30000), (Placement{N - M, N}));
    EXPECT_EQ(SessionMath::suggestPastRange(N, {}, std::nullopt, 2 * H), (Placement{N - 2 * H, N}));
}

TEST(SessionMath, ResolveClock) {
    struct Case {
        const char* zone;
        int64_t base;
        int hour;
        int minute;
        int64_t expected;
        const char* why;
    };
    const Case cases[] = {
        // 00:10 of 2023-09-03 does not exist there; it becomes 01:10 (-03), 20 minutes after base.
        {"America/Santiago", utc(2023, 9, 3, 3, 50), 0, 10, utc(2023, 9, 3, 4, 10), "gap day"},
        {"Europe/Prague", utc(2024, 3, 31, 10, 0), 2, 30, utc(2024, 3, 31, 1, 30), "skipped 02:30"},
        {"Europe/Prague", utc(2024, 5, 15, 10, 0), 0, 0, utc(2024, 5, 14, 22, 0), "today wins a tie"},
    };
    for (const Case& c : cases) {
        const DayCalc calc = zone(c.zone);
        EXPECT_EQ(SessionMath::resolveClock(c.base, c.hour, c.minute, c.base - 2 * DAY_MS, c.base + DAY_MS, calc),
                  c.expected)
            << c.why;
    }
    const DayCalc prague = zone("Europe/Prague");
    const int64_t base = utc(2024, 5, 15, 10, 0);
    EXPECT_EQ(SessionMath::resolveClock(base, 0, 0, base + H, base + 2 * H, prague), base + H);
    // Typed numbers out of any clock's range still give an instant within the bounds.
    for (int64_t wild : {int64_t{-1}, int64_t{99}, INT64_MAX_V, INT64_MIN_V}) {
        const int64_t got = SessionMath::resolveClock(base, wild, wild, base - DAY_MS, base + DAY_MS, prague);
        EXPECT_GE(got, base - DAY_MS);
        EXPECT_LE(got, base + DAY_MS);
    }
}

TEST(SessionMath, BusySpansNameEveryEntryInOrder) {
    HoravoTask a;
    a.name = "Alpha";
    a.hidden = true;
    a.events = {entry(T + H, T + 2 * H, "late"), entry(T, T + M, "early")};
    HoravoTask b;
    b.name = "Beta";
    b.events = {entry(T + 30 * M, T + 10 * M, "reversed")};
    EXPECT_EQ(SessionMath::busySpans({a, HoravoTask{}, b}),
              (std::vector<TimeSpan>{span(T + H, T + 2 * H, "Alpha: late"), span(T, T + M, "Alpha: early"),
                                     span(T + 30 * M, T + 10 * M, "Beta: reversed")}));
}

}  // namespace
}  // namespace horavo
