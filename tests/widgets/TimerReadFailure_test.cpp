// The answers built on the timer's state when its read fails (SQLite's file
// layer failing it, as a failing disk or a full memory does) while the widget
// snapshot reads: CurrentTimerIntent says the store's reason, and the timer
// widget's entry says the store cannot be read and is asked for again soon;
// neither takes the read as no timer.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/sync/DefaultsTimerStore.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/FailingReads.h"
#include "tests/support/ForwardingDefaultsSuite.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/widgets/IntentFixture.h"
#include "widgets/TimerProvider.h"
#include "widgets/WidgetRefresher.h"

namespace horavo {
namespace {

using test::SAMPLE_NOW;

// A suite file whose read of the timer's state fails once when armed: just
// before it, another connection copies the log into the database, so the
// read is one of the file, and the file layer fails it.
class FailsTheTimerRead final : public test::ForwardingDefaultsSuite {
public:
    FailsTheTimerRead(std::shared_ptr<DefaultsSuite> file, std::filesystem::path path)
        : ForwardingDefaultsSuite(std::move(file)), path_(std::move(path)) {}

    std::optional<test::FailedRead> armed;

protected:
    DefaultsRead read(std::string_view key) const override {
        if (armed && key == TIMER_ENGINE_STATE_KEY) {
            inner().setInteger("elsewhere", ++writes_);
            EXPECT_TRUE(test::checkpointLog(path_));
            armed->armOn(reads_, path_);
        }
        return ForwardingDefaultsSuite::read(key);
    }

private:
    test::FailingReads& reads_ = test::FailingReads::install();
    std::filesystem::path path_;
    mutable int writes_ = 0;
};

class TimerReadFailure : public test::IntentFixture, public ::testing::WithParamInterface<test::FailedRead> {
protected:
    TimerReadFailure() {
        env.defaults = suite;
        registry = intents::IntentRegistry();
        registerIntents(registry, env);
        env.snapshots().save(sampleSnapshot(false));
        saveState(RunningTimer{"1", SAMPLE_NOW - 600'000, false});
    }
    ~TimerReadFailure() override { reads.disarm(); }

    // Installed before the file is opened, so that its connection uses it.
    test::FailingReads& reads = test::FailingReads::install();
    test::ScratchDirectory dir;
    std::filesystem::path file = dir.path() / "group.sqlite";
    std::shared_ptr<FailsTheTimerRead> suite =
        std::make_shared<FailsTheTimerRead>(SQLiteDefaultsSuite::open(file), file);
};

TEST_P(TimerReadFailure, NoAnswerTakesItAsNoTimer) {
    const int before = reads.failures();
    suite->armed = GetParam();
    EXPECT_EQ(failureOf("CurrentTimerIntent"),
              std::optional<std::string>(std::string("The shared store cannot be read (") + GetParam().reason + ")."));

    const Date now = Date::fromMs(SAMPLE_NOW);
    std::string reason;
    EXPECT_EQ(TimerProvider::current(env, &reason), WidgetSnapshot::signedOut());
    EXPECT_EQ(reason, GetParam().reason);
    const TimerEntry entry = TimerProvider::liveEntry(env, now);
    EXPECT_TRUE(entry.data.storeUnreadable);
    EXPECT_EQ(entry.data.snapshot, WidgetSnapshot::signedOut());
    std::optional<widgetkit::Timeline<TimerEntry>> timeline;
    TimerProvider(env).getTimeline({widgetkit::WidgetFamily::small, false}, [&](auto t) { timeline = std::move(t); });
    ASSERT_TRUE(runUntil([&] { return timeline.has_value(); }));
    ASSERT_EQ(timeline->entries.size(), 1u);
    EXPECT_TRUE(timeline->entries[0].data.storeUnreadable);
    EXPECT_TRUE(timeline->policy.retrying);
    EXPECT_EQ(reads.failures(), before + 4) << "not every read of the timer failed";

    // Read, the same answers name the running task.
    suite->armed.reset();
    EXPECT_EQ(runToEnd("CurrentTimerIntent").value, std::optional<std::string>("Code review"));
    EXPECT_FALSE(TimerProvider::liveEntry(env, now).data.storeUnreadable);
    timeline.reset();
    TimerProvider(env).getTimeline({widgetkit::WidgetFamily::small, false}, [&](auto t) { timeline = std::move(t); });
    ASSERT_TRUE(runUntil([&] { return timeline.has_value(); }));
    EXPECT_FALSE(timeline->policy.retrying);
    EXPECT_EQ(timeline->entries.at(0).data.snapshot.running->taskId, "1");
}

// The refresher builds on the same reads: while the timer's read fails it
// saves neither the snapshot nor the team it fetched, either of which would
// then say that nothing runs.
TEST_P(TimerReadFailure, TheRefresherSavesNothingBuiltOnIt) {
    server.on("GET", "/api/tasks", test::Reply::json(R"([{"id":"1","name":"Code review","events":[]}])"));
    server.on("GET", "/api/presence", test::Reply::json(R"({"tracking":[],"leaderboard":[]})"));
    signIn();
    const WidgetSnapshot stale = WidgetSamples::snapshot(false, Date::fromMs(SAMPLE_NOW - 2'000'000), calc());
    env.snapshots().save(stale);
    const TeamSnapshot team = env.teams().load();

    suite->armed = GetParam();
    run(WidgetRefresher::refreshIfStale(env, true));
    suite->armed.reset();
    std::vector<std::string> fetched;
    for (const auto& request : server.requests()) fetched.push_back(request.path());
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"/api/presence", "/api/tasks"}));
    EXPECT_EQ(env.snapshots().load(), stale);
    EXPECT_EQ(env.teams().load(), team);
}

// A failing disk and a full memory, at the read's first page.
INSTANTIATE_TEST_SUITE_P(Reads, TimerReadFailure,
                         ::testing::Values(test::readAtTheBegin(SQLITE_NOMEM), test::readAtTheBegin(SQLITE_IOERR_READ)),
                         test::nameOf<::testing::TestParamInfo<test::FailedRead>>);

}  // namespace
}  // namespace horavo
