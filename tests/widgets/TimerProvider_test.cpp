/*
 * Checks how the timer and team providers turn stored data into widget entries and timelines. The
 * stored snapshot is first merged with the timer engine's saved state, the result goes into an
 * entry, and a timeline adds at most the fetches its widget needs before it completes. The merge
 * is worked out on reading, so tests write the stores and compare what the providers return.
 * Previews and placeholders skip the stores and use the fixed samples, whose figures the last test
 * pins down.
 */
#include "widgets/TimerProvider.h"

#include "kit/model/Accent.h"
#include "tests/support/CountingDefaultsSuite.h"
#include "tests/support/UnreadableSuite.h"
#include "tests/widgets/WidgetFixture.h"
#include "widgets/WidgetRefresher.h"
#include "widgets/WidgetSamples.h"

namespace horavo {
namespace {

using test::Reply;
using test::SAMPLE_NOW;
using widgetkit::Timeline;
using widgetkit::TimelineContext;
using widgetkit::WidgetFamily;

class ProviderTest : public test::WidgetFixture {
protected:
    // Starts from the idle sample and replaces only the running block and the time stamp, the two
    // parts of a snapshot that the merge weighs against the engine's state.
    WidgetSnapshot signedInWith(std::optional<WidgetSnapshot::Running> running, int64_t updatedAt) {
        WidgetSnapshot s = WidgetSamples::snapshot(false, Date::fromMs(SAMPLE_NOW), calc());
        s.running = std::move(running);
        s.updatedAt = updatedAt;
        return s;
    }
};

TEST_F(ProviderTest, CurrentMergesTheEnginesSavedState) {
    const WidgetSnapshot::Running block{"1", "Code review", "#abcdef", 1000, true};
    // For the rows marked unchanged, expected is not looked at; the whole stored snapshot is
    // compared instead.
    struct Case {
        const char* name;
        std::optional<WidgetSnapshot::Running> stored;
        std::optional<RunningTimer> engine;
        int64_t engineUpdatedAt;  // the snapshot's is 5000
        std::optional<RunningTimer> expected;  // the block after the merge, as a timer
        bool unchanged;
    };
    // The rule behind the rows: a state stamped 5000 or later is applied. An older one is ignored
    // only if it agrees with the snapshot on which task runs, or that none does; on a disagreement
    // the engine still wins. In the first row the block therefore keeps its start of 1000 although
    // the engine says 2000, while at equal stamps the start becomes 2000.
    const std::vector<Case> cases = {
        {"older, same task: the block stays", block, RunningTimer{"1", 2000, false}, 4999, std::nullopt, true},
        {"older, both idle", std::nullopt, std::nullopt, 4999, std::nullopt, true},
        {"older, another task", block, RunningTimer{"2", 2000, false}, 4999, RunningTimer{"2", 2000, false}, false},
        {"older, running on the engine only", std::nullopt, RunningTimer{"2", 2000, true}, 4999,
         RunningTimer{"2", 2000, true}, false},
        {"older, running on the snapshot only", block, std::nullopt, 4999, std::nullopt, false},
        {"equal stamps apply", block, RunningTimer{"1", 2000, false}, 5000, RunningTimer{"1", 2000, false}, false},
        {"newer without a timer clears", block, std::nullopt, 6000, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WidgetSnapshot stored = signedInWith(c.stored, 5000);
        env.snapshots().save(stored);
        TimerEngineState state = TimerEngineState::empty("me", c.engineUpdatedAt);
        state.running = c.engine;
        env.timerStore().save(state);
        const WidgetSnapshot merged = TimerProvider::current(env);
        if (c.unchanged) {
            EXPECT_EQ(merged, stored);
        } else {
            // The full comparison relies on applying() itself, so the checks below compare
            // presence, task id and start time with the table's own values as well.
            EXPECT_EQ(merged, stored.applying(c.engine, Date::fromMs(c.engineUpdatedAt), calc()));
            EXPECT_EQ(merged.running.has_value(), c.expected.has_value());
            if (merged.running && c.expected) {
                EXPECT_EQ(merged.running->taskId, c.expected->taskId);
                EXPECT_EQ(merged.running->startTime, c.expected->startTime);
            }
        }
    }

    // A signed-out snapshot shows no engine state; without a state nothing changes.
    env.snapshots().save(WidgetSnapshot::signedOut());
    EXPECT_EQ(TimerProvider::current(env), WidgetSnapshot::signedOut());
    defaults->remove(TIMER_ENGINE_STATE_KEY);
    const WidgetSnapshot plain = signedInWith(block, 5000);
    env.snapshots().save(plain);
    EXPECT_EQ(TimerProvider::current(env), plain);
}

TEST_F(ProviderTest, TheMergeMatchesAnIdSpelledEitherWay) {
    // An older engine state of the same task leaves the newer block.
    const WidgetSnapshot stored =
        signedInWith(WidgetSnapshot::Running{"caf\u00e9", "Caf\u00e9", "#abcdef", 1000, false}, 5000);
    env.snapshots().save(stored);
    TimerEngineState state = TimerEngineState::empty("me", 4999);
    // The id is the same text with the accent as a separate code point. Compared byte by byte it
    // would count as another task, and the state stamped 4999 would then replace the block and
    // move its start from 1000 to 2000.
    state.running = RunningTimer{"cafe\u0301", 2000, false};
    env.timerStore().save(state);
    EXPECT_EQ(TimerProvider::current(env), stored);
}

// An environment of a caller that sets only the defaults, the clock and the
// calendar, with no credential store: it reads as one with no session stored,
// so the widgets show the snapshot's own user and fetch nothing.
TEST(ProviderWithoutCredentials, ReadsAsNoSessionStored) {
    WidgetEnvironment bare;
    bare.defaults = std::make_shared<InMemoryDefaultsSuite>();
    bare.clock = test::ManualClock(SAMPLE_NOW).clock();
    bare.calendar = [] { return DayCalc(*TimeZone::named("Europe/Prague")); };
    const Date now = Date::fromMs(SAMPLE_NOW);
    WidgetSnapshot stored = WidgetSamples::snapshot(false, now, bare.calendar());
    stored.updatedAt = SAMPLE_NOW - 1000;
    bare.snapshots().save(stored);
    // The state belongs to the snapshot's own user and is stamped one second after the snapshot,
    // so it is newer and its timer for task 3 is applied.
    TimerEngineState state = TimerEngineState::empty(stored.userId, SAMPLE_NOW);
    state.running = RunningTimer{"3", SAMPLE_NOW - 600'000, false};
    bare.timerStore().save(state);
    TeamSnapshot team = WidgetSamples::team(now, bare.calendar());
    bare.teams().save(team);

    EXPECT_EQ(bare.session(), std::nullopt);
    const WidgetSnapshot merged = TimerProvider::current(bare);
    ASSERT_TRUE(merged.running);
    EXPECT_EQ(merged.running->taskId, "3");
    // The entry must carry the merged snapshot and not the stored one, with the team read from the
    // same environment.
    const TimerEntry entry = TimerProvider::liveEntry(bare, now);
    EXPECT_EQ(entry.data.snapshot, merged);
    EXPECT_EQ(entry.data.team, team);
    EXPECT_EQ(TeamProvider::liveEntry(bare, now).team, team);

    // The refresher has no session to fetch with: it changes nothing.
    boost::asio::io_context io;
    // There is no fixture loop here, so the coroutine gets an io_context of its own. run() returns
    // when the work is finished, and get() then rethrows an exception if the refresh ended with
    // one.
    auto refreshed = boost::asio::co_spawn(io, WidgetRefresher::refreshIfStale(bare, true), boost::asio::use_future);
    io.run();
    refreshed.get();
    // The comparison is with the snapshot as first saved, without the timer of task 3. This shows
    // as well that the merge done by current() above was not written back.
    EXPECT_EQ(bare.snapshots().load(), stored);
}

// A snapshot that cannot be read is not a signed-out user's: both entries
// say so, and only then.
TEST_F(ProviderTest, EntriesSayWhenTheSnapshotCouldNotBeRead) {
    signIn();
    // Wraps the fixture's suite and adds a switch that makes reads fail while the data underneath
    // stays in place.
    auto suite = std::make_shared<test::UnreadableSuite>(defaults);
    env.defaults = suite;
    const Date now = Date::fromMs(SAMPLE_NOW);
    struct Case {
        const char* name;
        bool stored;
        bool failing;
        bool unreadable;
    };
    for (const Case& c : {Case{"stored", true, false, false}, Case{"nothing stored", false, false, false},
                          Case{"the read fails", true, true, true}}) {
        SCOPED_TRACE(c.name);
        // Failing is turned off before the case is set up and turned on only afterwards, so that
        // the snapshot is really stored in the case where the read fails.
        suite->failing = false;
        if (c.stored) env.snapshots().save(signedInWith(std::nullopt, SAMPLE_NOW));
        else defaults->remove(WIDGET_SNAPSHOT_KEY);
        suite->failing = c.failing;

        std::string reason;
        const WidgetSnapshot merged = TimerProvider::current(env, &reason);
        // Nothing stored and a failed read both give a snapshot that is not signed in. Only the
        // reason tells them apart, and it stays empty when there was simply nothing to read.
        EXPECT_EQ(reason, c.unreadable ? test::UNREADABLE_REASON : "");
        EXPECT_EQ(merged.signedIn, c.stored && !c.failing);
        const TimerEntry timer = TimerProvider::liveEntry(env, now);
        EXPECT_EQ(timer.data.storeUnreadable, c.unreadable);
        EXPECT_EQ(timer.data.snapshot, merged);
        const TeamEntry team = TeamProvider::liveEntry(env, now);
        EXPECT_EQ(team.storeUnreadable, c.unreadable);
        EXPECT_EQ(team.signedIn, merged.signedIn);
    }
}

TEST_F(ProviderTest, PlaceholderAndPreviewAreTheSamplesAndReadNoStore) {
    auto counting = std::make_shared<test::CountingDefaultsSuite>();
    // Put in place before the providers are built, so that a read by either of them is counted.
    env.defaults = counting;
    const TimerProvider timer(env);
    const TeamProvider team(env);
    const Date now = Date::fromMs(SAMPLE_NOW);
    // The placeholder is the sample with a running timer, on page 0 with a forward direction,
    // whatever the stores hold.
    const TimerEntry placeholder = timer.placeholder({WidgetFamily::small, false});
    EXPECT_EQ(placeholder.date, now);
    EXPECT_EQ(placeholder.data.snapshot, WidgetSamples::snapshot(true, now, calc()));
    EXPECT_EQ(placeholder.data.team, WidgetSamples::team(now, calc()));
    EXPECT_EQ(placeholder.data.pageRaw, 0);
    EXPECT_EQ(placeholder.data.pageDirection, 1);
    std::optional<TimerEntry> preview;
    // The true in the context marks a preview. The family differs from the placeholder's and the
    // entries still have to be equal, so the content does not depend on the size. The callback
    // runs before getSnapshot returns, as nothing drives the loop here.
    timer.getSnapshot({WidgetFamily::large, true}, [&](TimerEntry entry) { preview = entry; });
    EXPECT_EQ(preview, placeholder);

    std::optional<TeamEntry> teamPreview;
    team.getSnapshot({WidgetFamily::small, true}, [&](TeamEntry entry) { teamPreview = entry; });
    ASSERT_TRUE(teamPreview);
    EXPECT_EQ(*teamPreview, (TeamEntry{now, WidgetSamples::team(now, calc()), true}));
    // Checked last, so that the zero covers the placeholder and both previews.
    EXPECT_EQ(counting->reads(), 0u);
}

TEST_F(ProviderTest, SnapshotsReadTheStoresAndNeverTheNetwork) {
    signIn();
    const WidgetSnapshot stale = signedInWith(std::nullopt, 1);  // long stale
    env.snapshots().save(stale);
    // A single move by -2 sets the raw page to -2, while the direction keeps only the sign.
    env.pages().move(-2);
    std::optional<TimerEntry> entry;
    TimerProvider(env).getSnapshot({WidgetFamily::medium, false}, [&](TimerEntry e) { entry = e; });
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->data.snapshot, stale);
    // No team was saved, so the entry holds the empty team and does not wait for one to be
    // fetched.
    EXPECT_EQ(entry->data.team, TeamSnapshot::empty());
    EXPECT_EQ(entry->data.pageRaw, -2);
    EXPECT_EQ(entry->data.pageDirection, -1);
    std::optional<TeamEntry> teamEntry;
    TeamProvider(env).getSnapshot({WidgetFamily::medium, false}, [&](TeamEntry e) { teamEntry = e; });
    ASSERT_TRUE(teamEntry);
    EXPECT_TRUE(teamEntry->signedIn);
    // A fetch started in the background would still sit in the loop's queue. restart() lets a
    // stopped loop run again, and poll() runs what is ready without blocking, so such a request
    // would show up in the count.
    io.restart();
    io.poll();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ProviderTest, TimelinesRefreshOnceAndReloadAtTheNextRefresh) {
    server.on("GET", "/api/tasks", Reply::json(R"([])"));
    server.on("GET", "/api/presence", Reply::json(R"({"tracking":[],"leaderboard":[]})"));
    signIn();
    // A fresh snapshot and a stale team.
    WidgetSnapshot fresh = signedInWith(std::nullopt, SAMPLE_NOW);
    env.snapshots().save(fresh);

    // The count is compared with all requests of a run. As the snapshot is fresh, a fetch of the
    // tasks would break the equality too, not just a second presence request.
    struct Case {
        bool teamWidget;
        WidgetFamily family;
        std::size_t presenceRequests;
    };
    // The timer widget needs presence only in the large and extra large families; the team widget
    // needs it in both sizes tested.
    const std::vector<Case> cases = {
        {false, WidgetFamily::small, 0},      {false, WidgetFamily::medium, 0}, {false, WidgetFamily::large, 1},
        {false, WidgetFamily::extraLarge, 1}, {true, WidgetFamily::small, 1},   {true, WidgetFamily::medium, 1},
    };
    for (const auto& c : cases) {
        // The run before may have saved a team, which would then be fresh and need no request, so
        // each case begins without one.
        env.teams().clear();
        const std::size_t before = server.requestCount();
        int completions = 0;
        std::optional<widgetkit::ReloadPolicy> policy;
        std::size_t entries = 0;
        if (c.teamWidget) {
            TeamProvider(env).getTimeline({c.family, false}, [&](Timeline<TeamEntry> t) {
                ++completions;
                entries = t.entries.size();
                policy = t.policy;
            });
        } else {
            TimerProvider(env).getTimeline({c.family, false}, [&](Timeline<TimerEntry> t) {
                ++completions;
                entries = t.entries.size();
                policy = t.policy;
            });
        }
        // The callback must not run inside getTimeline; it comes only when the loop is driven in
        // the next step.
        EXPECT_EQ(completions, 0);  // returns at once
        ASSERT_TRUE(runUntil([&] { return completions == 1; }));
        // Runs whatever is still queued after the first completion, so that a second call of the
        // callback would be noticed.
        io.restart();
        io.poll();
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(entries, 1u);
        EXPECT_EQ(server.requestCount() - before, c.presenceRequests)
            << (c.teamWidget ? "team " : "timer ") << widgetkit::rawValue(c.family);
        ASSERT_TRUE(policy);
        // The timeline has a single entry, so the reload date is what brings the next update. It
        // has to agree with the refresher's own choice for the same moment.
        EXPECT_EQ(policy->date, WidgetRefresher::nextRefresh(env, Date::fromMs(SAMPLE_NOW)));
    }
}

TEST(WidgetSamples, MatchThePreviewTables) {
    const DayCalc calc(*TimeZone::named("Europe/Prague"));
    const Date now = Date::fromMs(SAMPLE_NOW);
    const WidgetSnapshot running = WidgetSamples::snapshot(true, now, calc);
    int64_t sum = 0;
    // The rows must add up to the total in the header: both are 7,260,000 ms, or 2 hours and 1
    // minute.
    for (const auto& item : running.tasks) sum += item.todayMs;
    EXPECT_EQ(running.todayTotalMs, 7'260'000);
    EXPECT_EQ(sum, 7'260'000);
    ASSERT_TRUE(running.running);
    // The start lies 1 hour and 43 minutes back, which is less than the day's total.
    EXPECT_EQ(running.running->startTime, SAMPLE_NOW - 6'180'000);
    EXPECT_EQ(running.running->accentHex, Accent::taskAccentHex("1"));
    EXPECT_FALSE(running.running->pending);
    ASSERT_EQ(running.tasks.size(), 10u);
    // The totals run from 50 hours in the first row to 14 hours in the tenth.
    EXPECT_EQ(running.tasks[0].totalMs, 180'000'000);
    EXPECT_EQ(running.tasks[9].totalMs, 50'400'000);
    EXPECT_EQ(running.tasks[9].id, "10");
    EXPECT_EQ(running.todayKey, "2026-12-16");
    EXPECT_EQ(running.heatEndKey, "2026-12-16");
    EXPECT_FALSE(WidgetSamples::snapshot(false, now, calc).running);

    const TeamSnapshot team = WidgetSamples::team(now, calc);
    std::vector<std::string> ids;
    for (const auto& m : team.members) ids.push_back(m.userId);
    EXPECT_EQ(ids, (std::vector<std::string>{"mate-1", "me", "mate-3", "mate-4", "mate-5"}));
    // The first member started 2,520,000 ms ago, which is 42 minutes.
    EXPECT_EQ(team.members[0].startTime, SAMPLE_NOW - 2'520'000);

    const auto heat = WidgetSamples::heatDays(now, calc);
    // The last index, 187, is today and index 0 is 187 days earlier, 2026-06-12. The range crosses
    // the end of summer time, so the days have to be stepped by the calendar and not by 24 hours.
    ASSERT_EQ(heat.size(), 188u);
    // Seven days in a row without activity, from 2026-09-15 to 2026-09-21.
    for (int i = 95; i <= 101; ++i) EXPECT_EQ(heat[static_cast<std::size_t>(i)], 0) << i;
    // Worked out by hand from the rule (m = the mixed index modulo 100):
    EXPECT_EQ(heat[1], 0);     // m 90, among the first 24 days
    EXPECT_EQ(heat[16], 40);   // m 4, among the first 24 days
    EXPECT_EQ(heat[37], 90);   // m 13, Sunday 2026-07-19 (CEST)
    EXPECT_EQ(heat[184], 0);   // m 27, Sunday 2026-12-13
    EXPECT_EQ(heat[187], 484); // m 52, today, a Wednesday: 2 × 52 + 380
}

}  // namespace
}  // namespace horavo
