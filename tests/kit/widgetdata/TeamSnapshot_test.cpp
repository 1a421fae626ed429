/*
 * Checks how a snapshot of a team's day is built, read, changed and stored. Snapshots come from a
 * presence answer or from the fixture's helper. They are then read through rows and totals, or
 * passed to applying, which returns a value to compare with its input. The current instant and a
 * UTC calendar are passed in as arguments, so live time comes out as exact sums. The last test
 * sends snapshots through an in-memory defaults suite as JSON under one key.
 */
#include "kit/widgetdata/TeamSnapshot.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "kit/widgetdata/SnapshotStore.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/text/CurrentLocale.h"
#include "tests/kit/widgetdata/WidgetDataFixtures.h"

namespace horavo {
namespace {

using namespace horavo::test;
using Member = TeamSnapshot::Member;
using Running = WidgetSnapshot::Running;

// Ten in the morning UTC: the running blocks below start at most an hour earlier, so no midnight
// cuts them and their whole length counts for today.
const int64_t NOW = utc(2024, 5, 15, 10);
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();

// Holds the fixed clock and calendar, and sets the shared locale provider around each test.
class TeamSnapshotTest : public ::testing::Test {
protected:
    // Fixes the locale before each test, so a result that depends on it, such as name order,
    // cannot vary with the machine's settings.
    void SetUp() override {
        text::setLocaleProvider([] { return std::string("en_US"); });
    }
    // The provider outlives the fixture, so it is replaced by an empty one; otherwise en_US would
    // carry over into later tests in the same process.
    void TearDown() override { text::setLocaleProvider({}); }

    const DayCalc calc = zone("UTC");
    const Date now = at(NOW);

    // The day matches NOW in UTC, without which rows and totals would be empty. The fetch time is
    // a minute before NOW, so a test can tell a kept fetch time from one replaced by the current
    // instant.
    static TeamSnapshot today(std::vector<Member> members, std::optional<std::string> myId = std::nullopt) {
        return TeamSnapshot{"2024-05-15", NOW - MINUTE_MS, std::move(myId), std::move(members)};
    }
    // Goes through rows(), so the result shows both which members are left out and the display
    // order.
    std::vector<std::string> names(const TeamSnapshot& s) const {
        std::vector<std::string> out;
        for (const Member& m : s.rows(now, calc)) out.push_back(m.name);
        return out;
    }
};

TEST_F(TeamSnapshotTest, EmptyAndFromAPresenceAnswer) {
    const TeamSnapshot& empty = TeamSnapshot::empty();
    // Compares addresses: both calls must return the same shared instance, not two equal ones.
    EXPECT_EQ(&empty, &TeamSnapshot::empty());
    EXPECT_FALSE(empty.loaded());
    EXPECT_EQ(empty, (TeamSnapshot{"", 0, std::nullopt, {}}));
    EXPECT_TRUE(empty.rows(now, calc).empty());

    PresenceResponse answer;
    // The tracking list is filled only to show that it adds no member; the expected members come
    // from the leaderboard alone.
    answer.tracking = {PresenceEntry{"x", "Ignored", "T", 1, 2}};
    answer.leaderboard = {LeaderboardEntry{"u1", "Ann", 5000, NOW - 1000, std::string("Design")},
                          LeaderboardEntry{"u2", "Ben", 0, std::nullopt, std::nullopt}};
    // The fetch time is the instant passed in, and the caller's id is kept as myId.
    const TeamSnapshot made = TeamSnapshot::from(answer, "2024-05-15", std::string("u2"), now);
    EXPECT_TRUE(made.loaded());
    EXPECT_EQ(made, (TeamSnapshot{"2024-05-15", NOW, std::string("u2"),
                                  {Member{"u1", "Ann", 5000, NOW - 1000, std::string("Design")},
                                   Member{"u2", "Ben", 0, std::nullopt, std::nullopt}}}));
}

TEST_F(TeamSnapshotTest, RowsTotalsAndTracking) {
    const TeamSnapshot team = today({
        Member{"u1", "First", 3600000},
        Member{"u2", "Second", 1800000, NOW - 45 * MINUTE_MS, std::string("Work")},
        Member{"u3", "Idle", 0},
        Member{"u4", "Starting", 0, NOW, std::string("Work")},  // tracking from now: a row
    });
    // Second has 1800000 ms stored plus 45 running minutes (2700000), so 4500000 puts it ahead of
    // First at 3600000. Idle has neither time nor a running timer and gets no row.
    EXPECT_EQ(names(team), (std::vector<std::string>{"Second", "First", "Starting"}));
    EXPECT_EQ(team.totalMs(now, calc), 8100000);
    // Second and Starting count. A timer started exactly at now is tracking even though it adds no
    // time yet.
    EXPECT_EQ(team.trackingCount(now, calc), 2);
    EXPECT_TRUE(team.members[1].live());
    EXPECT_EQ(team.members[1].todayLive(now, calc), 4500000);
    EXPECT_EQ(team.members[0].todayLive(now, calc), 3600000);

    const TeamSnapshot pair = today({Member{"u1", "First", 3600000},
                                     Member{"u2", "Second", 1800000, NOW - 45 * MINUTE_MS, std::string("Work")}});
    EXPECT_EQ(pair.totalMs(now, calc), 8100000);
    EXPECT_EQ(pair.trackingCount(now, calc), 1);

    // Another day's snapshot shows nobody, live members included.
    TeamSnapshot stale = team;
    // Only the day changes, so the empty results below come from the day check and not from the
    // members.
    stale.day = "2024-05-14";
    EXPECT_TRUE(stale.rows(now, calc).empty());
    EXPECT_EQ(stale.totalMs(now, calc), 0);
    EXPECT_EQ(stale.trackingCount(now, calc), 0);

    // Sums saturate.
    const TeamSnapshot huge = today({Member{"u1", "A", MAX, NOW - HOUR_MS}, Member{"u2", "B", MAX}});
    // Adding the running hour to MAX would overflow a signed 64-bit value, so the sum stops at
    // MAX; the total over both members must do the same.
    EXPECT_EQ(huge.members[0].todayLive(now, calc), MAX);
    EXPECT_EQ(huge.totalMs(now, calc), MAX);
}

TEST_F(TeamSnapshotTest, EqualTotalsOrderByNameIgnoringCase) {
    // Zed leads on time alone. The four tied members fall into two groups by name, and within each
    // the earlier stored one comes first: alice (u2) before Alice (u4), Bob (u1) before bob (u3).
    const TeamSnapshot team = today({
        Member{"u1", "Bob", 60000},
        Member{"u2", "alice", 60000},
        Member{"u3", "bob", 60000},
        Member{"u4", "Alice", 60000},
        Member{"u5", "Zed", 120000},
    });
    // Names equal but for case keep their stored order.
    EXPECT_EQ(names(team), (std::vector<std::string>{"Zed", "alice", "Alice", "Bob", "bob"}));
}

TEST_F(TeamSnapshotTest, ApplyingLeavesOthersUnchanged) {
    const Running block{"t1", "Task one", "#c62828", NOW - MINUTE_MS, true};
    const TeamSnapshot team = today({Member{"u1", "Ann", 1000}}, std::string("u1"));

    // Applying needs a loaded snapshot of today and an id that matches a member. Each case here
    // fails at least one of these and must return a value equal to its input.
    EXPECT_EQ(TeamSnapshot::empty().applying(block, std::string("u1"), now, calc), TeamSnapshot::empty());
    TeamSnapshot stale = team;
    stale.day = "2024-05-14";
    EXPECT_EQ(stale.applying(block, std::string("u1"), now, calc), stale);
    TeamSnapshot anonymous = team;
    anonymous.myId.reset();
    EXPECT_EQ(anonymous.applying(block, std::nullopt, now, calc), anonymous);
    EXPECT_EQ(anonymous.applying(block, std::string("stranger"), now, calc), anonymous);
    // myId wins over the given id.
    EXPECT_EQ(team.applying(block, std::string("stranger"), now, calc).members[0].startTime, block.startTime);
    TeamSnapshot notLoaded = team;
    notLoaded.fetchedAt = 0;
    EXPECT_EQ(notLoaded.applying(block, std::string("u1"), now, calc), notLoaded);
}

TEST_F(TeamSnapshotTest, ApplyingFindsTheUserByAnIdSpelledEitherWay) {
    const Running block{"t1", "Task one", "#c62828", NOW - MINUTE_MS, true};
    // The stored id uses the single character U+00E9, while the lookup uses e followed by the
    // combining accent U+0301. The two are canonically equivalent but differ in bytes, so a plain
    // byte comparison would miss the member.
    const TeamSnapshot team = today({Member{"caf\u00e9", "Ann", 1000}}, std::nullopt);
    EXPECT_EQ(team.applying(block, std::string("cafe\u0301"), now, calc).members[0].startTime, block.startTime);
}

TEST_F(TeamSnapshotTest, ApplyingBanksSwitchesAndStops) {
    // Ann is second on purpose: changing the first member instead of the matching one would show
    // up.
    const TeamSnapshot idle = today({Member{"u0", "Other", 5}, Member{"u1", "Ann", 1000}});

    // Starting: the timer is shown, nothing banked; myId is not filled in.
    const Running start{"t1", "Task one", "#c62828", NOW - MINUTE_MS, true};
    const TeamSnapshot started = idle.applying(start, std::string("u1"), now, calc);
    EXPECT_EQ(started.members[1], (Member{"u1", "Ann", 1000, NOW - MINUTE_MS, std::string("Task one")}));
    EXPECT_EQ(started.members[0], idle.members[0]);
    EXPECT_EQ(started.myId, std::nullopt);
    // The fetch time still tells when the data was fetched; a local change does not make it newer.
    EXPECT_EQ(started.fetchedAt, idle.fetchedAt);

    // The same start and task name: equal to the input.
    EXPECT_EQ(started.applying(start, std::string("u1"), now, calc), started);
    // Stopping while idle: equal too.
    EXPECT_EQ(idle.applying(std::nullopt, std::string("u1"), now, calc), idle);

    // Stopping 20 minutes after the start banks them.
    const TeamSnapshot running =
        today({Member{"u1", "Ann", 1000, NOW - 20 * MINUTE_MS, std::string("Task one")}}, std::string("u1"));
    // No block means stop, and myId picks the member. The 1000 ms stored grow by 1200000 to
    // 1201000, and the start and task name are cleared.
    EXPECT_EQ(running.applying(std::nullopt, std::nullopt, now, calc).members[0],
              (Member{"u1", "Ann", 1000 + 20 * MINUTE_MS}));

    // Switching banks up to the new start.
    const Running other{"t2", "Task two", "#ef6c00", NOW - 5 * MINUTE_MS, false};
    // The old block ran from 20 to 5 minutes before now, so 15 minutes are banked. The last 5
    // belong to the new start; banking up to now would count them twice.
    EXPECT_EQ(running.applying(other, std::nullopt, now, calc).members[0],
              (Member{"u1", "Ann", 1000 + 15 * MINUTE_MS, NOW - 5 * MINUTE_MS, std::string("Task two")}));
    // A new start of the same task name is a change too.
    const Running restarted{"t1", "Task one", "#c62828", NOW - 2 * MINUTE_MS, false};
    // The start moves from 20 to 2 minutes before now, so 18 minutes are banked although the name
    // is the same.
    EXPECT_EQ(running.applying(restarted, std::nullopt, now, calc).members[0].todayMs, 1000 + 18 * MINUTE_MS);

    // Banking saturates.
    const TeamSnapshot full = today({Member{"u1", "Ann", MAX, NOW - HOUR_MS, std::string("x")}}, std::string("u1"));
    EXPECT_EQ(full.applying(std::nullopt, std::nullopt, now, calc).members[0].todayMs, MAX);
}

TEST_F(TeamSnapshotTest, Store) {
    // The test keeps its own handle on the suite to inspect and replace the stored value behind
    // the store's back.
    auto suite = std::make_shared<InMemoryDefaultsSuite>();
    TeamSnapshotStore store(suite);
    EXPECT_EQ(store.key(), "horavo.widget-team.v1");
    EXPECT_EQ(store.load(), TeamSnapshot::empty());

    const TeamSnapshot team =
        today({Member{"u1", "Ann", 1000, NOW - HOUR_MS, std::string("Design")}, Member{"u2", "Ben", 7}},
              std::string("u1"));
    store.save(team);
    const auto data = suite->data("horavo.widget-team.v1");
    ASSERT_TRUE(data);
    // Pins the exact stored text, including field order. Ben's missing start and task name are
    // left out rather than written as null.
    EXPECT_EQ(std::string(data->begin(), data->end()),
              "{\"day\":\"2024-05-15\",\"fetchedAt\":1715767140000,\"myId\":\"u1\",\"members\":[{\"userId\":\"u1\","
              "\"name\":\"Ann\",\"todayMs\":1000,\"startTime\":1715763600000,\"taskName\":\"Design\"},"
              "{\"userId\":\"u2\",\"name\":\"Ben\",\"todayMs\":7}]}");
    EXPECT_EQ(store.load(), team);

    // An encoding failure keeps what was stored.
    TeamSnapshot broken = team;
    // A lone UTF-8 lead byte is not valid text, so encoding fails. The save must notice this
    // before it replaces the old value.
    broken.members[1].name = "\xC3";
    store.save(broken);
    EXPECT_EQ(store.load(), team);

    // Without the members field the whole value is refused, not loaded in part.
    suite->setData("horavo.widget-team.v1", std::string_view(R"({"day":"2024-05-15","fetchedAt":5})"));
    EXPECT_EQ(store.load(), TeamSnapshot::empty());
    // Optional fields may be null, as startTime and myId are, or absent, as taskName is. The day
    // text is not checked on loading.
    suite->setData("horavo.widget-team.v1",
                   std::string_view(R"({"day":"d","fetchedAt":5,"myId":null,"members":[{"userId":"u","name":"N",)"
                                    R"("todayMs":3,"startTime":null}]})"));
    const TeamSnapshot loaded = store.load();
    ASSERT_EQ(loaded.members.size(), 1u);
    EXPECT_FALSE(loaded.members[0].live());
    EXPECT_EQ(loaded.myId, std::nullopt);
    suite->setString("horavo.widget-team.v1", "{}");
    EXPECT_EQ(store.load(), TeamSnapshot::empty());

    store.save(team);
    store.clear();
    // Clearing removes the key itself rather than storing an empty snapshot.
    EXPECT_FALSE(suite->value("horavo.widget-team.v1"));
    EXPECT_EQ(store.load(), TeamSnapshot::empty());
}

}  // namespace
}  // namespace horavo
