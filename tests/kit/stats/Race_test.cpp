/*
 * Checks how a race standing is reached: a preset becomes a pair of day keys, raw events are
 * merged per user into separate intervals, and totalsAt counts those intervals up to a moment and
 * sorts the rows. The standing tests follow that path on one small set of events and users. They
 * run under a fixed locale, since rows with equal times are ordered by name.
 */
#include "kit/stats/Race.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "platform/text/CurrentLocale.h"
#include "tests/kit/stats/ZonedTime.h"

namespace horavo {
namespace {

using testing_time::at;
using testing_time::utc;
using testing_time::zone;
using Race::Keys;
using Race::Preset;
using Race::Row;
using Event = RaceResponse::Event;
using User = RaceResponse::User;

constexpr int64_t MIN = 60000;

// The localized order is that of en_US, whatever the machine's settings.
class RaceTest : public ::testing::Test {
protected:
    // setLocaleProvider returns the provider it replaces; TearDown puts that one back, so the
    // fixed locale does not reach later tests.
    void SetUp() override { previous_ = text::setLocaleProvider([] { return std::string("en_US"); }); }
    void TearDown() override { text::setLocaleProvider(previous_); }

private:
    text::LocaleProvider previous_;
};

TEST(RacePreset, RawValuesLabelsAndCases) {
    using enum Preset;
    EXPECT_EQ(allCases<Preset>(), (std::array{pastWeek, thisWeek, thisMonth, lastMonth, custom}));
    const std::pair<Preset, std::string_view> labels[] = {{pastWeek, "Past week"},
                                                          {thisWeek, "This week"},
                                                          {thisMonth, "This month"},
                                                          {lastMonth, "Last month"},
                                                          {custom, "Custom"}};
    for (const auto& [preset, text] : labels) {
        EXPECT_EQ(Race::label(preset), text);
        EXPECT_EQ(fromRawValue<Preset>(rawValue(preset)), preset);
    }
    EXPECT_EQ(rawValue(pastWeek), "pastWeek");
    EXPECT_EQ(fromRawValue<Preset>("PastWeek"), std::nullopt);
}

TEST(Race, Speeds) {
    EXPECT_EQ(Race::speeds, (std::array{Race::Speed{"30s", 30000}, Race::Speed{"1 min", 60000},
                                        Race::Speed{"2 min", 120000}}));
}

TEST(Race, Keys) {
    const DayCalc santiago = zone("America/Santiago");
    const DayCalc prague = zone("Europe/Prague");
    const auto keys = [](Preset p, const DayCalc& calc, int64_t now, std::optional<int64_t> from = std::nullopt,
                         std::optional<int64_t> to = std::nullopt) {
        return Race::keys(p, from ? std::optional(at(*from)) : std::nullopt, to ? std::optional(at(*to)) : std::nullopt,
                          at(now), calc);
    };
    // Six calendar days back over a day of 23 hours, not 144 hours.
    EXPECT_EQ(keys(Preset::pastWeek, santiago, utc(2023, 9, 9, 15)), (Keys{"2023-09-03", "2023-09-09"}));
    // On 31 March the month before has no day 31, so the result must come from whole months; 2024
    // is a leap year and ends February on the 29th.
    EXPECT_EQ(keys(Preset::lastMonth, prague, utc(2024, 3, 31, 10)), (Keys{"2024-02-01", "2024-02-29"}));
    EXPECT_EQ(keys(Preset::lastMonth, prague, utc(2025, 3, 15, 10)), (Keys{"2025-02-01", "2025-02-28"}));
    // Wednesday 2025-03-05: from the Thursday before.
    EXPECT_EQ(keys(Preset::pastWeek, prague, utc(2025, 3, 5, 10)), (Keys{"2025-02-27", "2025-03-05"}));
    // Monday 2025-03-03: that Monday twice.
    EXPECT_EQ(keys(Preset::thisWeek, prague, utc(2025, 3, 3, 10)), (Keys{"2025-03-03", "2025-03-03"}));
    EXPECT_EQ(keys(Preset::thisWeek, prague, utc(2025, 3, 5, 10)), (Keys{"2025-03-03", "2025-03-05"}));
    EXPECT_EQ(keys(Preset::thisMonth, prague, utc(2025, 3, 5, 10)), (Keys{"2025-03-01", "2025-03-05"}));
    // Only the custom date's local calendar day counts: 00:30 on 2025-03-11.
    EXPECT_EQ(keys(Preset::custom, prague, utc(2025, 3, 20, 10), utc(2025, 3, 10, 23, 30)),
              (Keys{"2025-03-11", "2025-03-20"}));
    // Without custom dates the range equals that of pastWeek: 20 - 6 = 14, up to today.
    EXPECT_EQ(keys(Preset::custom, prague, utc(2025, 3, 20, 10)), (Keys{"2025-03-14", "2025-03-20"}));
    // Not reordered.
    EXPECT_EQ(keys(Preset::custom, prague, utc(2025, 3, 20, 10), utc(2025, 3, 12, 10), utc(2025, 3, 1, 10)),
              (Keys{"2025-03-12", "2025-03-01"}));
}

class RaceStanding : public RaceTest {
protected:
    const int64_t R = utc(2025, 3, 5, 8);
    // The list is out of order, so merging has to sort: u1's two entries overlap, u2's touch at R
    // + 40 minutes, and u4 has none.
    const std::vector<Event> events{
        {"u1", R - 30 * MIN, R + 30 * MIN}, {"u2", R + 40 * MIN, R + 50 * MIN}, {"u1", R + 20 * MIN, R + 60 * MIN},
        {"u3", R + 70 * MIN, R + 80 * MIN}, {"u2", R + 10 * MIN, R + 40 * MIN},
    };
    // bob and Dan have no colour of their own, and the names differ in case, so both the fallback
    // colour and the locale's order show in the rows.
    const std::vector<User> users{
        {"u1", "bob", std::nullopt}, {"u2", "Alice", "#111111"}, {"u3", "alice", ""}, {"u4", "Dan", std::nullopt}};
};

TEST_F(RaceStanding, MergeIntervals) {
    // The half hour u1 spent before R survives merging; cutting at the start is left to totalsAt.
    const Race::MergedIntervals merged = Race::mergeIntervals(events);
    EXPECT_EQ(merged, (Race::MergedIntervals{{"u1", {{"u1", R - 30 * MIN, R + 60 * MIN}}},
                                             {"u2", {{"u2", R + 10 * MIN, R + 50 * MIN}}},
                                             {"u3", {{"u3", R + 70 * MIN, R + 80 * MIN}}}}));
    // A user without entries gets no key, so totalsAt has to supply the row with 0 itself.
    EXPECT_FALSE(merged.contains("u4"));
}

TEST_F(RaceStanding, TotalsAtAMoment) {
    const auto merged = Race::mergeIntervals(events);
    // u1 counts from R, not from R - 30, giving 45 minutes or 2,700,000 ms; u2 runs from R + 10 to
    // R + 45, which is 35 minutes or 2,100,000 ms. bob's fallback colour is the same here in first
    // place as in third place below, so it does not depend on rank.
    EXPECT_EQ(Race::totalsAt(merged, users, R, R + 45 * MIN),
              (std::vector<Row>{{"u1", "bob", "#ca8a04", 2700000},
                                {"u2", "Alice", "#111111", 2100000},
                                {"u3", "alice", "", 0},
                                {"u4", "Dan", "#65a30d", 0}}));
    // Before the start every row has 0: the locale's order of the names.
    EXPECT_EQ(Race::totalsAt(merged, users, R, R - 1),
              (std::vector<Row>{{"u3", "alice", "", 0},
                                {"u2", "Alice", "#111111", 0},
                                {"u1", "bob", "#ca8a04", 0},
                                {"u4", "Dan", "#65a30d", 0}}));
    // Past the end of every interval.
    const auto late = Race::totalsAt(merged, users, R, R + 10 * 60 * MIN);
    EXPECT_EQ(late[0].id, "u1");
    // u1's merged interval is 90 minutes long, but 30 of them lie before R.
    EXPECT_EQ(late[0].ms, 60 * MIN);
    EXPECT_EQ(late[1].ms, 40 * MIN);
    EXPECT_EQ(late[2].ms, 10 * MIN);
}

TEST_F(RaceTest, EqualNamesAndTimesKeepTheUsersOrder) {
    const std::vector<User> twins{{"b", "Same", "#000001"}, {"a", "Same", "#000002"}};
    // With no intervals both rows stand at 0 under one name, so only the order of the input is
    // left: b stays before a, although a would sort first by id.
    const auto rows = Race::totalsAt({}, twins, 0, 100);
    EXPECT_EQ(rows[0].id, "b");
    EXPECT_EQ(rows[1].id, "a");
}

TEST(Race, MergeOrderAndSeparation) {
    // Equal starts sort by end; touching intervals merge, 1 ms apart stay separate.
    const auto merged = Race::mergeIntervals(
        {{"u", 100, 300}, {"u", 100, 200}, {"u", 300, 400}, {"u", 401, 500}, {"v", 50, 60}, {"u", 0, 10}});
    // The entries ending at 200, 300 and 400 chain into one interval from 100; 401 comes 1 ms
    // after 400 and starts a new one.
    EXPECT_EQ(merged.at("u"), (std::vector<Event>{{"u", 0, 10}, {"u", 100, 400}, {"u", 401, 500}}));
    EXPECT_EQ(merged.at("v"), (std::vector<Event>{{"v", 50, 60}}));
    // Overlapping intervals count once: 10:00-11:00 and 10:30-11:30 are 90 minutes.
    const int64_t ten = utc(2025, 3, 5, 10);
    const auto once = Race::mergeIntervals({{"w", ten, ten + 60 * MIN}, {"w", ten + 30 * MIN, ten + 90 * MIN}});
    EXPECT_EQ(Race::totalsAt(once, {{"w", "W", "#000000"}}, ten, ten + 3 * 60 * MIN)[0].ms, 90 * MIN);
    EXPECT_TRUE(Race::mergeIntervals({}).empty());
}

TEST(Race, IdsGroupAsTexts) {
    // The composed and the decomposed spelling of one id are one member.
    const std::string composed = "ren\xC3\xA9";
    const std::string decomposed = "rene\xCC\x81";
    const auto merged = Race::mergeIntervals({{composed, 0, 10}, {decomposed, 10, 20}});
    ASSERT_EQ(merged.size(), 1u);
    // The spelling met first becomes the key and the id in the merged interval.
    EXPECT_EQ(merged.begin()->first, composed);
    EXPECT_EQ(merged.begin()->second, (std::vector<Event>{{composed, 0, 20}}));
    // The user's id is in the other spelling, so the lookup in totalsAt must compare texts, not
    // bytes.
    EXPECT_EQ(Race::totalsAt(merged, {{decomposed, "R", "#000000"}}, 0, 100)[0].ms, 20);
}

TEST(Race, RowEqualityAndHash) {
    const Row a{"u1", "bob", "#ca8a04", 5};
    std::unordered_set<Row> set{a, a, Row{"u1", "bob", "#ca8a04", 6}};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(a, (Row{"u1", "Bob", "#ca8a04", 5}));
}

}  // namespace
}  // namespace horavo
