// Two engines over one shared store, as two processes over the app group's
// suite: each works on the state as stored, only the holder of the claim
// sends, and an engine that finds the claim taken leaves its operation to
// the holder, which sends it after its own.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "kit/sync/DefaultsTimerStore.h"
#include "kit/sync/TimerEngine.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingSleeper.h"
#include "tests/support/ReleasedTransport.h"

namespace horavo {
namespace {

struct SharedQueue : ::testing::Test {
    boost::asio::io_context context;
    test::ManualClock clock{1000};
    test::RecordingSleeper sleeper;
    std::shared_ptr<DefaultsSuite> suite = std::make_shared<InMemoryDefaultsSuite>();
    std::shared_ptr<DefaultsTimerStore> store = std::make_shared<DefaultsTimerStore>(suite, TIMER_ENGINE_STATE_KEY);

    // An engine as an intent makes it: its own transport, automatic syncing off, bound to the user.
    std::pair<std::shared_ptr<TimerEngine>, std::shared_ptr<test::ReleasedTransport>> engine() {
        auto transport = std::make_shared<test::ReleasedTransport>();
        auto made = TimerEngine::create(context.get_executor(), transport,
                                        std::make_shared<DefaultsTimerStore>(suite, TIMER_ENGINE_STATE_KEY),
                                        clock.clock(), sleeper.sleeper());
        test::runNow(context, made->setAutoSync(false));
        test::runNow(context, made->bind("u1"));
        return {made, transport};
    }
    template <class T>
    auto run(boost::asio::awaitable<T> work) {
        return test::runNow(context, std::move(work));
    }
};

TEST_F(SharedQueue, ATakenClaimLeavesTheOperationToTheSenderWhichSendsItNext) {
    auto [first, firstServer] = engine();
    auto [second, secondServer] = engine();  // loaded before the first queued anything
    run(first->start("t1"));
    auto firstDrain = test::start(context.get_executor(), first->drain(3));
    test::settle(context);
    ASSERT_EQ(firstServer->calls(), std::vector<std::string>{"timerSwitch(t1,1000)"});

    clock.advance(5);
    run(second->start("t2"));  // on the stored state: the first's switch stays queued
    EXPECT_EQ(store->load()->queue.size(), 2u);
    run(second->drain(3));  // returns at once: the first is sending
    EXPECT_TRUE(secondServer->calls().empty());
    EXPECT_EQ(run(second->state()), *store->load());

    firstServer->reply(ServerTimerState{true, "t1", 1000});
    test::settle(context);
    EXPECT_EQ(firstServer->calls().back(), "timerSwitch(t2,1005)");
    firstServer->reply(ServerTimerState{true, "t2", 1005});
    test::settle(context);
    ASSERT_TRUE(firstDrain->done);
    const auto stored = *store->load();
    EXPECT_TRUE(stored.queue.empty());
    EXPECT_EQ(stored.running, (RunningTimer{"t2", 1005, false}));
    EXPECT_EQ(run(first->state()), stored);
    EXPECT_EQ(firstServer->calls().size(), 2u);
}

TEST_F(SharedQueue, BindingTheSameUserKeepsWhatAnotherEngineQueuedAndCommandsSeeTheStoredTimer) {
    auto [first, firstServer] = engine();
    auto [second, secondServer] = engine();
    run(first->start("t1"));
    // The second engine never saw t1 start, yet its stop stops t1 as stored,
    // and a start of t1 through it changes nothing.
    run(second->start("t1"));
    EXPECT_EQ(store->load()->queue.size(), 1u);
    run(second->stop());
    const auto stored = *store->load();
    ASSERT_EQ(stored.queue.size(), 2u);
    ASSERT_TRUE(stored.queue[1].asStop());
    EXPECT_EQ(stored.queue[1].taskId(), "t1");
    EXPECT_FALSE(stored.running);
    auto [third, thirdServer] = engine();  // binds the same user: nothing is dropped
    EXPECT_EQ(store->load()->queue.size(), 2u);
}

}  // namespace
}  // namespace horavo
