// The shared queue when another process keeps the suite's write transaction
// past the busy timeout while this one taps: the tap is not made and its
// command fails with the suite's reason, and a later tap of another process
// is what the server runs, whatever this process writes and sends next.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "kit/sync/DefaultsTimerStore.h"
#include "kit/sync/TimerEngine.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/kit/sync/TimerEngineHarness.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingSleeper.h"
#include "tests/support/ReleasedTransport.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

struct BusySuite : ::testing::Test {
    test::ScratchDirectory dir;
    std::filesystem::path file = dir.path() / "group.sqlite";
    boost::asio::io_context context;
    test::ManualClock clock{1000};
    test::RecordingSleeper sleeper;

    std::pair<std::shared_ptr<TimerEngine>, std::shared_ptr<test::ReleasedTransport>> engine() {
        auto transport = std::make_shared<test::ReleasedTransport>();
        auto made = TimerEngine::create(
            context.get_executor(), transport,
            std::make_shared<DefaultsTimerStore>(SQLiteDefaultsSuite::open(file), TIMER_ENGINE_STATE_KEY), clock.clock(),
            sleeper.sleeper());
        test::runNow(context, made->setAutoSync(false));
        test::runNow(context, made->bind("u1"));
        return {made, transport};
    }
    void drainAnswering(const std::shared_ptr<TimerEngine>& engine, test::ReleasedTransport& server) {
        test::drainAnswering(context, engine, server, sleeper);
    }
    // What a reader of its own connection finds stored (none fails the test).
    TimerEngineState stored() {
        auto state = reader.load();
        if (!state) throw std::runtime_error("nothing stored");
        return *state;
    }
    DefaultsTimerStore reader{SQLiteDefaultsSuite::open(file), TIMER_ENGINE_STATE_KEY};
};

TEST_F(BusySuite, ATapBesideAHeldSuiteIsNotMadeAndALaterTapIsWhatTheServerRuns) {
    auto [tapper, tapperServer] = engine();
    auto [other, otherServer] = engine();
    test::runNow(context, tapper->start("t1"));
    drainAnswering(tapper, *tapperServer);
    ASSERT_EQ(stored().running, (RunningTimer{"t1", 1000, false}));

    const auto fifo = dir.path() / "release";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::ChildProcess holder({TIMER_QUEUE_WRITER_HELPER, file.string(), "hold", fifo.string()});
    ASSERT_EQ(holder.readLine(), "holding");
    clock.advance(10);
    try {
        test::runNow(context, tapper->stop());  // waits out the busy timeout
        ADD_FAILURE() << "the stop was taken";
    } catch (const TimerStoreError& error) {
        EXPECT_STREQ(error.what(), "database is locked");
    }
    const TimerEngineState held = test::runNow(context, tapper->state());
    // Let the holder go: it gives up its transaction when its fifo closes.
    const int release = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(release, 0);
    ::close(release);
    EXPECT_EQ(holder.readLine(), "released");
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(held, stored());  // nothing of the stop, in the store or in the engine

    clock.advance(10);
    test::runNow(context, other->start("t2"));
    drainAnswering(tapper, *tapperServer);
    EXPECT_EQ(tapperServer->calls(), (std::vector<std::string>{"timerSwitch(t1,1000)", "timerSwitch(t2,1020)"}));
    EXPECT_EQ(stored().running, (RunningTimer{"t2", 1020, false}));
    EXPECT_TRUE(stored().queue.empty());
}

}  // namespace
}  // namespace horavo
