#include "platform/runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <thread>

#include "tests/support/ManualSerialQueue.h"

namespace horavo {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using test::ManualSerialQueue;

TEST(ManualSerialQueue, RunsBlocksInOrderAndDelayedItemsAtTheirDeadlines) {
    ManualSerialQueue queue;
    std::vector<std::string> log;
    queue.asyncAfter(2s, [&] { log.push_back("2s@" + std::to_string(queue.now().count() / 1000000)); });
    queue.asyncAfter(1s, [&] {
        log.push_back("1s-a");
        queue.async([&] { log.push_back("queued by 1s-a"); });
    });
    queue.asyncAfter(1s, [&] { log.push_back("1s-b"); });
    queue.async([&] { log.push_back("now-1"); });
    queue.async([&] { log.push_back("now-2"); });
    EXPECT_TRUE(log.empty());  // nothing runs by itself

    EXPECT_EQ(queue.runUntilIdle(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"now-1", "now-2"}));
    EXPECT_EQ(queue.pendingDelays(), (std::vector<nanoseconds>{1s, 1s, 2s}));

    queue.advance(999ms);
    EXPECT_EQ(log.size(), 2u);
    queue.advance(1ms);
    EXPECT_EQ(log, (std::vector<std::string>{"now-1", "now-2", "1s-a", "queued by 1s-a", "1s-b"}));
    EXPECT_EQ(queue.pendingDelays(), (std::vector<nanoseconds>{1s}));
    queue.advance(5s);
    EXPECT_EQ(log.back(), "2s@2000");  // ran at its own deadline, not at the end of the jump
    EXPECT_EQ(queue.now(), 6s);
    EXPECT_TRUE(queue.pendingDelays().empty());
}

TEST(ManualSerialQueue, ACancelledItemNeverRunsEvenWhenItWasAlreadyDue) {
    ManualSerialQueue queue;
    bool ran = false;
    auto victim = std::make_shared<WorkItem>([&] { ran = true; });
    // Both are due at 1s; the first one to run cancels the second.
    queue.asyncAfter(1s, [&] { victim->cancel(); });
    queue.asyncAfter(1s, victim);
    queue.advance(10s);
    EXPECT_FALSE(ran);

    // Due while a long jump passes over it, cancelled by a block that was
    // queued before the jump.
    auto second = queue.asyncAfter(1s, [&] { ran = true; });
    queue.async([&] { second->cancel(); });
    queue.advance(2s);
    EXPECT_FALSE(ran);

    auto third = queue.asyncAfter(-5s, [&] { ran = true; });  // negative delays are due now
    EXPECT_EQ(queue.pendingDelays(), (std::vector<nanoseconds>{0s}));
    third->cancel();
    EXPECT_TRUE(queue.pendingDelays().empty());
    queue.runUntilIdle();
    EXPECT_FALSE(ran);
}

TEST(StrandQueue, ACancelledItemWhoseTimerFiredWhileTheQueueWasBusyNeverRuns) {
    boost::asio::io_context io;
    auto queue = makeStrandQueue(io, "test");
    bool ran = false, done = false;
    const auto start = std::chrono::steady_clock::now();
    auto item = queue->asyncAfter(1ms, [&] { ran = true; });
    queue->async([&] {
        // Keep the queue busy until the item's deadline has passed.
        while (std::chrono::steady_clock::now() < start + 5ms) {
        }
        item->cancel();
    });
    queue->asyncAfter(10ms, [&] { done = true; });
    io.run();
    EXPECT_TRUE(done);
    EXPECT_FALSE(ran);
}

TEST(StrandQueue, CancellingStopsThePendingTimer) {
    boost::asio::io_context io;
    auto queue = makeStrandQueue(io, "test");
    bool ran = false;
    auto item = queue->asyncAfter(std::chrono::hours(1), [&] { ran = true; });
    auto far = queue->asyncAfter(std::chrono::nanoseconds::max(), [&] { ran = true; });  // clamped, not overflowed
    std::thread([&] {
        item->cancel();
        far->cancel();
    }).join();
    // With both timers stopped the io_context runs out of work at once.
    io.run_for(20s);
    EXPECT_TRUE(io.stopped());
    EXPECT_FALSE(ran);
}

TEST(StrandQueue, BlocksFromManyThreadsRunOneAtATimeInEachThreadsOrder) {
    boost::asio::io_context io;
    auto queue = makeStrandQueue(io, "test");
    constexpr int threads = 4, perThread = 500;
    std::vector<std::vector<int>> seen(threads);  // guarded by the queue alone
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) queue->async([&, t, i] { seen[t].push_back(i); });
        });
    }
    std::vector<std::thread> runners;
    for (int r = 0; r < 3; ++r) runners.emplace_back([&] { io.run(); });
    for (auto& p : producers) p.join();
    for (auto& r : runners) r.join();
    io.restart();
    io.run();
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(perThread));
        for (int i = 0; i < perThread; ++i) ASSERT_EQ(seen[t][i], i);
    }
}

}  // namespace
}  // namespace horavo
