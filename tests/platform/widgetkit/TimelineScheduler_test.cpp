/*
 * Drives the timeline scheduler by hand: a manual clock, a sleeper whose waits end when released,
 * and providers that hold each request until the test answers it. A cycle runs from install or
 * reload to a provider request, then release(), delivery and a new wait for the reload date.
 * Handlers run inside settle(), on the test's own thread, so counts are checked between steps
 * without races. Two further parts cover reload notifications sent by another process and the
 * erasing of entry types in a widget configuration.
 */
#include "platform/widgetkit/TimelineScheduler.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "platform/widgetkit/WidgetCenter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingSleeper.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo::widgetkit {
namespace {

struct Entry {
    Date date;
    int number = 0;
};

// A provider whose timelines wait until the test releases them.
struct HeldProvider {
    struct Request {
        TimelineContext context;
        std::function<void(Timeline<Entry>)> completion;
    };
    // Requests in order of arrival; a request counts as in flight for the scheduler while it sits
    // here.
    std::deque<Request> held;
    int requests = 0;
    // With the clock starting at 1,000,000 ms this lies 9,000 s ahead, so tests that do not care
    // about dates get a plain long wait.
    std::int64_t reloadAtMs = 10'000'000;
    bool retrying = false;

    // Placeholder, snapshot and timeline entries carry the dates 1, 2 and 5, so a test can tell
    // which call an entry came from.
    Entry placeholder(const TimelineContext&) { return Entry{Date::fromMs(1), 0}; }
    void getSnapshot(const TimelineContext&, std::function<void(Entry)> completion) { completion(Entry{Date::fromMs(2), 0}); }
    void getTimeline(const TimelineContext& context, std::function<void(Timeline<Entry>)> completion) {
        ++requests;
        held.push_back({context, std::move(completion)});
    }
    // Answers the oldest held request and returns false if there is none, which lets loops drain a
    // provider. reloadAtMs, retrying and the request count are read now, not when the request came
    // in, so tests set them just before calling this.
    bool release() {
        if (held.empty()) return false;
        // The request leaves the queue before its completion runs, so a completion that asks for
        // another timeline finds the queue consistent.
        auto request = std::move(held.front());
        held.pop_front();
        request.completion(
            Timeline<Entry>{{Entry{Date::fromMs(5), requests}}, ReloadPolicy{Date::fromMs(reloadAtMs), retrying}});
        return true;
    }
};

// The provider stays shared with the caller, who reads its counters and releases its requests.
// Entries become JSON as their bare number.
WidgetConfiguration configuration(std::string kind, std::shared_ptr<HeldProvider> provider) {
    return WidgetConfiguration::make(std::move(kind), "Name", "Description",
                                     {WidgetFamily::small, WidgetFamily::medium}, provider,
                                     [](const Entry& entry) { return std::to_string(entry.number); });
}

struct SchedulerTest : ::testing::Test {
    boost::asio::io_context io;
    test::ManualClock clock{1'000'000};
    test::RecordingSleeper sleeper;
    std::shared_ptr<HeldProvider> timer = std::make_shared<HeldProvider>();
    std::shared_ptr<HeldProvider> team = std::make_shared<HeldProvider>();
    WidgetConfiguration timerWidget = configuration("HoravoTimer", timer);
    WidgetConfiguration teamWidget = configuration("HoravoTeam", team);
    std::vector<std::pair<std::uint64_t, std::string>> delivered;
    std::shared_ptr<TimelineScheduler> scheduler;

    // Kept apart from construction so that a test can first set the environment and choose whether
    // to observe notifications.
    void make(bool observe = false) {
        scheduler = TimelineScheduler::make(io.get_executor(), clock.clock(), sleeper.sleeper(),
                                            [this](const InstalledWidget& widget, const AnyTimeline& timeline) {
                                                delivered.emplace_back(widget.id, timeline.entries.at(0).json);
                                            },
                                            observe);
    }
    void settle() {
        // A poll that runs out of work leaves the context stopped, and a stopped context runs
        // nothing more until restart().
        io.restart();
        io.poll();
    }
    void TearDown() override {
        // Stop first, so that the released sleeps start no new requests; then settle, so that
        // whatever waited on them finishes while the clock and sleeper still exist.
        if (scheduler) scheduler->stop();
        sleeper.releaseAll();
        settle();
    }
};

TEST_F(SchedulerTest, ReloadsDuringARequestMakeExactlyOneMore) {
    make();
    scheduler->install(timerWidget, WidgetFamily::small);
    settle();
    ASSERT_EQ(timer->requests, 1);
    EXPECT_EQ(timer->held.front().context.family, WidgetFamily::small);
    EXPECT_FALSE(timer->held.front().context.isPreview);

    // Three reloads arrive while the first request is held. They fold into one owed request, which
    // goes out after the first answer has been delivered.
    scheduler->reloadAll();
    scheduler->reload("HoravoTimer");
    scheduler->reloadAll();
    settle();
    EXPECT_EQ(timer->requests, 1);

    timer->release();
    settle();
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(timer->requests, 2);
    timer->release();
    settle();
    // The second answer owes nothing further, so the count stays at 2.
    EXPECT_EQ(timer->requests, 2);
    EXPECT_EQ(delivered.size(), 2u);

    // Idle: one reload, one request.
    scheduler->reload("HoravoTimer");
    settle();
    EXPECT_EQ(timer->requests, 3);
}

TEST_F(SchedulerTest, ReloadsReachOnlyMatchingKinds) {
    make();
    scheduler->install(timerWidget, WidgetFamily::small);
    scheduler->install(timerWidget, WidgetFamily::medium);
    scheduler->install(teamWidget, WidgetFamily::small);
    settle();
    while (timer->release() || team->release()) settle();
    // Two for the timer because it is installed in two sizes, and each installation makes its own
    // request.
    ASSERT_EQ(timer->requests, 2);
    ASSERT_EQ(team->requests, 1);

    scheduler->reload("HoravoTeam");
    settle();
    EXPECT_EQ(timer->requests, 2);
    EXPECT_EQ(team->requests, 2);
    // Releasing this makes the team widget idle again; a request still in flight would put off the
    // one expected from reloadAll below.
    team->release();
    settle();

    scheduler->reload("Unknown");
    settle();
    EXPECT_EQ(timer->requests + team->requests, 4);

    scheduler->reloadAll();
    settle();
    // Each installed widget asks once more: the timer goes from 2 to 4, the team from 2 to 3.
    EXPECT_EQ(timer->requests, 4);
    EXPECT_EQ(team->requests, 3);
}

TEST_F(SchedulerTest, AsksAgainAfterTheReloadDateButNeverWithinASecond) {
    make();
    timer->reloadAtMs = clock.now() + 900'000;
    scheduler->install(timerWidget, WidgetFamily::small);
    settle();
    timer->release();
    settle();
    // The sleeper counts in nanoseconds and the dates in milliseconds: 900,000 ms become
    // 900,000,000,000 ns.
    ASSERT_EQ(sleeper.requested(), (std::vector<std::uint64_t>{900'000'000'000}));
    sleeper.releaseNext();
    settle();
    EXPECT_EQ(timer->requests, 2);

    // A date in the past waits the minimum second.
    timer->reloadAtMs = clock.now() - 5'000;
    timer->release();
    settle();
    EXPECT_EQ(sleeper.requested().back(), 1'000'000'000u);
    // The past date must not cause an immediate request; the third one comes after the one-second
    // sleep is released.
    EXPECT_EQ(timer->requests, 2);
    sleeper.releaseNext();
    settle();
    EXPECT_EQ(timer->requests, 3);

    // A reload during the wait ends it: the old wait never asks again.
    timer->release();
    settle();
    ASSERT_EQ(sleeper.pending(), 1u);
    scheduler->reloadAll();
    settle();
    EXPECT_EQ(timer->requests, 4);
    // The reload drops the old wait, and no new one begins while request 4 is unanswered.
    EXPECT_EQ(sleeper.pending(), 0u);
}

// Timelines made without data that could not be read are asked for again
// soon, backing off to a minute, and never after their own date; one that
// could read starts the backing off anew.
TEST_F(SchedulerTest, RetryingTimelinesAreAskedForAgainSoonBackingOffToAMinute) {
    make();
    // An hour ahead, beyond all the simulated time of the two loops below, so the date does not
    // shorten the backoff waits.
    timer->reloadAtMs = clock.now() + 3'600'000;
    timer->retrying = true;
    scheduler->install(timerWidget, WidgetFamily::small);
    settle();
    // Each request meets a held store for one busy timeout (5 s) and comes
    // back retrying; the next one starts when the wait asked for is over.
    std::vector<std::int64_t> waits;
    // One full cycle: 5 s for the request, the answer, then the wait, recorded in milliseconds and
    // added to the clock. A failed ASSERT leaves just this lambda, which is why the loops check
    // HasFatalFailure() as well.
    const auto answerAndWait = [&] {
        clock.advance(5'000);
        ASSERT_TRUE(timer->release());
        settle();
        ASSERT_EQ(sleeper.pending(), 1u);
        waits.push_back(static_cast<std::int64_t>(sleeper.requested().back() / 1'000'000));
        clock.advance(waits.back());
        sleeper.releaseNext();
        settle();
    };
    // Held for 90 s from the first request: the first request after that is
    // made within a fifth of it and one request's wait.
    const std::int64_t heldUntil = clock.now() + 90'000;
    while (clock.now() < heldUntil && !HasFatalFailure()) answerAndWait();
    // The bound is 90,000 / 5 + 5,000 = 23,000 ms after the hold ends.
    EXPECT_LE(clock.now() - heldUntil, 90'000 / 5 + 5'000);
    EXPECT_EQ(waits.front(), 2'000);
    EXPECT_TRUE(std::is_sorted(waits.begin(), waits.end()));
    // Held for long, it is asked no more than once a minute.
    while (clock.now() < heldUntil + 600'000 && !HasFatalFailure()) answerAndWait();
    EXPECT_EQ(waits.back(), 60'000);
    EXPECT_EQ(*std::max_element(waits.begin(), waits.end()), 60'000);
    // A date sooner than the wait wins.
    timer->reloadAtMs = clock.now() + 5'000 + 10'000;
    // The cycle spends 5,000 ms before answering, so a date set 15,000 ms ahead leaves 10,000 ms
    // to wait, less than the 60,000 ms of the backoff.
    answerAndWait();
    EXPECT_EQ(waits.back(), 10'000);

    // A timeline that could read waits for its date; the next retrying one
    // starts again at 2 s.
    timer->retrying = false;
    timer->reloadAtMs = clock.now() + 5'000 + 900'000;
    answerAndWait();
    EXPECT_EQ(waits.back(), 900'000);
    timer->retrying = true;
    timer->reloadAtMs = clock.now() + 3'600'000;
    // Back at 2,000 ms and not 60,000: the successful answer in between cleared the backoff.
    answerAndWait();
    EXPECT_EQ(waits.back(), 2'000);
}

TEST_F(SchedulerTest, WidgetCenterReloadsFromAnotherProcess) {
    test::ScratchDirectory runtime;
    // Set before the scheduler starts observing, and inherited by the child processes, so both
    // sides meet in the same directory.
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1), 0);
    make(true);
    scheduler->install(timerWidget, WidgetFamily::small);
    scheduler->install(teamWidget, WidgetFamily::small);
    settle();
    while (timer->release() || team->release()) settle();

    // The observers are in place once the posted set-up has run; a reload of
    // one kind from another process reaches only that kind.
    auto waitFor = [&](auto done) {
        boost::asio::steady_timer limit(io, std::chrono::seconds(10));
        bool expired = false;
        // A cancelled timer completes with an error, so expired becomes true just when the 10 s
        // have really passed.
        limit.async_wait([&](boost::system::error_code error) { expired = !error; });
        while (!done() && !expired) {
            // run_one() blocks until some handler runs, either for a notification or for the time
            // limit, so the loop does not spin.
            io.restart();
            io.run_one();
        }
        // The handler refers to a local variable, so it is cancelled and then run by settle()
        // before this scope ends.
        limit.cancel();
        settle();
        return done();
    };
    {
        test::ChildProcess child({WIDGET_CENTER_RELOAD_HELPER, "HoravoTeam"});
        EXPECT_EQ(child.wait(), 0);
    }
    EXPECT_TRUE(waitFor([&] { return team->requests == 2; }));
    // The timer still has the single request from its installation, so the notification for the
    // other kind did not reach it.
    EXPECT_EQ(timer->requests, 1);
    team->release();
    settle();
    {
        test::ChildProcess child({WIDGET_CENTER_RELOAD_HELPER});
        EXPECT_EQ(child.wait(), 0);
    }
    EXPECT_TRUE(waitFor([&] { return timer->requests == 2 && team->requests == 3; }));
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(WidgetCenter, KindsThatMakeNoNotificationNameReloadNothing) {
    EXPECT_EQ(reloadNotification("HoravoTimer"), "horavo.widgetkit.reload.HoravoTimer");
    test::ScratchDirectory runtime;
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1), 0);
    NotifyingWidgetCenter center;
    // The kind becomes part of a file name. One with a path separator or a space yields no
    // notification, so neither of these two calls leaves an entry in the directory.
    center.reloadTimelines("../escape");
    center.reloadTimelines("a b");
    center.reloadAllTimelines();
    std::vector<std::string> posted;
    // Posted notifications appear as files named after them. The directory exists by now because
    // reloadAllTimelines() has posted one.
    for (const auto& entry : std::filesystem::directory_iterator(runtime.path() / "horavo-notify")) {
        posted.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(posted, (std::vector<std::string>{"horavo.widgetkit.reload-all"}));
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(WidgetConfiguration, ErasesEntriesToDateJsonAndValue) {
    auto provider = std::make_shared<HeldProvider>();
    const auto widget = configuration("HoravoTimer", provider);
    EXPECT_TRUE(widget.supports(WidgetFamily::medium));
    EXPECT_FALSE(widget.supports(WidgetFamily::large));
    const AnyEntry placeholder = widget.placeholder({WidgetFamily::small, true});
    EXPECT_EQ(placeholder.dateMs, 1);
    EXPECT_EQ(placeholder.json, "0");
    bool called = false;
    widget.getSnapshot({WidgetFamily::small, false}, [&](AnyEntry entry) {
        called = true;
        EXPECT_EQ(entry.dateMs, 2);
        // The erased pointer still refers to the provider's own entry type. The cast is unchecked
        // and holds because this provider makes Entry values.
        EXPECT_EQ(static_cast<const Entry*>(entry.entry.get())->date.ms(), 2);
    });
    // Without this flag a callback that did not run would skip the expectations inside it
    // unnoticed.
    EXPECT_TRUE(called);
}

}  // namespace
}  // namespace horavo::widgetkit
