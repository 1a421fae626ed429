// The shared queue when another process keeps the suite's write transaction
// past the busy timeout while this one taps, and a third process queues
// meanwhile: the failed tap is made again, on the stored state, with this
// process's next change, so every process's operation is queued exactly
// once and nothing already answered is sent again.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <set>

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

TEST_F(BusySuite, ATapThatTimedOutIsQueuedOnceWithTheNextChangeBesideAnotherProcesssTap) {
    auto [tapper, tapperServer] = engine();
    auto [sender, senderServer] = engine();
    test::runNow(context, tapper->start("t1"));
    const std::string answeredId = stored().queue.at(0).id();
    drainAnswering(sender, *senderServer);  // the switch to t1 is answered and removed
    ASSERT_EQ(senderServer->calls(), std::vector<std::string>{"timerSwitch(t1,1000)"});

    const auto fifo = dir.path() / "release";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::ChildProcess holder({TIMER_QUEUE_WRITER_HELPER, file.string(), "hold", fifo.string()});
    ASSERT_EQ(holder.readLine(), "holding");
    clock.advance(10);
    test::runNow(context, tapper->start("t2"));  // waits out the busy timeout, then keeps the tap
    EXPECT_EQ(test::runNow(context, tapper->state()).running->taskId, "t2");  // the tap shows
    EXPECT_TRUE(stored().queue.empty());
    // Let the holder go: it gives up its transaction when its fifo closes.
    const int release = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(release, 0);
    ::close(release);
    EXPECT_EQ(holder.readLine(), "released");
    EXPECT_EQ(holder.wait(), 0);

    test::ChildProcess third({TIMER_QUEUE_WRITER_HELPER, file.string(), "append", "1"});
    EXPECT_EQ(third.wait(), 0);
    EXPECT_EQ(third.readLine(), "ready");

    clock.advance(10);
    test::runNow(context, tapper->stop());
    const auto queue = stored().queue;
    std::multiset<std::string> ids;
    for (const auto& op : queue) ids.insert(op.id());
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(ids.size(), std::set<std::string>(ids.begin(), ids.end()).size());  // each once
    EXPECT_EQ(queue[0].id(), "op-child-0");
    ASSERT_TRUE(queue[1].asSwitchTo());
    EXPECT_EQ(queue[1].taskId(), "t2");
    ASSERT_TRUE(queue[2].asStop());
    EXPECT_EQ(ids.count(answeredId), 0u);

    drainAnswering(tapper, *tapperServer);
    EXPECT_EQ(tapperServer->calls(),
              (std::vector<std::string>{"timerSwitch(t1,0)", "timerSwitch(t2,1010)", "timerStop(t2,1020,-)"}));
    EXPECT_TRUE(stored().queue.empty());
}

}  // namespace
}  // namespace horavo
